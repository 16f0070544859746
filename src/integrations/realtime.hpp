#pragma once

// The realtime channel's messages to the page and the acceptance filter for
// the gateway's events. Every message is a RealtimeEvent: the realm and
// account of the subscription, then one DesktopEvent, written compactly with
// "realm", "account_id" and "kind" first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/bounded.hpp"
#include "session/session_service.hpp"
#include "shell/channel.hpp"
#include "shell/window.hpp"

namespace tamzo::integrations::realtime {

enum class State { reconnecting, connected, signed_out };

// "status" {state}
struct Status {
  State state;
};
// "reconcile" {epoch}: a new epoch that the page acknowledges once refreshed.
struct Reconcile {
  std::uint64_t epoch;
};
// "event" {epoch, order, event}: an accepted gateway event, ordered from 1
// within its epoch.
struct Event {
  std::uint64_t epoch;
  std::uint64_t order;
  json::Json event;
};
// "notification_open" {epoch, chat_id, message_id, around_sequence}
struct NotificationOpen {
  std::uint64_t epoch;
  std::string chat_id;
  std::string message_id;
  std::int64_t around_sequence;
};

using DesktopEvent = std::variant<Status, Reconcile, Event, NotificationOpen>;

// The compact JSON text of the RealtimeEvent of `scope` carrying `event`. The
// gateway event inside keeps its members in sorted order.
std::string write_event(const session::SessionScope& scope, const DesktopEvent& event);

// The window is labelled "main" and shows the local document.
bool local_window(const shell::Window& window);

// Delivers `event` to the page as a RealtimeEvent of `scope`. False when the
// page cannot be reached from this subscription any more (the window is no
// longer the local main window, or the channel failed): every caller then
// ends its work. False too when the page has no room for it (its script has
// not taken what it was sent): the event is dropped.
bool emit(const shell::Window& window, shell::Channel& channel, const session::SessionScope& scope, DesktopEvent event);
// The same, telling a page that has no room for the event now (`no_room`)
// from one that cannot be reached any more (`gone`).
shell::Delivery offer(const shell::Window& window, shell::Channel& channel, const session::SessionScope& scope,
                      DesktopEvent event);

// The accepted gateway event of one text frame: a JSON object whose "type" is
// one of the six event types and whose "chat_id" is an identifier, with the
// credentials removed from its top level. Nothing for anything else.
std::optional<json::Json> parse_event(std::string_view text);

}  // namespace tamzo::integrations::realtime
