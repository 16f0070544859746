# The session service on a fake keychain against the gateway double, shared by
# every test of a session (compiled once, not once per test executable).
add_library(tamzo_service_fixture STATIC service_fixture.cpp)
target_include_directories(tamzo_service_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamzo_service_fixture PUBLIC tamzo_core tamzo_gateway_double GTest::gtest GTest::gtest_main GTest::gmock)
tamzo_use_pch(tamzo_service_fixture TEST)

# The session service, its requests and commands, against the gateway double.
tamzo_test(session_service_tests
  refresh_test.cpp
  request_test.cpp
  restore_test.cpp
  concurrency_test.cpp
  commands_test.cpp)
tamzo_unity(session_service_tests 3)
target_link_libraries(session_service_tests PRIVATE tamzo_service_fixture)
