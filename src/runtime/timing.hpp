#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace tamzo::runtime {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Suspends for `duration`; cancellable (throws operation_aborted).
inline Task<void> sleep(Duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

namespace detail {

// Runs `task` against a timer. Whichever finishes first wins and the other is
// cancelled; both have finished when this returns, so a task that lost has
// unwound (its guards and permits are released) rather than being left behind.
// Returns the task's outcome, or nullopt when the limit passed first.
template <class T>
Task<std::optional<std::pair<std::exception_ptr, std::optional<T>>>> race_timer(Duration limit, Task<T> task) {
  namespace asio = boost::asio;
  const Executor executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  auto [order, error, value, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, boxed(std::move(task)), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    co_return std::pair<std::exception_ptr, std::optional<T>>{std::move(error), std::move(value)};
  }
  if (timer_error) {
    // The timer was cancelled from outside: the caller itself is being
    // cancelled, which is not a time-out.
    throw boost::system::system_error(timer_error);
  }
  co_return std::nullopt;
}

struct Done {};

inline Task<Done> as_done(Task<void> task) {
  co_await std::move(task);
  co_return Done{};
}

}  // namespace detail

// Runs `task`, cancelling it when `limit` passes first. Returns its value, or
// nullopt on expiry. An exception of the task is rethrown.
template <class T>
Task<std::optional<T>> with_timeout(Duration limit, Task<T> task) {
  auto outcome = co_await detail::race_timer(limit, std::move(task));
  if (!outcome) {
    co_return std::nullopt;
  }
  if (outcome->first) {
    std::rethrow_exception(outcome->first);
  }
  co_return std::move(outcome->second);
}

// As above for a task without a value: true when it finished in time.
inline Task<bool> with_timeout(Duration limit, Task<void> task) {
  auto outcome = co_await detail::race_timer(limit, detail::as_done(std::move(task)));
  if (!outcome) {
    co_return false;
  }
  if (outcome->first) {
    std::rethrow_exception(outcome->first);
  }
  co_return true;
}

}  // namespace tamzo::runtime
