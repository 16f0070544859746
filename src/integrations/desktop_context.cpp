/*
 * Decodes the page's `native_set_context` argument into a DesktopContext from either a JSON object
 * or a four-element array. from_json picks the shape. from_object matches keys by name through
 * field_index and tracks each one in `seen`, while from_array reads values by position. Both hand
 * every value to read_field, which uses its index into field_names to call read_chat_id or
 * read_flag. The first non-empty refusal text ends decoding.
 */
#include "integrations/desktop_context.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "json/refusal_text.hpp"

namespace tamzo::integrations {
namespace {

using gateway::operation::DecodeResult;

// Named in every refusal, so messages read like "field `dialog_open` of struct DesktopContext:
// ...".
constexpr std::string_view record = "struct DesktopContext";
// A field's index in this array is its identity throughout the file: read_field, `seen` and the
// array form all use 0 for the chat id and 1 to 3 for the booleans, in this order.
constexpr std::array<std::string_view, 4> field_names = {"active_chat_id", "voice_allowed", "notifications_enabled",
                                                         "dialog_open"};

std::string field_error(std::string_view field, const json::OrderedJson& value, std::string_view expected) {
  return "field `" + std::string(field) + "` of " + std::string(record) + ": invalid type: " + json::type_name(value) +
         ", expected " + std::string(expected);
}

// Each reader returns an empty text on success.
std::string read_chat_id(const json::OrderedJson& value, std::optional<std::string>& out) {
  // null clears the id, which means no chat is open, the same as leaving the key out.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return field_error(field_names[0], value, "a string or null");
  out = value.get<std::string>();
  return {};
}

// `index` only selects the name used in the error text; the caller chooses which bool `out` is.
std::string read_flag(std::size_t index, const json::OrderedJson& value, bool& out) {
  if (!value.is_boolean()) return field_error(field_names[index], value, "a boolean");
  out = value.get<bool>();
  return {};
}

std::string read_field(std::size_t index, const json::OrderedJson& value, DesktopContext& context) {
  switch (index) {
    case 0:
      return read_chat_id(value, context.active_chat_id);
    case 1:
      return read_flag(index, value, context.voice_allowed);
    case 2:
      return read_flag(index, value, context.notifications_enabled);
    // Also reached for any index above 3, but field_index and from_array produce only 0 to 3.
    default:
      return read_flag(index, value, context.dialog_open);
  }
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return i;
  }
  return std::nullopt;
}

DecodeResult<DesktopContext> from_object(const json::OrderedJson& object, std::span<const std::string> repeated_keys) {
  DesktopContext context;
  // Zero-initialised, with one flag per field_names entry, so a key seen twice while iterating
  // `object` is caught even without repeated_keys.
  std::array<bool, 4> seen{};
  for (const auto& [key, value] : object.items()) {
    auto index = field_index(key);
    if (!index) {
      return DecodeResult<DesktopContext>::failure(
          "unknown field " + json::shown_text(key) +
          ", expected one of `active_chat_id`, `voice_allowed`, `notifications_enabled`, `dialog_open`");
    }
    // repeated_keys covers what the parsed object cannot show: if the text held "voice_allowed"
    // twice, the reader kept one value, `seen` is still false on its visit, and only this lookup
    // refuses it.
    if (seen[*index] || std::ranges::find(repeated_keys, key) != repeated_keys.end()) {
      return DecodeResult<DesktopContext>::failure("duplicate field `" + std::string(field_names[*index]) + "`");
    }
    seen[*index] = true;
    if (auto failure = read_field(*index, value, context); !failure.empty()) {
      return DecodeResult<DesktopContext>::failure(std::move(failure));
    }
  }
  // The chat id may be absent; the booleans are reported in declared order.
  for (std::size_t i = 1; i < field_names.size(); ++i) {
    // The first missing boolean wins, so an object with only "active_chat_id" is refused for
    // `voice_allowed`.
    if (!seen[i]) return DecodeResult<DesktopContext>::failure("missing field `" + std::string(field_names[i]) + "`");
  }
  return context;
}

DecodeResult<DesktopContext> from_array(const json::OrderedJson& array) {
  // Unlike the object form, the array must fill the chat id slot too, for example [null, true,
  // false, false]; three elements give "invalid length 3".
  if (array.size() != field_names.size()) {
    return DecodeResult<DesktopContext>::failure("invalid length " + std::to_string(array.size()) + ", expected " +
                                                 std::string(record) + " with 4 elements");
  }
  DesktopContext context;
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (auto failure = read_field(i, array[i], context); !failure.empty()) {
      return DecodeResult<DesktopContext>::failure(std::move(failure));
    }
  }
  return context;
}

}  // namespace

DecodeResult<DesktopContext> DesktopContext::from_json(const json::OrderedJson& value,
                                                       std::span<const std::string> repeated_keys) {
  // Any other JSON type, such as a string or a number, falls through to the refusal below.
  if (value.is_object()) return from_object(value, repeated_keys);
  if (value.is_array()) return from_array(value);
  return DecodeResult<DesktopContext>::failure("invalid type: " + json::type_name(value) + ", expected " +
                                               std::string(record));
}

}  // namespace tamzo::integrations
