# The window trust policy: which window is the local main window.
tamzo_library(tamzo_window_policy DEPENDS tamzo_shell_core tamzo_url)
target_sources(tamzo_window_policy PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_policy.cpp)
