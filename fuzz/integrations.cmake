# What the page reports as its desktop context.
tamzo_fuzzer(integrations_context_fuzzer ${CMAKE_CURRENT_LIST_DIR}/integrations_context.cpp)
# What the gateway sends over the realtime WebSocket.
tamzo_fuzzer(realtime_event_fuzzer ${CMAKE_CURRENT_LIST_DIR}/realtime_event.cpp)
