# A process of its own that holds a profile's vault, for the one-process-per-
# profile tests.
add_executable(session_vault_holder vault_holder.cpp)
target_link_libraries(session_vault_holder PRIVATE tamzo_core)

tamzo_test(session_vault_tests vault_test.cpp)
add_dependencies(session_vault_tests session_vault_holder)
target_compile_definitions(session_vault_tests PRIVATE
  TAMZO_VAULT_HOLDER="$<TARGET_FILE:session_vault_holder>")

tamzo_test(session_keychain_lock_tests keychain_lock_test.cpp)
