# The gateway origin: TrustedOrigin and the parsing of an origin text.
tamzo_library(tamzo_origin DEPENDS tamzo_url tamzo_codec OpenSSL::Crypto)
target_sources(tamzo_origin PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/origin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted_origin.cpp)
# GLib computes the profile id's SHA-256; its flags stay inside this library.
target_link_libraries(tamzo_origin PRIVATE PkgConfig::GIO)
