target_sources(tamzo_session PRIVATE
  commands.cpp
  request.cpp
  request_session.cpp
  session_refresh.cpp
  session_restore.cpp
  session_service.cpp)
