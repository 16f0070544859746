# The decoding of the commands' arguments: plain code that the fuzzers use
# too, built whether or not the GUI is.
tamzo_library(tamzo_bridge_arguments PCH DEPENDS tamzo_integrations tamzo_shell_core)
target_sources(tamzo_bridge_arguments PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bridge_arguments.cpp)
