#pragma once

#include <string>

#include "json/bounded.hpp"

namespace tamzo::json {

// The text of member `key` of `value`, when `value` is an object and that
// member is a string; null otherwise. Points into `value`.
inline const std::string* text_member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace tamzo::json
