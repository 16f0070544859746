# What the page sends through the command bridge: argument objects and the
# URLs the window trust policy judges.
tamzo_fuzzer(shell_arguments_fuzzer ${CMAKE_CURRENT_LIST_DIR}/shell_arguments.cpp)
