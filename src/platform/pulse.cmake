pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(tamzo_core PRIVATE linux/pulse_audio_host.cpp)
target_link_libraries(tamzo_core PUBLIC PkgConfig::PULSE)
