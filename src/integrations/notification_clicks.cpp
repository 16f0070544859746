#include "integrations/notification_clicks.hpp"

#include <string>
#include <utility>

#include "runtime/timing.hpp"

namespace tamzo::integrations::notifications {

ClickWaiter::~ClickWaiter() {
  if (!pending_) return;  // moved from
  std::lock_guard lock(pending_->mutex);
  pending_->clicks.waiters.erase(id_);
}

runtime::Task<bool> ClickWaiter::clicked() {
  auto click = co_await receiver_.receive();
  co_return click.has_value();
}

void accept_click(SharedPendingClicks& pending, std::int32_t id, std::string_view action) {
  if (action != shell::tap_action) return;
  runtime::OneshotSender<std::monostate> sender;
  {
    std::lock_guard lock(pending.mutex);
    auto found = pending.clicks.waiters.find(id);
    if (found == pending.clicks.waiters.end()) return;
    sender = std::move(found->second);
    pending.clicks.waiters.erase(found);
  }
  sender.send(std::monostate{});
}

std::optional<ClickWaiter> NotificationClicks::wait_for_new_click() {
  auto channel = runtime::make_oneshot<std::monostate>();
  std::int32_t id = 0;
  {
    std::lock_guard lock(pending_->mutex);
    if (pending_->clicks.next_id == last_click_id) return std::nullopt;
    id = ++pending_->clicks.next_id;
    pending_->clicks.waiters.insert_or_assign(id, std::move(channel.sender));
  }
  return ClickWaiter(pending_, std::move(channel.receiver), id);
}

bool NotificationClicks::register_handler(shell::Notifications& component) {
  // The handler must not keep the tracker alive: it lives as long as the
  // component, which may outlive the integrations.
  return component.register_action_handler(
      [weak = std::weak_ptr<SharedPendingClicks>(pending_)](const shell::NotificationAction& action) {
        auto pending = weak.lock();
        if (!pending || !action.notification) return;
        accept_click(*pending, *action.notification, action.action);
      });
}

runtime::Task<bool> NotificationClicks::show(std::shared_ptr<shell::Notifications> component) {
  std::call_once(registration_, [&] { registered_ = component && register_handler(*component); });
  if (!registered_ || !component) co_return false;

  auto waiter = wait_for_new_click();
  if (!waiter) co_return false;

  auto shown = runtime::make_oneshot<bool>();
  // std::function wants a copyable closure; the sender is shared for that.
  auto sender = std::make_shared<runtime::OneshotSender<bool>>(std::move(shown.sender));
  component->show(shell::Notification{waiter->id(), std::string(notification_title), std::string(notification_body)},
                  [sender](bool ok) { sender->send(ok); });
  sender.reset();
  // Dropping the waiter on a late answer removes its id, so a click on a
  // notification the centre shows after all is ignored.
  auto outcome = co_await runtime::with_timeout(show_limit_, shown.receiver.receive());
  if (!outcome || !outcome->value_or(false)) co_return false;

  auto clicked = co_await runtime::with_timeout(limit_, waiter->clicked());
  co_return clicked.value_or(false);
}

}  // namespace tamzo::integrations::notifications
