# Audio capture through the PulseAudio client library, which is loaded when
# audio is first captured: only its headers are used at build time.
pkg_check_modules(PULSE REQUIRED libpulse)
target_sources(tamzo_platform PRIVATE linux/pulse_audio_host.cpp linux/pulse_library.cpp)
target_include_directories(tamzo_platform PRIVATE ${PULSE_INCLUDE_DIRS})
target_compile_options(tamzo_platform PRIVATE ${PULSE_CFLAGS_OTHER})
target_link_libraries(tamzo_platform PUBLIC ${CMAKE_DL_LIBS})
