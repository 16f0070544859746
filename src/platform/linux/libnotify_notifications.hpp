#pragma once

// Desktop notifications on Linux: libnotify, speaking to whichever server owns
// org.freedesktop.Notifications on the session bus. libnotify is not
// thread-safe and delivers a notification's signals in the main context it was
// shown from, so every libnotify call runs on one thread: the one `dispatch`
// hands work to (the GTK main thread in the app). With no server on the bus,
// every show reports failure and nothing else happens.

#include <cstddef>
#include <functional>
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
  using Dispatch = std::function<void(std::function<void()>)>;

  // A shown notification is kept until its server reports it closed, or until
  // this many newer ones were shown: its click can be reported only while it
  // is kept, and nothing waits for a click longer than a few newer
  // notifications take to appear.
  static constexpr std::size_t kept_notifications = 32;

  // Starts libnotify on the dispatch thread under `app_name`.
  LibnotifyNotifications(std::string app_name, Dispatch dispatch);
  ~LibnotifyNotifications() override;
  LibnotifyNotifications(const LibnotifyNotifications&) = delete;
  LibnotifyNotifications& operator=(const LibnotifyNotifications&) = delete;

  bool register_action_handler(ActionHandler handler) override;
  void show(shell::Notification notification, std::function<void(bool shown)> done) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  Dispatch dispatch_;
};

}  // namespace tamzo::platform
