# Start-up time and memory of the app against a bare WebKitGTK program.
# Run under a display: scripts/with-display.sh build-bench/bench/tamzo-bench-startup \
#   build-bench/bench/tamzo-bench-startup-app build-bench/bench/tamzo-bench-startup-baseline
if(TAMZO_GUI)
  add_executable(tamzo-bench-startup-app ${CMAKE_CURRENT_LIST_DIR}/startup_app.cpp)
  target_include_directories(tamzo-bench-startup-app PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tamzo-bench-startup-app PRIVATE tamzo_app)

  add_executable(tamzo-bench-startup-baseline ${CMAKE_CURRENT_LIST_DIR}/startup_baseline.cpp)
  target_include_directories(tamzo-bench-startup-baseline PRIVATE ${CMAKE_SOURCE_DIR})
  # Only the embedded file table, for a page of the same size.
  target_link_libraries(tamzo-bench-startup-baseline PRIVATE tamzo_app PkgConfig::WEBKIT PkgConfig::GTK)

  add_executable(tamzo-bench-startup ${CMAKE_CURRENT_LIST_DIR}/startup_driver.cpp)
  target_include_directories(tamzo-bench-startup PRIVATE ${CMAKE_SOURCE_DIR})
endif()
