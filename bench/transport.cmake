# The transport against a minimal keep-alive Beast client, both talking to
# the gateway double on loopback. Needs the double, which comes with the tests.
if(TARGET tamzo_gateway_double)
  add_executable(bench_transport ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp)
  target_link_libraries(bench_transport PRIVATE tamzo_core tamzo_gateway_double)
endif()
