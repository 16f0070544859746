target_sources(tamzo_integrations PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/attachment_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachment_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/saved_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_saved.cpp
  ${CMAKE_CURRENT_LIST_DIR}/write_attachment.cpp)
