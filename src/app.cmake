# The application: the embedded page, the application context, the setup hook
# and the command bridge, linked into the release binary and, for the tests,
# into a second binary that lets WebDriver drive it.

set(tamzo_dist_dir ${CMAKE_SOURCE_DIR}/ui/dist)
set(tamzo_window_icon ${CMAKE_SOURCE_DIR}/icons/icon.png)
set(tamzo_embedded_source ${CMAKE_CURRENT_BINARY_DIR}/app_context_assets.cpp)
file(GLOB_RECURSE tamzo_dist_files CONFIGURE_DEPENDS ${tamzo_dist_dir}/*)

add_custom_command(
  OUTPUT ${tamzo_embedded_source}
  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${tamzo_dist_dir} -DICON=${tamzo_window_icon}
          -DOUTPUT=${tamzo_embedded_source} -P ${CMAKE_CURRENT_SOURCE_DIR}/app_context_embed.cmake
  DEPENDS ${tamzo_dist_files} ${tamzo_window_icon} ${CMAKE_CURRENT_SOURCE_DIR}/app_context_embed.cmake
  COMMENT "Embedding ui/dist"
  VERBATIM)

add_library(tamzo_app STATIC
  ${tamzo_embedded_source}
  ${CMAKE_CURRENT_SOURCE_DIR}/app_context.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bridge.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bridge_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/setup.cpp)
target_include_directories(tamzo_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamzo_app PUBLIC tamzo_core tamzo_shell_gtk tamzo_libnotify)

add_executable(tamzo-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(tamzo-desktop PRIVATE tamzo_app)

if(TAMZO_TESTS)
  add_executable(tamzo-desktop-automation
    ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/bridge_test_commands.cpp)
  target_compile_definitions(tamzo-desktop-automation PRIVATE TAMZO_AUTOMATION)
  target_link_libraries(tamzo-desktop-automation PRIVATE tamzo_app)
endif()
