// System notifications for new messages from the realtime channel: the
// decision made for every accepted gateway event, and the task that shows a
// notification, waits for its click, confirms the message with the gateway
// and asks the page to open it.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "integrations/native_integrations.hpp"
#include "integrations/realtime.hpp"
#include "integrations/session_generation.hpp"
#include "json/members.hpp"
#include "runtime/select.hpp"
#include "runtime/timing.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations {
namespace {

constexpr std::string_view message_created = "message.created";

}  // namespace

bool NativeIntegrations::notify(runtime::Runtime& runtime, const std::shared_ptr<shell::Window>& window,
                                const std::shared_ptr<session::SessionService>& session,
                                const session::SessionScope& scope, const shell::Channel& channel,
                                const json::Json& event) {
  const DesktopContext context = context_for(scope);
  if (!context.notifications_enabled) return false;
  const std::string* type = json::text_member(event, "type");
  if (type == nullptr || *type != message_created) return false;
  const std::string* sender = json::text_member(event, "sender_user_id");
  if (sender == nullptr || *sender == scope.account_id) return false;
  auto target = realtime::NotificationTarget::from_event(event);
  if (!target) return false;
  // A window that cannot tell counts as focused: the user may be reading
  // that very chat.
  const bool focused = window->is_focused().value_or(true);
  if (focused && context.active_chat_id && *context.active_chat_id == target->chat_id) return false;

  auto permit = notification_permits_.try_acquire();
  if (!permit) return false;
  // Recorded before anything is shown: a notification that later fails is
  // not tried again for the same message. A refused pair gives the permit
  // back as it goes out of scope.
  if (!notified_.record(scope.generation, target->message_id)) return false;
  runtime.spawn(
      run_notification(shared_from_this(), std::move(*permit), session, scope, std::move(*target), window, channel));
  return true;
}

runtime::Task<void> NativeIntegrations::notifications_settled() {
  std::vector<runtime::Semaphore::Permit> all;
  for (std::size_t i = 0; i < max_notification_tasks; ++i) all.push_back(co_await notification_permits_.acquire());
}

runtime::Task<bool> NativeIntegrations::show_notification(const shell::Window& window) {
  return clicks_.show(window.notifications());
}

runtime::Task<void> NativeIntegrations::run_notification(
    std::shared_ptr<NativeIntegrations> self, runtime::Semaphore::Permit permit,
    std::shared_ptr<session::SessionService> session, session::SessionScope scope, realtime::NotificationTarget target,
    std::shared_ptr<shell::Window> window, shell::Channel channel) {
  // The permit is held for the whole task and given back on every way out.
  auto held = std::move(permit);
  // A session change while the click is awaited ends the task; the
  // notification stays on screen, but its click no longer counts.
  auto changes = session->changes();
  auto clicked = co_await runtime::select(runtime::Preference::in_order, generation_left(changes, scope.generation),
                                          self->show_notification(*window));
  if (clicked.index() == 0 || !std::get<1>(clicked)) co_return;
  co_await self->open_after_click(*session, scope, target, *window, channel);
}

runtime::Task<bool> NativeIntegrations::open_after_click(session::SessionService& session,
                                                         const session::SessionScope& scope,
                                                         const realtime::NotificationTarget& target,
                                                         shell::Window& window, shell::Channel& channel) {
  // A dialog the page keeps open holds the opening back for a while.
  for (int pass = 0; pass < dialog_passes; ++pass) {
    if (!session.scope_is_current(scope) || !is_local_main_window(window)) co_return false;
    if (!context_for(scope).dialog_open) break;
    co_await runtime::sleep(notification_limits_.dialog_pause);
  }
  if (context_for(scope).dialog_open) co_return false;

  if (!co_await target.confirm(session)) co_return false;

  if (!session.scope_is_current(scope)) co_return false;
  const std::uint64_t epoch = active_epoch_.load();
  if (epoch == 0 || !is_local_main_window(window)) co_return false;
  if (!window.unminimize() || !window.show() || !window.focus()) co_return false;
  // Whether the page took it is not looked at.
  (void)realtime::emit(window, channel, scope,
                       realtime::NotificationOpen{epoch, target.chat_id, target.message_id, target.sequence});
  co_return true;
}

}  // namespace tamzo::integrations
