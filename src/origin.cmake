# The gateway origin: TrustedOrigin, origin parsing and the configuration
# that picks the origin (and builds the transport for it) at start-up.
target_sources(tamzo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/configuration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/configured_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted_origin.cpp)
