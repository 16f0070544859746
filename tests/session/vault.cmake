# A process of its own that holds a profile's vault, for the one-process-per-
# profile tests.
add_executable(session_vault_holder vault_holder.cpp)
target_link_libraries(session_vault_holder PRIVATE tamzo_core)

tamzo_test(session_vault_tests vault_test.cpp)
add_dependencies(session_vault_tests session_vault_holder)
target_compile_definitions(session_vault_tests PRIVATE
  TAMZO_VAULT_HOLDER="$<TARGET_FILE:session_vault_holder>")

tamzo_test(session_keychain_lock_tests keychain_lock_test.cpp)

# The Secret Service keychain against a real gnome-keyring on a private bus.
# The cases skip unless with_keyring.sh runs them; ctest runs them through it
# when the tools are installed (label "keyring"; `ctest -LE keyring` leaves
# them out).
add_executable(session_keychain_tests keychain_integration_test.cpp)
target_link_libraries(session_keychain_tests PRIVATE tamzo_core GTest::gtest GTest::gtest_main)
find_program(TAMZO_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
find_program(TAMZO_DBUS_RUN_SESSION dbus-run-session)
find_program(TAMZO_GDBUS gdbus)
if(TAMZO_GNOME_KEYRING_DAEMON AND TAMZO_DBUS_RUN_SESSION AND TAMZO_GDBUS)
  set(with_keyring ${CMAKE_CURRENT_SOURCE_DIR}/with_keyring.sh)
  add_test(NAME session_keychain_running
           COMMAND sh ${with_keyring} -- $<TARGET_FILE:session_keychain_tests>
                   --gtest_filter=RunningService.*)
  add_test(NAME session_keychain_locked
           COMMAND sh ${with_keyring} -- $<TARGET_FILE:session_keychain_tests>
                   --gtest_filter=LockedService.*)
  add_test(NAME session_keychain_absent
           COMMAND sh ${with_keyring} --without-service -- $<TARGET_FILE:session_keychain_tests>
                   --gtest_filter=AbsentService.*)
  set_tests_properties(session_keychain_running session_keychain_locked session_keychain_absent
                       PROPERTIES LABELS keyring TIMEOUT 120)
endif()
