target_sources(tamzo_core PRIVATE
  commands.cpp
  request.cpp
  request_session.cpp
  session_refresh.cpp
  session_restore.cpp
  session_service.cpp)
