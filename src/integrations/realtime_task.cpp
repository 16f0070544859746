// The realtime subscription: its commands, its epochs and the task that
// follows the gateway for as long as the subscription's session lasts.

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "errors/codes.hpp"
#include "integrations/lock.hpp"
#include "integrations/native_integrations.hpp"
#include "integrations/realtime.hpp"
#include "integrations/session_generation.hpp"
#include "runtime/select.hpp"

namespace tamzo::integrations {

runtime::Task<Result<void>> NativeIntegrations::start(std::shared_ptr<shell::Window> window,
                                                      std::shared_ptr<session::SessionService> session,
                                                      shell::Channel channel, runtime::Runtime& runtime) {
  // Takes and releases the session's mutex before the subscription's.
  auto scope = co_await session->scope();
  if (!scope) co_return scope.error();

  auto guard = lock(subscription_mutex_);
  abort_subscription();
  const std::uint64_t id = ++subscriptions_started_;
  Subscriber subscriber{std::move(window), std::move(session), std::move(*scope), std::move(channel), id, &runtime};
  // On the lane: a burst of frames is read, handed over and delivered on one
  // thread, without a worker woken for each frame.
  auto task = runtime.spawn_on_lane(stream(shared_from_this(), std::move(subscriber)));
  subscription_ = Subscription{id, std::move(task)};
  co_return Result<void>{};
}

void NativeIntegrations::stop() {
  auto guard = lock(subscription_mutex_);
  abort_subscription();
}

void NativeIntegrations::abort_subscription() {
  if (subscription_) {
    // The task stops at its next suspension point; nothing waits for it.
    subscription_->task.abort();
    subscription_.reset();
  }
  active_epoch_.store(0);
  cancel_microphone();
}

std::optional<std::uint64_t> NativeIntegrations::new_epoch(std::uint64_t subscription) {
  // Under the subscription's mutex, so that a task that was replaced or
  // aborted can no longer announce an epoch, not even one it was about to
  // take while it was being replaced.
  auto guard = lock(subscription_mutex_);
  if (!subscription_ || subscription_->id != subscription) return std::nullopt;
  const std::uint64_t epoch = epoch_counter_.fetch_add(1) + 1;
  active_epoch_.store(epoch);
  return epoch;
}

std::uint64_t NativeIntegrations::running_subscription() const {
  auto guard = lock(subscription_mutex_);
  return subscription_ ? subscription_->id : 0;
}

Result<void> NativeIntegrations::acknowledge_reconciliation(std::uint64_t epoch) {
  if (epoch == 0 || epoch != active_epoch_.load()) return errors::realtime_scope_changed;
  acknowledged_.publish(epoch);
  return {};
}

runtime::Task<void> NativeIntegrations::stream(std::shared_ptr<NativeIntegrations> self, Subscriber subscriber) {
  session::GenerationReceiver changes = subscriber.session->changes();
  auto first = co_await runtime::select(
      runtime::Preference::in_order, generation_left(changes, subscriber.scope.generation), self->follow(subscriber));
  // Whatever woke the task, the session is looked at first: the follow loop
  // also ends by itself once it sees that the scope is no longer current,
  // and may get there before the change of generation reaches this task.
  if (first.index() != 0 && changes.current() == subscriber.scope.generation) co_return;
  // An abort that arrived together with the change ends the task silently.
  if ((co_await boost::asio::this_coro::cancellation_state).cancelled() != boost::asio::cancellation_type::none) {
    co_return;
  }
  (void)realtime::emit(*subscriber.window, subscriber.channel, subscriber.scope,
                       realtime::Status{realtime::State::signed_out});
}

}  // namespace tamzo::integrations
