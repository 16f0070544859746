# The session service, its requests and commands, against the gateway double.
tamzo_test(session_service_tests
  service_fixture.cpp
  refresh_test.cpp
  request_test.cpp
  restore_test.cpp
  concurrency_test.cpp
  commands_test.cpp)
target_link_libraries(session_service_tests PRIVATE tamzo_gateway_double)
