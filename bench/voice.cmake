# The PCM converter on 120 s of 48 kHz stereo float against a plain 3:1
# decimation of the same samples.
add_executable(bench_voice_conversion ${CMAKE_CURRENT_LIST_DIR}/voice_conversion_bench.cpp)
target_link_libraries(bench_voice_conversion PRIVATE tamzo_core)
