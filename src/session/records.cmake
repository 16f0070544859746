target_sources(tamzo_session PRIVATE
  claims.cpp
  records.cpp)
