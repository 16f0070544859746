target_sources(tamzo_integrations PRIVATE
  voice_capture.cpp
  voice_commands.cpp
  voice_conversation.cpp
  voice_microphone.cpp
  voice_pcm.cpp
  voice_progress.cpp
  voice_wav.cpp)
