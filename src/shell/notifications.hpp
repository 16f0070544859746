#pragma once

// The shell's desktop-notification component: notifications shown through the
// system's notification centre, and the actions people take on them. Nothing
// here names the platform; the Linux backend lives in platform/linux.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamzo::shell {

// The action a click on the notification's body is reported as.
inline constexpr std::string_view tap_action = "tap";

// How long a show may wait for the notification centre to take it. A centre
// that has not answered by then counts as not having shown it, whatever it
// does later: one that stopped answering must not hold notifications back
// for the D-Bus time-out of 25 s each.
inline constexpr std::chrono::milliseconds show_answer_limit = std::chrono::seconds{5};

struct Notification {
  std::int32_t id = 0;
  std::string title;
  std::string body;
};

// One action taken on a notification.
struct NotificationAction {
  // The id the notification was shown with; nothing when the report names
  // no notification of ours.
  std::optional<std::int32_t> notification;
  std::string action;
};

class Notifications {
 public:
  using ActionHandler = std::function<void(const NotificationAction&)>;

  virtual ~Notifications() = default;

  // Installs the one action handler of the process; it is called on the
  // component's own thread. False when the component cannot report actions,
  // or a handler is already installed.
  virtual bool register_action_handler(ActionHandler handler) = 0;

  // Shows the notification, everything but its id, title and body at the
  // component's defaults. Callable from any thread, it never waits for the
  // notification centre; `done` learns, on the component's thread, whether
  // the centre took it. A show still waiting behind an unanswered one after
  // `show_answer_limit` is not sent and reports false. `done` is destroyed
  // uncalled when the component shuts down first.
  virtual void show(Notification notification, std::function<void(bool shown)> done) = 0;
};

}  // namespace tamzo::shell
