tamzo_fuzzer(fuzz_url ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cpp)
