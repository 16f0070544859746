/*
 * A one-value channel. Both ends share one OneshotState: send stores the value, sets `sent` and
 * wakes every parked receive. Closing either end sets that end's "gone" flag; the sender's close
 * also wakes receives. A receive parks until `sent` or `sender_gone` holds, then takes the value
 * under the mutex, so it gets either the value or nothing.
 */
#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tamzo::runtime {

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  // Stays true after the value is taken, so a second send still fails even though `value` is then
  // empty.
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitQueue<std::monostate> waiters;

  // Mutex held.
  void wake() {
    // Wakes all waiters, not just one: each re-reads `value` under the mutex, and only the first
    // to do so finds it.
    while (!waiters.empty()) {
      waiters.pop()->complete({}, std::monostate{});
    }
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  // Closing the old channel first marks its sender gone, so its receiver wakes with nullopt if
  // nothing was sent.
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers `value` unless something was sent already or the receiver is
  // gone; false then.
  bool send(T value) {
    // A default-made or moved-from sender has no state.
    if (!state_) {
      return false;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->sent || state_->receiver_gone) {
      return false;
    }
    state_->sent = true;
    state_->value.emplace(std::move(value));
    state_->wake();
    return true;
  }

  bool receiver_alive() const {
    if (!state_) {
      return false;
    }
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  template <class U>
  friend struct Oneshot;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) {
      return;
    }
    std::lock_guard lock(state_->mutex);
    // Set even after a successful send; the value stays in place, and a receive that wakes takes
    // it before seeing nullopt.
    state_->sender_gone = true;
    state_->wake();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // The value sent, or nullopt once the sender is gone without sending (or
  // the value was already received). A cancelled receive leaves the value
  // in place for the next one.
  Task<std::optional<T>> receive() { return wait(state_); }

  // The value if it is already there, without waiting.
  std::optional<T> try_receive() {
    if (!state_) {
      return std::nullopt;
    }
    std::lock_guard lock(state_->mutex);
    // Moving out leaves the optional engaged with a moved-from T, hence the reset.
    std::optional<T> value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

 private:
  template <class U>
  friend struct Oneshot;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  static Task<std::optional<T>> wait(std::shared_ptr<detail::OneshotState<T>> state) {
    if (!state) {
      co_return std::nullopt;
    }
    // Only a wake-up signal is parked for; the value stays in the state until taken below, which
    // is why a cancelled receive loses nothing.
    co_await detail::park(state, &detail::OneshotState<T>::waiters, [&]() -> std::optional<std::monostate> {
      if (state->sent || state->sender_gone) {
        return std::monostate{};
      }
      return std::nullopt;
    });
    std::lock_guard lock(state->mutex);
    std::optional<T> value = std::move(state->value);
    state->value.reset();
    co_return value;
  }

  void close() {
    if (!state_) {
      return;
    }
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Pending receives of this end fail with operation_aborted; later sends return false.
    state_->waiters.abort_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
struct Oneshot {
  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;

  static Oneshot make() {
    // One state shared by both ends, freed once both are gone.
    auto state = std::make_shared<detail::OneshotState<T>>();
    return Oneshot{OneshotSender<T>(state), OneshotReceiver<T>(state)};
  }
};

// A channel carrying one value from one sender to one receiver.
template <class T>
Oneshot<T> make_oneshot() {
  return Oneshot<T>::make();
}

}  // namespace tamzo::runtime
