#pragma once

// Desktop notifications on Linux: libnotify, speaking to whichever server owns
// org.freedesktop.Notifications on the session bus. Every libnotify call of
// the process runs on one thread of its own, never the window's: libnotify is
// not thread-safe, keeps process-wide state, and waits synchronously for the
// server (up to D-Bus's 25 s when it does not answer). That thread runs its
// own GLib main context, the default one there when libnotify first talks to
// the server, so a notification's signals (its clicks) are delivered there
// whatever other loops do. With no server on the bus, every show reports
// failure and nothing else happens.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "shell/notifications.hpp"

namespace tamzo::platform {

// libnotify's action name for a click on the notification's body.
inline constexpr const char* libnotify_default_action = "default";
// The "desktop-entry" hint of every notification: the name of the app's
// desktop entry, through which the server finds the app's name and icon.
inline constexpr const char* libnotify_desktop_entry = "ru.tamzo.desktop";

class LibnotifyNotifications final : public shell::Notifications {
 public:
  // A shown notification is kept until its server reports it closed, or until
  // this many newer ones were shown: its click can be reported only while it
  // is kept, and nothing waits for a click longer than a few newer
  // notifications take to appear.
  static constexpr std::size_t kept_notifications = 32;

  // Starts libnotify under `app_name` on the notification thread, starting
  // that thread with the first component of the process. A show that waited
  // there for longer than `answer_limit` is not sent.
  explicit LibnotifyNotifications(std::string app_name,
                                  std::chrono::milliseconds answer_limit = shell::show_answer_limit);
  ~LibnotifyNotifications() override;
  LibnotifyNotifications(const LibnotifyNotifications&) = delete;
  LibnotifyNotifications& operator=(const LibnotifyNotifications&) = delete;

  bool register_action_handler(ActionHandler handler) override;
  void show(shell::Notification notification, std::function<void(bool shown)> done) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace tamzo::platform
