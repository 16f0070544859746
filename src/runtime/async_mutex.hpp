#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tamzo::runtime {

// A mutex for coroutines, protecting a value of type T. The lock may be held
// across co_await. Waiters get it in the order they asked for it: an unlock
// hands the lock straight to the longest waiter, so a newcomer can never
// overtake the queue.
template <class T = std::monostate>
class AsyncMutex {
  struct State;

 public:
  // Owns the lock while it lives (unless moved from or unlocked).
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return state_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }

    T& operator*() const { return state_->value; }
    T* operator->() const { return &state_->value; }

    void unlock() {
      if (std::shared_ptr<State> state = std::move(state_)) {
        State::release(state);
      }
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  explicit AsyncMutex(T value) : state_(std::make_shared<State>(std::move(value))) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  ~AsyncMutex() {
    std::lock_guard lock(state_->mutex);
    state_->waiters.abort_all();
  }

  Task<Guard> lock() {
    std::shared_ptr<State> state = state_;
    return detail::park(state, &State::waiters, [state]() -> std::optional<Guard> {
      if (state->locked) {
        return std::nullopt;
      }
      state->locked = true;
      return Guard(state);
    });
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) {
      return std::nullopt;
    }
    state_->locked = true;
    return Guard(state_);
  }

  bool is_locked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
  }

  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  struct State {
    State() = default;
    explicit State(T initial) : value(std::move(initial)) {}

    // Passes the lock to the longest waiter, or frees it when none waits.
    static void release(const std::shared_ptr<State>& state) {
      std::lock_guard lock(state->mutex);
      if (state->waiters.empty()) {
        state->locked = false;
        return;
      }
      state->waiters.pop()->complete({}, Guard(state));
    }

    std::mutex mutex;
    bool locked = false;
    detail::WaitQueue<Guard> waiters;
    // Touched only by the holder of the lock.
    T value{};
  };

  std::shared_ptr<State> state_;
};

}  // namespace tamzo::runtime
