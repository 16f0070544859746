#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamzo::runtime {

// A counting semaphore for coroutines. Waiters are served in arrival order: a
// released permit goes straight to the longest waiter. A Permit keeps the
// semaphore's state alive, so it may outlive the Semaphore object itself.
class Semaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    bool holds() const { return state_ != nullptr; }
    explicit operator bool() const { return holds(); }

    void release() {
      if (std::shared_ptr<State> state = std::move(state_)) {
        State::give_back(state);
      }
    }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Semaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  ~Semaphore() {
    std::lock_guard lock(state_->mutex);
    state_->waiters.abort_all();
  }

  Task<Permit> acquire() {
    std::shared_ptr<State> state = state_;
    return detail::park(state, &State::waiters, [state]() -> std::optional<Permit> { return State::take(state); });
  }

  std::optional<Permit> try_acquire() {
    std::lock_guard lock(state_->mutex);
    return State::take(state_);
  }

  // Permits free right now (none while anyone waits).
  std::size_t available() const {
    std::lock_guard lock(state_->mutex);
    return state_->available;
  }

  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

 private:
  struct State {
    explicit State(std::size_t permits) : available(permits) {}

    // Mutex held. Waiters come first, so a free permit is taken only when
    // nobody queues before the caller.
    static std::optional<Permit> take(const std::shared_ptr<State>& state) {
      if (state->available == 0 || !state->waiters.empty()) {
        return std::nullopt;
      }
      --state->available;
      return Permit(state);
    }

    static void give_back(const std::shared_ptr<State>& state) {
      std::lock_guard lock(state->mutex);
      if (state->waiters.empty()) {
        ++state->available;
        return;
      }
      state->waiters.pop()->complete({}, Permit(state));
    }

    std::mutex mutex;
    std::size_t available;
    detail::WaitQueue<Permit> waiters;
  };

  std::shared_ptr<State> state_;
};

}  // namespace tamzo::runtime
