# Reading the page's argument objects: ours (key order kept) against the
# sorted parser, and the main thread's share of a call.
add_executable(bench_arguments ${CMAKE_CURRENT_LIST_DIR}/arguments_bench.cpp)
target_link_libraries(bench_arguments PRIVATE tamzo_core)
