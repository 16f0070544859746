target_sources(tamzo_core PRIVATE
  claims.cpp
  records.cpp)
