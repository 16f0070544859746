#pragma once

// Decoding of command arguments. A failure is the shell's plain-text message
// naming the command and the key, never a {"code"}: the page cannot have
// meant anything by an argument it wrote wrongly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "integrations/desktop_context.hpp"
#include "integrations/window_action.hpp"
#include "json/bounded.hpp"
#include "shell/channel.hpp"
#include "shell/invocation.hpp"

namespace tamzo::bridge {

struct ArgumentError {
  std::string message;
};

template <class T>
using Decoded = std::variant<T, ArgumentError>;

// The value under `key`, or the message that it is missing.
Decoded<const json::OrderedJson*> argument(const json::OrderedJson& args, std::string_view command,
                                           std::string_view key);

ArgumentError invalid_argument(std::string_view command, std::string_view key, std::string_view detail);

// A JSON number that is a whole number from 0 to 2^64 - 1.
Decoded<std::uint64_t> decode_u64(const json::OrderedJson& args, std::string_view command, std::string_view key);
// A JSON string.
Decoded<std::string> decode_text(const json::OrderedJson& args, std::string_view command, std::string_view key);
// "__CHANNEL__:<id>", bound to the page the invocation came from.
Decoded<shell::Channel> decode_channel(const shell::Invocation& invocation, std::string_view key);
// The keys the page wrote more than once directly inside the argument `key`
// (the argument object holds their last value).
std::vector<std::string> repeated_keys_in(const shell::Invocation& invocation, std::string_view key);
// A `DesktopContext`; a key written twice refuses it.
Decoded<integrations::DesktopContext> decode_context(const shell::Invocation& invocation, std::string_view key);
Decoded<integrations::WindowAction> decode_action(const json::OrderedJson& args, std::string_view command,
                                                  std::string_view key);

}  // namespace tamzo::bridge
