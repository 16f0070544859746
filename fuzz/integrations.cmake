# What the page reports as its desktop context.
tamzo_fuzzer(integrations_context_fuzzer ${CMAKE_CURRENT_LIST_DIR}/integrations_context.cpp)
