/*
 * Writes each DesktopEvent alternative as compact JSON text for the page, led by the realm,
 * account and kind. `offer` sends text only to the local main window and treats a write failure as
 * a page that is gone. `parse_event` filters the gateway's text frames by type and chat id before
 * anything else sees them, and strips credential members.
 */
#include "integrations/realtime.hpp"

#include <array>
#include <utility>

#include "gateway/operation/catalogue.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations::realtime {
namespace {

// A frame whose "type" is not one of these six strings is dropped by `parse_event`.
constexpr std::array<std::string_view, 6> accepted_types = {
    "message.created", "message.updated",     "message.deleted",
    "receipt.updated", "conversation.closed", "conversation.removed",
};

// Never handed to the page, whatever a gateway event carries at its top level.
constexpr std::array<std::string_view, 3> removed_members = {"android_notification_event_key", "access_token",
                                                             "refresh_token"};

std::string_view state_name(State state) {
  switch (state) {
    case State::reconnecting:
      return "reconnecting";
    case State::connected:
      return "connected";
    case State::signed_out:
      return "signed_out";
  }
  // Reached only for a value outside the named states, which is written as "reconnecting".
  return "reconnecting";
}

// The members set here are created first, ahead of those each writer adds after them.
json::OrderedJson head(const session::SessionScope& scope, std::string_view kind) {
  json::OrderedJson message = json::OrderedJson::object();
  message["realm"] = scope.realm;
  message["account_id"] = scope.account_id;
  message["kind"] = kind;
  return message;
}

bool is_accepted_type(const json::Json& type) {
  if (!type.is_string()) return false;
  // Taken by reference so the type string is not copied for the comparison.
  const auto& text = type.get_ref<const std::string&>();
  for (auto accepted : accepted_types) {
    if (text == accepted) return true;
  }
  return false;
}

}  // namespace

std::string write_event(const session::SessionScope& scope, const DesktopEvent& event) {
  struct Writer {
    const session::SessionScope& scope;
    std::string operator()(const Status& status) const {
      auto message = head(scope, "status");
      message["state"] = state_name(status.state);
      return json::write(message);
    }
    std::string operator()(const Reconcile& reconcile) const {
      auto message = head(scope, "reconcile");
      message["epoch"] = reconcile.epoch;
      return json::write(message);
    }
    std::string operator()(const Event& delivered) const {
      // The most frequent message is written straight into one string: the
      // fixed members, then the gateway's object as it is, members sorted,
      // without a copy into an ordered record.
      std::string event = json::write(delivered.event);
      std::string text;
      // The 96 extra bytes cover the fixed keys, the punctuation and the two decimal numbers, so
      // the appends below usually need no reallocation.
      text.reserve(event.size() + scope.realm.size() + scope.account_id.size() + 96);
      text += "{\"realm\":";
      // Written through the JSON writer, so a realm is quoted and escaped and cannot break the
      // object; the same holds for the account id.
      text += json::write(json::Json(scope.realm));
      text += ",\"account_id\":";
      text += json::write(json::Json(scope.account_id));
      text += ",\"kind\":\"event\",\"epoch\":";
      // `std::to_string` of an unsigned value gives plain decimal digits, which are a valid JSON
      // number.
      text += std::to_string(delivered.epoch);
      text += ",\"order\":";
      text += std::to_string(delivered.order);
      text += ",\"event\":";
      text += event;
      text += '}';
      return text;
    }
    std::string operator()(const NotificationOpen& open) const {
      auto message = head(scope, "notification_open");
      message["epoch"] = open.epoch;
      message["chat_id"] = open.chat_id;
      message["message_id"] = open.message_id;
      message["around_sequence"] = open.around_sequence;
      return json::write(message);
    }
  };
  return std::visit(Writer{scope}, event);
}

bool local_window(const shell::Window& window) { return is_local_main_window(window); }

shell::Delivery offer(const shell::Window& window, shell::Channel& channel, const session::SessionScope& scope,
                      DesktopEvent event) {
  // Checked before writing, so an event for a window that is not the local main window costs no
  // serialisation.
  if (!local_window(window)) return shell::Delivery::gone;
  std::string text;
  try {
    text = write_event(scope, event);
  } catch (const std::exception&) {
    return shell::Delivery::gone;
  }
  return channel.offer_text(std::move(text));
}

bool emit(const shell::Window& window, shell::Channel& channel, const session::SessionScope& scope,
          DesktopEvent event) {
  // `no_room` and `gone` both become false here.
  return offer(window, channel, scope, std::move(event)) == shell::Delivery::queued;
}

std::optional<json::Json> parse_event(std::string_view text) {
  auto value = json::parse<json::Json>(text);
  // Text that is not JSON, or JSON that is not an object, is rejected.
  if (!value || !value->is_object()) return std::nullopt;
  auto type = value->find("type");
  if (type == value->end() || !is_accepted_type(*type)) return std::nullopt;
  auto chat = value->find("chat_id");
  // The "chat_id" must be a string that is a valid identifier; a numeric chat id is rejected.
  if (chat == value->end() || !chat->is_string() ||
      !gateway::operation::valid_identifier(chat->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  // Only top-level members are removed, and erasing a key that is absent changes nothing; nested
  // objects are left as they are.
  for (auto member : removed_members) value->erase(std::string(member));
  return value;
}

}  // namespace tamzo::integrations::realtime
