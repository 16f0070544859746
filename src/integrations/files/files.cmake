target_sources(tamzo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attachment_rules.cpp)
