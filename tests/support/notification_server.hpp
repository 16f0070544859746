#pragma once

// A notification server for tests: owns org.freedesktop.Notifications on a
// given bus, records every Notify call, and emits ActionInvoked and
// NotificationClosed on request. Clients such as libnotify accept those
// signals only from the name's owner, which is why a click in a test comes
// from here. It runs its own GLib main loop on its own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tamzo::testing {

class NotificationServer {
 public:
  struct Shown {
    std::uint32_t id = 0;  // the id the server handed out, from 1
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // identifier, label, identifier, label...
    std::int32_t expire_timeout = 0;
    std::string desktop_entry;  // the "desktop-entry" hint, when given as a string
  };

  // Connects to the bus at `bus_address` and owns the name; throws when it
  // cannot (within a bound).
  explicit NotificationServer(const std::string& bus_address);
  // Gives the name up and closes the connection.
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  std::vector<Shown> shown() const;
  // Waits, at most `bound`, until at least `count` notifications were shown.
  bool wait_for_shown(std::size_t count, std::chrono::milliseconds bound) const;

  // While set, Notify answers with a D-Bus error instead of an id.
  void refuse_notify(bool refuse);
  // While set, Notify is never answered, as by a server that stopped
  // working; such a call is not shown. Clearing it, or the end of the
  // server, answers the calls held with a D-Bus error.
  void hold_notify(bool hold);
  // Waits, at most `bound`, until at least `count` Notify calls were held.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds bound) const;

  // The signals a real server sends when the user acts on a notification.
  void invoke_action(std::uint32_t id, const std::string& action);
  void close(std::uint32_t id, std::uint32_t reason);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamzo::testing
