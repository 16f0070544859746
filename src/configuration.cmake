# The configuration that picks the gateway origin and builds the transport
# for it at start-up.
tamzo_library(tamzo_configuration PCH DEPENDS tamzo_gateway tamzo_origin)
target_sources(tamzo_configuration PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configured_transport.cpp)
