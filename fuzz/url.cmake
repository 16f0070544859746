tamzo_fuzzer(fuzz_url ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cpp)
tamzo_fuzzer(fuzz_origin ${CMAKE_CURRENT_LIST_DIR}/url_origin_fuzz.cpp)
