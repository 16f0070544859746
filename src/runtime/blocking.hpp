#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tamzo::runtime {

namespace detail {

template <class R>
struct BlockingOutcome {
  std::optional<R> value;
};

template <>
struct BlockingOutcome<void> {};

}  // namespace detail

// Runs `fn` on the blocking pool `pool` and resumes the caller on its own
// executor with the result; an exception thrown by `fn` is rethrown in the
// caller. Not cancellable: the caller waits until `fn` has returned, because
// `fn` may refer to the caller's locals.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(Executor pool, F fn) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  using Outcome = detail::BlockingOutcome<R>;
  const Executor caller = co_await asio::this_coro::executor;

  auto initiate = [&](auto handler) {
    Executor home =
        asio::prefer(asio::get_associated_executor(handler, caller), asio::execution::outstanding_work.tracked);
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler), home]() mutable {
      std::exception_ptr error;
      Outcome outcome;
      try {
        if constexpr (std::is_void_v<R>) {
          std::invoke(fn);
        } else {
          outcome.value.emplace(std::invoke(fn));
        }
      } catch (...) {
        error = std::current_exception();
      }
      // The exception travels with the handler only, so that it is
      // released on the thread that rethrows it.
      asio::post(home,
                 [handler = std::move(handler), error = std::move(error), outcome = std::move(outcome)]() mutable {
                   std::move(handler)(std::move(error), std::move(outcome));
                 });
    });
  };
  Outcome outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Outcome)>(
      initiate, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*outcome.value);
  }
}

}  // namespace tamzo::runtime
