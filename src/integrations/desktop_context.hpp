#pragma once

// What the page shows, as it reports it with `native_set_context`: the chat
// that is open, whether it allows voice recording there, whether it wants
// system notifications, and whether a modal dialog is open.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gateway/operation/decode_result.hpp"
#include "json/bounded.hpp"

namespace tamzo::integrations {

struct DesktopContext {
  // Absent: no chat is open. Checked against the identifier rule when stored,
  // not when decoded.
  std::optional<std::string> active_chat_id;
  bool voice_allowed = false;
  bool notifications_enabled = false;
  bool dialog_open = false;

  friend bool operator==(const DesktopContext&, const DesktopContext&) = default;

  // An object with exactly the four keys ("active_chat_id" may be absent or
  // null, the three booleans are required), or an array of the four values in
  // that order. A refusal is the plain text of an argument-decoding failure.
  // `repeated_keys` are the keys the text of `value` gave more than once (its
  // reader kept one value for each): any of them refuses the object.
  static gateway::operation::DecodeResult<DesktopContext> from_json(const json::OrderedJson& value,
                                                                    std::span<const std::string> repeated_keys = {});
};

}  // namespace tamzo::integrations
