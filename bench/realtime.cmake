# Realtime events from the gateway double's WebSocket to the app's page
# channel, beside a bare Beast WebSocket client reading the same events from
# the same double. Run under a display:
#   scripts/with-display.sh build-bench/bench/tamzo-bench-realtime [rounds]
if(TAMZO_GUI AND TARGET tamzo_gateway_double)
  add_executable(tamzo-bench-realtime ${CMAKE_CURRENT_LIST_DIR}/realtime_app.cpp)
  target_include_directories(tamzo-bench-realtime PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tamzo-bench-realtime PRIVATE tamzo_app tamzo_gateway_double)
endif()
