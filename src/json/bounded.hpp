#pragma once

// JSON reading for outside input (the page, the gateway, the keychain, files).
// nlohmann's own parser is iterative, but writing a value back (dump) and every
// recursive walk over it are not, so nesting is capped while reading.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamzo::json {

using Json = nlohmann::json;                 // generic values: object keys in sorted order
using OrderedJson = nlohmann::ordered_json;  // records: fields in declared order
using Pointer = nlohmann::json::json_pointer;

// Deepest nesting accepted from outside input; one more level is a failure.
inline constexpr std::size_t max_depth = 128;

struct ParseOptions {
  std::size_t max_depth = json::max_depth;
  // Refuse an object that names the same key twice (records that must not be
  // ambiguous, such as token claims and stored sessions).
  bool refuse_duplicate_keys = false;
  // When given, and keys given twice are not refused, receives the place of
  // every member whose key the object already held, in the order the text
  // gives them (also inside a value that a later repetition replaced): the
  // value kept is the last one, so a record that must refuse a repeated key
  // learns of it here.
  std::vector<Pointer>* repeated_keys = nullptr;
};

// Parses exactly one JSON document; white space around it is allowed, anything
// else after it is not, a NUL byte included. On failure returns nothing and,
// when asked, a short description of the refusal (never the input itself).
template <class BasicJson = Json>
std::optional<BasicJson> parse(std::string_view text, ParseOptions options = {}, std::string* error = nullptr);

extern template std::optional<Json> parse<Json>(std::string_view, ParseOptions, std::string*);
extern template std::optional<OrderedJson> parse<OrderedJson>(std::string_view, ParseOptions, std::string*);

// Compact text of a value, the way every record and body is written. Strings
// that are not valid UTF-8 are replaced rather than thrown on.
std::string write(const Json& value);
std::string write(const OrderedJson& value);

}  // namespace tamzo::json
