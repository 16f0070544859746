# Device audio through the PCM converter, in any format, layout and rate.
tamzo_fuzzer(voice_pcm_fuzzer ${CMAKE_CURRENT_LIST_DIR}/voice_pcm.cpp)
