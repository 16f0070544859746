/*
 * Lists the special schemes and their default ports; "file" is special but has no default port, so
 * default_port returns nullopt for it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamzo::url {

inline bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

inline std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace tamzo::url
