#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <boost/asio/error.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

namespace tamzo::runtime {

template <class T>
class WatchReceiver;

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  // Set when the Watch is destroyed: no value will ever follow.
  bool closed = false;
  WaitQueue<std::monostate> waiters;
};

template <class T>
struct WatchSnapshot {
  T value;
  std::uint64_t version;
};

// Waits until the version exceeds `seen_version` and returns the value then
// current. Fails with broken_pipe once the Watch is gone.
template <class T>
Task<WatchSnapshot<T>> next_snapshot(std::shared_ptr<WatchState<T>> state, std::uint64_t seen_version) {
  co_await park(state, &WatchState<T>::waiters, [&]() -> std::optional<std::monostate> {
    if (state->version > seen_version || state->closed) {
      return std::monostate{};
    }
    return std::nullopt;
  });
  std::lock_guard lock(state->mutex);
  if (state->version <= seen_version) {
    throw boost::system::system_error(boost::asio::error::broken_pipe);
  }
  co_return WatchSnapshot<T>{state->value, state->version};
}

template <class T>
Task<T> next_value(std::shared_ptr<WatchState<T>> state, std::uint64_t seen_version) {
  WatchSnapshot<T> next = co_await next_snapshot(std::move(state), seen_version);
  co_return std::move(next.value);
}

}  // namespace detail

// A value published by some and read by many. Every publish bumps the
// version; readers see the latest value, never a queue of values, and wait
// for a version newer than the one they have seen.
template <class T>
class Watch {
  using State = detail::WatchState<T>;

 public:
  using Snapshot = detail::WatchSnapshot<T>;

  Watch() : state_(std::make_shared<State>(T{})) {}
  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  ~Watch() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiters.abort_all(boost::asio::error::broken_pipe);
  }

  // Replaces the value, whether or not anyone watches, and wakes every waiter.
  void publish(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    while (!state_->waiters.empty()) {
      state_->waiters.pop()->complete({}, std::monostate{});
    }
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }

  // The value and its version, read together.
  Snapshot snapshot() const {
    std::lock_guard lock(state_->mutex);
    return Snapshot{state_->value, state_->version};
  }

  // Completes once the version exceeds `seen_version`, with the value then
  // current (possibly newer than the first publish after `seen_version`).
  Task<T> changed(std::uint64_t seen_version) { return detail::next_value(state_, seen_version); }

  // As `changed`, also telling the version of the value returned.
  Task<Snapshot> next_snapshot(std::uint64_t seen_version) { return detail::next_snapshot(state_, seen_version); }

  // A receiver for which the value published now counts as seen.
  WatchReceiver<T> subscribe() const;

 private:
  std::shared_ptr<State> state_;
};

// A receiving side that remembers the last version it saw. It keeps the
// channel's state alive; once the Watch is destroyed, waits fail with
// broken_pipe.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The value published now, which then counts as seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // True when a value newer than the last one seen was published.
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version > seen_;
  }

  std::uint64_t seen_version() const { return seen_; }

  // True once the Watch is destroyed: no value will ever follow.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // Waits for a version newer than the last one seen, marks it seen and
  // returns its value. Cancel-safe: a cancelled wait marks nothing.
  Task<T> changed() {
    auto next = co_await detail::next_snapshot(state_, seen_);
    seen_ = next.version;
    co_return std::move(next.value);
  }

 private:
  friend class Watch<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> Watch<T>::subscribe() const {
  std::lock_guard lock(state_->mutex);
  return WatchReceiver<T>(state_, state_->version);
}

}  // namespace tamzo::runtime
