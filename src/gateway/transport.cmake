# The HTTPS transport: the gateway client's connections, TLS trust, answer
# reading and header rules.
target_sources(tamzo_gateway PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_deadline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_tls.cpp)
