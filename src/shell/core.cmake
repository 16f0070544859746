# The shell's own interface (no toolkit), the queue of frames on their way to
# a page, and the decoding of command arguments' JSON.
tamzo_library(tamzo_shell_core DEPENDS tamzo_json tamzo_errors)
target_sources(tamzo_shell_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/argument_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_engine.cpp)
tamzo_unity(tamzo_shell_core 4)
