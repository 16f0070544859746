# Saving a 25 MiB attachment fetched from the gateway double, against
# sha256sum + cp + sync of the same bytes.
if(TARGET tamzo_gateway_double)
  add_executable(bench_save_attachment ${CMAKE_CURRENT_LIST_DIR}/save_attachment_bench.cpp)
  target_link_libraries(bench_save_attachment PRIVATE tamzo_core tamzo_gateway_double)
endif()
