# The page's command round trip in the app against a bare WebKitGTK program
# answering the same script message, with the transport alone beside
# gateway_request. Run under a display: scripts/with-display.sh
#   build-bench/bench/tamzo-bench-roundtrip build-bench/bench/tamzo-bench-roundtrip-app
#   build-bench/bench/tamzo-bench-roundtrip-baseline [runs] [rounds per run]
if(TAMZO_GUI AND TARGET tamzo_gateway_double)
  add_executable(tamzo-bench-roundtrip-app ${CMAKE_CURRENT_LIST_DIR}/roundtrip_app.cpp)
  target_include_directories(tamzo-bench-roundtrip-app PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tamzo-bench-roundtrip-app PRIVATE tamzo_app tamzo_gateway_double)

  add_executable(tamzo-bench-roundtrip-baseline ${CMAKE_CURRENT_LIST_DIR}/roundtrip_baseline.cpp)
  target_include_directories(tamzo-bench-roundtrip-baseline PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  # Only for the host script, the same one the app injects.
  target_link_libraries(tamzo-bench-roundtrip-baseline PRIVATE tamzo_shell_gtk PkgConfig::WEBKIT PkgConfig::GTK)

  add_executable(tamzo-bench-roundtrip ${CMAKE_CURRENT_LIST_DIR}/roundtrip_driver.cpp)
  target_include_directories(tamzo-bench-roundtrip PRIVATE ${CMAKE_SOURCE_DIR})
endif()
