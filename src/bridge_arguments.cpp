/*
 * Decodes named arguments of a shell invocation into typed values, or into an ArgumentError whose
 * text names the command and the key. Every decoder first calls `argument` and passes its
 * missing-key message through unchanged. It then either checks the JSON type itself or hands the
 * value to the target type's own parser. A refusal is turned into `invalid_argument`'s message.
 * `decode_context` also passes the keys that `repeated_keys_in` finds written twice under its
 * argument, so the context parser can refuse them.
 */
#include "bridge_arguments.hpp"

namespace tamzo::bridge {

Decoded<const json::OrderedJson*> argument(const json::OrderedJson& args, std::string_view command,
                                           std::string_view key) {
  // Args that are not an object have no keys, so for them every key is reported as missing.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  // For command "realtime_ready" and key "epoch" this gives "command realtime_ready missing
  // required key epoch".
  return ArgumentError{"command " + std::string(command) + " missing required key " + std::string(key)};
}

ArgumentError invalid_argument(std::string_view command, std::string_view key, std::string_view detail) {
  // For the same pair with detail "expected a string" this gives "invalid args `epoch` for command
  // `realtime_ready`: expected a string".
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                       "`: " + std::string(detail)};
}

Decoded<std::uint64_t> decode_u64(const json::OrderedJson& args, std::string_view command, std::string_view key) {
  auto found = argument(args, command, key);
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  // The get cannot fail, because the error alternative has already returned. The pointer refers
  // into `args`, so `args` must outlive `value`.
  const auto& value = *std::get<const json::OrderedJson*>(found);
  // Integers that do not fit parse as floating point, so they land here too.
  if (!value.is_number_unsigned()) return invalid_argument(command, key, "expected an unsigned 64-bit integer");
  // Only values that passed the unsigned check reach this get, so the result covers 0 to 2^64 - 1.
  return value.get<std::uint64_t>();
}

Decoded<std::string> decode_text(const json::OrderedJson& args, std::string_view command, std::string_view key) {
  auto found = argument(args, command, key);
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  const auto& value = *std::get<const json::OrderedJson*>(found);
  if (!value.is_string()) return invalid_argument(command, key, "expected a string");
  return value.get<std::string>();
}

Decoded<shell::Channel> decode_channel(const shell::Invocation& invocation, std::string_view key) {
  auto found = argument(invocation.args, invocation.command, key);
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  // The channel is bound to `invocation.page`; an empty result from `from_argument` becomes the
  // "expected a channel reference" message.
  auto channel = shell::Channel::from_argument(*std::get<const json::OrderedJson*>(found), invocation.page);
  if (!channel) return invalid_argument(invocation.command, key, "expected a channel reference");
  return *std::move(channel);
}

std::vector<std::string> repeated_keys_in(const shell::Invocation& invocation, std::string_view key) {
  const json::Pointer argument = json::Pointer() / std::string(key);
  std::vector<std::string> keys;
  for (const auto& place : invocation.repeated_keys) {
    // Only places whose parent is exactly /key count. For key "context", /context/title yields
    // "title", while /context/a/b is skipped because its parent is /context/a. The empty check
    // keeps the root pointer away from `parent_pointer` and `back`.
    if (!place.empty() && place.parent_pointer() == argument) keys.push_back(place.back());
  }
  return keys;
}

Decoded<integrations::DesktopContext> decode_context(const shell::Invocation& invocation, std::string_view key) {
  auto found = argument(invocation.args, invocation.command, key);
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  auto context = integrations::DesktopContext::from_json(*std::get<const json::OrderedJson*>(found),
                                                         repeated_keys_in(invocation, key));
  // The parser's own message becomes the detail after the command and key.
  if (!context) return invalid_argument(invocation.command, key, context.error());
  return *std::move(context);
}

Decoded<integrations::WindowAction> decode_action(const json::OrderedJson& args, std::string_view command,
                                                  std::string_view key) {
  auto found = argument(args, command, key);
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  std::string why;
  // `decode_window_action` writes its reason into `why` on failure, and that reason becomes the
  // detail of the message.
  auto action = integrations::decode_window_action(*std::get<const json::OrderedJson*>(found), &why);
  if (!action) return invalid_argument(command, key, why);
  return *action;
}

}  // namespace tamzo::bridge
