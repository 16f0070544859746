#pragma once

// How a refusal of the page's arguments names what it got: the type of a
// JSON value, and a key or text of the page's own.

#include <string>
#include <string_view>

namespace tamzo::json {

template <class AnyJson>
std::string type_name(const AnyJson& value) {
  switch (value.type()) {
    case AnyJson::value_t::null:
      return "null";
    case AnyJson::value_t::boolean:
      return "boolean";
    case AnyJson::value_t::string:
      return "string";
    case AnyJson::value_t::array:
      return "sequence";
    case AnyJson::value_t::object:
      return "map";
    case AnyJson::value_t::binary:
      return "bytes";
    default:
      return "number";
  }
}

// Echoed only when short printable ASCII, so that a refusal never carries a
// large or malformed text back.
inline std::string shown_text(std::string_view text) {
  constexpr std::size_t longest = 64;
  bool printable = text.size() <= longest;
  for (const char c : text) printable = printable && c >= 0x20 && c < 0x7F;
  return printable ? "`" + std::string(text) + "`" : std::string("(not shown)");
}

}  // namespace tamzo::json
