#pragma once

// Click tracking for system notifications: every notification shown gets a
// click id of its own, and the task that showed it waits, for a bounded time,
// for the click that names that id. Clicks arrive on the notification
// component's thread; they only ever take the `PendingClicks` mutex.

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "shell/notifications.hpp"

namespace tamzo::integrations::notifications {

// How long a shown notification waits for its click.
inline constexpr std::chrono::milliseconds click_limit = std::chrono::seconds{15};

// The last click id that can be handed out; after it no notification is shown.
inline constexpr std::int32_t last_click_id = std::numeric_limits<std::int32_t>::max();

inline constexpr std::string_view notification_title = "Тамзо";
inline constexpr std::string_view notification_body = "Новое сообщение";

struct PendingClicks {
  // The last click id handed out; ids are never reused.
  std::int32_t next_id = 0;
  // One entry per notification whose click is still awaited.
  std::map<std::int32_t, runtime::OneshotSender<std::monostate>> waiters;
};

struct SharedPendingClicks {
  std::mutex mutex;
  PendingClicks clicks;
};

// A notification task's claim on one click id. Dropping it removes the id's
// entry, so a later click on that notification is ignored.
class ClickWaiter {
 public:
  ClickWaiter(std::shared_ptr<SharedPendingClicks> pending, runtime::OneshotReceiver<std::monostate> receiver,
              std::int32_t id)
      : pending_(std::move(pending)), receiver_(std::move(receiver)), id_(id) {}
  ClickWaiter(ClickWaiter&&) noexcept = default;
  ClickWaiter& operator=(ClickWaiter&&) = delete;
  ~ClickWaiter();

  std::int32_t id() const { return id_; }
  // True once the click arrived; false when the entry was dropped without one.
  runtime::Task<bool> clicked();

 private:
  std::shared_ptr<SharedPendingClicks> pending_;
  runtime::OneshotReceiver<std::monostate> receiver_;
  std::int32_t id_;
};

// Completes the waiter of `id` when `action` is exactly "tap"; any other
// action, and an id nobody waits for, is ignored.
void accept_click(SharedPendingClicks& pending, std::int32_t id, std::string_view action);

class NotificationClicks {
 public:
  explicit NotificationClicks(std::chrono::milliseconds limit = click_limit,
                              std::chrono::milliseconds show_limit = shell::show_answer_limit)
      : limit_(limit), show_limit_(show_limit) {}

  // Shows one notification through `component` and waits for its click:
  // true when it was shown and clicked within the limit, counted from the
  // successful show. A show the component has not answered within
  // `show_limit` counts as failed. The first call of the process registers
  // the click handler; when that fails, this and every later call is false.
  runtime::Task<bool> show(std::shared_ptr<shell::Notifications> component);

  // A new click id with its waiter; nothing once the ids are exhausted.
  std::optional<ClickWaiter> wait_for_new_click();

  const std::shared_ptr<SharedPendingClicks>& pending() const { return pending_; }

 private:
  bool register_handler(shell::Notifications& component);

  std::shared_ptr<SharedPendingClicks> pending_ = std::make_shared<SharedPendingClicks>();
  // Set once, by the first show, to whether the handler was registered.
  std::once_flag registration_;
  bool registered_ = false;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds show_limit_;
};

}  // namespace tamzo::integrations::notifications
