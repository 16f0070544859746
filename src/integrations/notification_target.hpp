#pragma once

// The message a system notification stands for, taken from a realtime
// "message.created" event, and the gateway check that it still exists before
// a click on its notification opens it.

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"
#include "json/bounded.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::session {
class SessionService;
}

namespace tamzo::integrations::realtime {

// A JSON integer that fits a signed 64-bit value; floating-point numbers and
// integers above the signed range are none.
std::optional<std::int64_t> signed_integer(const json::Json& value);

struct NotificationTarget {
  std::string chat_id;
  std::string message_id;
  std::int64_t sequence = 0;

  // The event's "chat_id", "message_id" (identifiers) and "sequence" (an
  // integer of at least 1); nothing when any of them is unusable.
  static std::optional<NotificationTarget> from_event(const json::Json& event);

  // The "message_context" request that asks the gateway about this message
  // alone: its chat, around its sequence, nothing before or after.
  gateway::GatewayRequest confirmation_request() const;

  // True when a successful answer lists this message, not deleted.
  bool listed_undeleted(const gateway::GatewayResponse& answer) const;

  // Asks the gateway, as the signed-in user, whether the message still
  // exists and is not deleted; any failure is false.
  runtime::Task<bool> confirm(session::SessionService& service) const;

  friend bool operator==(const NotificationTarget&, const NotificationTarget&) = default;
};

}  // namespace tamzo::integrations::realtime
