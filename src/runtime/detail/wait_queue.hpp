#pragma once

// The waiting machinery shared by the primitives of this folder.
//
// A primitive keeps its state in a shared object holding a std::mutex and one
// or more WaitQueues. A coroutine that cannot proceed parks a Waiter there;
// whoever makes progress possible pops it and completes it while holding the
// mutex, which hands the value (a lock guard, a permit...) to the waiter in
// the same step. Completion is always posted to the waiter's own executor, so
// no coroutine ever resumes on the stack of the one that woke it.
//
// Cancellation: a waiter still queued when its cancellation slot fires leaves
// the queue and fails with operation_aborted. A waiter already handed a value
// when it is cancelled receives it, sees its cancellation state and drops the
// value, whose destructor passes it on (the guard unlocks, the permit returns).

#include "runtime/runtime.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamzo::runtime::detail {

template <class V>
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Called with the owner's mutex held, at most once.
  virtual void complete(boost::system::error_code error, V value) = 0;

 private:
  template <class>
  friend class WaitQueue;
  typename std::list<std::shared_ptr<Waiter>>::iterator position_{};
  bool queued_ = false;
};

// FIFO of parked waiters. Guarded by the owner's mutex.
template <class V>
class WaitQueue {
 public:
  using Node = std::shared_ptr<Waiter<V>>;

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }

  void push(Node node) {
    node->position_ = nodes_.insert(nodes_.end(), node);
    node->queued_ = true;
  }

  Node pop() {
    Node node = std::move(nodes_.front());
    nodes_.pop_front();
    node->queued_ = false;
    return node;
  }

  // False when the waiter was already popped (its value is on its way).
  bool remove(Waiter<V>& node) {
    if (!node.queued_) {
      return false;
    }
    node.queued_ = false;
    nodes_.erase(node.position_);
    return true;
  }

  // Fails every waiter; used when the primitive goes away.
  void abort_all(boost::system::error_code error = boost::asio::error::operation_aborted) {
    while (!empty()) {
      pop()->complete(error, V{});
    }
  }

 private:
  std::list<Node> nodes_;
};

template <class V, class Handler>
class HandlerWaiter final : public Waiter<V> {
 public:
  HandlerWaiter(Handler handler, const Executor& fallback)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler, fallback),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void complete(boost::system::error_code error, V value) override {
    if (!handler_) {
      return;
    }
    Handler handler = std::move(*handler_);
    handler_.reset();
    boost::asio::post(work_, [handler = std::move(handler), error, value = std::move(value)]() mutable {
      std::move(handler)(error, std::move(value));
    });
  }

 private:
  // Keeps the waiter's io_context running while the waiter is parked.
  Executor work_;
  std::optional<Handler> handler_;
};

// Installed in the waiter's cancellation slot. Holds weak references only: it
// may fire long after the waiter was served, or after the primitive is gone.
template <class V, class State>
class CancelWaiter {
 public:
  CancelWaiter(std::weak_ptr<State> state, std::weak_ptr<Waiter<V>> waiter, WaitQueue<V> State::*queue)
      : state_(std::move(state)), waiter_(std::move(waiter)), queue_(queue) {}

  void operator()(boost::asio::cancellation_type type) {
    if (type == boost::asio::cancellation_type::none) {
      return;
    }
    std::shared_ptr<State> state = state_.lock();
    std::shared_ptr<Waiter<V>> waiter = waiter_.lock();
    if (!state || !waiter) {
      return;
    }
    std::lock_guard lock(state->mutex);
    if ((state.get()->*queue_).remove(*waiter)) {
      waiter->complete(boost::asio::error::operation_aborted, V{});
    }
  }

 private:
  std::weak_ptr<State> state_;
  std::weak_ptr<Waiter<V>> waiter_;
  WaitQueue<V> State::*queue_;
};

inline Task<void> throw_if_cancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

// Waits for a value from `queue` of `state`. `ready` runs under the state's
// mutex and returns the value when it can be had without waiting.
template <class V, class State, class Ready>
Task<V> park(std::shared_ptr<State> state, WaitQueue<V> State::*queue, Ready ready) {
  co_await throw_if_cancelled();
  {
    std::lock_guard lock(state->mutex);
    if (std::optional<V> now = ready()) {
      co_return std::move(*now);
    }
  }
  const Executor executor = co_await boost::asio::this_coro::executor;
  auto initiate = [&](auto handler) {
    using Handler = decltype(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::lock_guard lock(state->mutex);
    auto waiter = std::make_shared<HandlerWaiter<V, Handler>>(std::move(handler), executor);
    if (std::optional<V> now = ready()) {
      waiter->complete({}, std::move(*now));
      return;
    }
    (state.get()->*queue).push(waiter);
    if (slot.is_connected()) {
      slot.template emplace<CancelWaiter<V, State>>(state, waiter, queue);
    }
  };
  V value =
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(boost::system::error_code, V)>(
          initiate, boost::asio::use_awaitable);
  // Served, but cancelled meanwhile: `value` goes back through its destructor.
  co_await throw_if_cancelled();
  co_return value;
}

}  // namespace tamzo::runtime::detail
