/*
 * Turns a realtime event into a target of chat id, message id and sequence, then checks it against
 * the gateway. The check builds a "message_context" request centred on the sequence and scans the
 * answer's "messages" array for an entry that matches all three values and is not deleted.
 * `confirm` chains the request and the scan; a missing answer, a failed one or no match all give
 * false.
 */
#include "integrations/notification_target.hpp"

#include <limits>
#include <string_view>

#include "gateway/operation/catalogue.hpp"
#include "gateway/operation/request.hpp"
#include "json/members.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations::realtime {
namespace {

// What the gateway writes as "deleted_at" of a message never deleted.
constexpr std::string_view gateway_zero_time = "0001-01-01T00:00:00Z";

// As the page reads a message: deleted when "deleted" is true, or when
// "deleted_at" is a time other than the gateway's zero time.
bool deleted(const json::Json& message) {
  // Only a boolean true counts here; a "deleted" given as a string or number falls through to the
  // "deleted_at" test.
  auto flag = message.find("deleted");
  if (flag != message.end() && flag->is_boolean() && flag->get<bool>()) return true;
  const std::string* deleted_at = json::text_member(message, "deleted_at");
  // A missing or empty "deleted_at" means not deleted.
  return deleted_at != nullptr && !deleted_at->empty() && *deleted_at != gateway_zero_time;
}

bool names_target(const json::Json& message, const NotificationTarget& target) {
  if (!message.is_object()) return false;
  const std::string* chat = json::text_member(message, "chat_id");
  const std::string* id = json::text_member(message, "message_id");
  // All three values must match exactly, so a neighbour listed with the same chat but another
  // message id is skipped.
  if (chat == nullptr || *chat != target.chat_id || id == nullptr || *id != target.message_id) return false;
  auto sequence = message.find("sequence");
  // A float or oversized "sequence" gives no value, which never equals the target's, so that entry
  // cannot match.
  if (sequence == message.end() || signed_integer(*sequence) != target.sequence) return false;
  return !deleted(message);
}

}  // namespace

std::optional<std::int64_t> signed_integer(const json::Json& value) {
  // Signed integers are taken as they are; unsigned ones go through the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // For example 2^63 exceeds the signed maximum of 2^63-1 and yields nothing.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::optional<NotificationTarget> NotificationTarget::from_event(const json::Json& event) {
  if (!event.is_object()) return std::nullopt;
  const std::string* chat = json::text_member(event, "chat_id");
  const std::string* message = json::text_member(event, "message_id");
  if (chat == nullptr || message == nullptr) return std::nullopt;
  auto found = event.find("sequence");
  if (found == event.end()) return std::nullopt;
  auto sequence = signed_integer(*found);
  if (!sequence) return std::nullopt;
  if (!gateway::operation::valid_identifier(*chat) || !gateway::operation::valid_identifier(*message)) {
    return std::nullopt;
  }
  // Checked after the identifiers, so "sequence": 0 or -3 is rejected even with valid ids; 5.0 was
  // already rejected above as a float.
  if (*sequence < 1) return std::nullopt;
  return NotificationTarget{*chat, *message, *sequence};
}

gateway::GatewayRequest NotificationTarget::confirmation_request() const {
  gateway::GatewayRequest request;
  request.operation = gateway::Operation::message_context;
  request.params = {{"chat_id", chat_id}};
  // A window of zero before and zero after asks only for the message at that sequence.
  request.query = {{"around_sequence", sequence}, {"before", 0}, {"after", 0}};
  return request;
}

bool NotificationTarget::listed_undeleted(const gateway::GatewayResponse& answer) const {
  if (!answer.success() || !answer.body.is_object()) return false;
  auto messages = answer.body.find("messages");
  // A missing, non-array or empty list means the message was not found.
  if (messages == answer.body.end() || !messages->is_array() || messages->empty()) return false;
  for (const auto& message : *messages) {
    if (names_target(message, *this)) return true;
  }
  return false;
}

runtime::Task<bool> NotificationTarget::confirm(session::SessionService& service) const {
  auto answer = co_await service.request(confirmation_request());
  // A request that produced no answer at all counts as false, the same as an unsuccessful one.
  co_return answer&& listed_undeleted(*answer);
}

}  // namespace tamzo::integrations::realtime
