#pragma once

#include "runtime/detail/wait_queue.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamzo::runtime {

// A wake-up signal. notify_one wakes the longest waiter; with nobody waiting
// it is remembered (once: several notifies then still make one permit) and
// the next notified() returns at once.
class Notify {
  struct State;

  // A delivered wake-up. Dropped unconsumed (its waiter was cancelled while
  // it was on its way), it is passed on so that no notify is lost.
  class Token {
   public:
    Token() = default;
    explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Token(Token&& other) noexcept : state_(std::move(other.state_)) {}
    Token& operator=(Token&& other) noexcept {
      if (this != &other) {
        pass_on();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Token() { pass_on(); }

    void consume() { state_.reset(); }

   private:
    void pass_on() {
      if (std::shared_ptr<State> state = std::move(state_)) {
        State::signal(state);
      }
    }
    std::shared_ptr<State> state_;
  };

 public:
  Notify() : state_(std::make_shared<State>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  ~Notify() {
    std::lock_guard lock(state_->mutex);
    state_->waiters.abort_all();
  }

  void notify_one() { State::signal(state_); }

  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
  }

  Task<void> notified() { return wait(state_); }

 private:
  static Task<void> wait(std::shared_ptr<State> state) {
    Token token = co_await detail::park(state, &State::waiters, [&]() -> std::optional<Token> {
      if (!state->permit) {
        return std::nullopt;
      }
      state->permit = false;
      return Token(state);
    });
    token.consume();
  }

  struct State {
    static void signal(const std::shared_ptr<State>& state) {
      std::lock_guard lock(state->mutex);
      if (state->waiters.empty()) {
        state->permit = true;
        return;
      }
      state->waiters.pop()->complete({}, Token(state));
    }

    std::mutex mutex;
    bool permit = false;
    detail::WaitQueue<Token> waiters;
  };

  std::shared_ptr<State> state_;
};

}  // namespace tamzo::runtime
