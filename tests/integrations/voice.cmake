tamzo_test(integrations_voice_tests
  voice_test.cpp
  voice_pcm_test.cpp
  voice_capture_test.cpp)

# The capture through PulseAudio against a real, private server that
# with_pulseaudio.sh starts for the run (label "pulse").
add_executable(integrations_voice_pulse_tests
  pulse_capture_test.cpp)
target_link_libraries(integrations_voice_pulse_tests PRIVATE
  tamzo_core tamzo_service_fixture GTest::gtest GTest::gtest_main)
tamzo_use_pch(integrations_voice_pulse_tests TEST)
# Run under the "unit" label, so built with every other unit test executable.
add_dependencies(tamzo_unit_tests integrations_voice_pulse_tests)
find_program(TAMZO_PULSEAUDIO pulseaudio)
find_program(TAMZO_PACTL pactl)
if(TAMZO_PULSEAUDIO AND TAMZO_PACTL)
  add_test(NAME voice_pulse_capture
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/with_pulseaudio.sh -- $<TARGET_FILE:integrations_voice_pulse_tests>)
  set_tests_properties(voice_pulse_capture PROPERTIES LABELS "unit;pulse" TIMEOUT 300)
endif()

# The voice commands and the conversation check, on a session service against
# the gateway double.
tamzo_test(integrations_voice_command_tests
  voice_command_test.cpp
  voice_conversation_test.cpp)
target_link_libraries(integrations_voice_command_tests PRIVATE tamzo_service_fixture)
