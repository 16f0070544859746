tamzo_test(session_records_tests claims_test.cpp records_test.cpp)
