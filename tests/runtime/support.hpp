#pragma once

// Helpers shared by the run-time tests: every wait here is bounded, and waits
// for the event itself rather than for time to pass.

#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

namespace tamzo::runtime::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Long enough never to be reached by a working build, even under TSan.
inline constexpr auto kBound = std::chrono::seconds{20};

// How a task ended when it threw. Exceptions are turned into this on the
// thread that caught them: handing an exception object to another thread is
// invisible to ThreadSanitizer, whose runtime does not see the reference count
// that libstdc++ keeps on it, and shows up as a false data race.
struct Failure {
  std::optional<boost::system::error_code> code;
  std::string what;

  bool aborted() const { return code == boost::asio::error::operation_aborted; }
};

template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
using Settled = std::variant<Value<T>, Failure>;

template <class T>
Task<Settled<T>> settle(Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      co_return Settled<T>(std::in_place_index<0>);
    } else {
      co_return Settled<T>(std::in_place_index<0>, co_await std::move(task));
    }
  } catch (const boost::system::system_error& error) {
    co_return Failure{error.code(), error.what()};
  } catch (const std::exception& error) {
    co_return Failure{std::nullopt, error.what()};
  }
}

template <class V>
bool aborted(const std::variant<V, Failure>& settled) {
  return settled.index() == 1 && std::get<1>(settled).aborted();
}

// Runs `task` on a fresh strand of `rt` and returns its result; an exception
// of the task is thrown again here as a system_error (same code) or a
// runtime_error (same message). Throws when the task does not finish within
// the bound.
template <class T>
Value<T> finish(Runtime& rt, Task<T> task, Duration bound = kBound) {
  auto outcome = rt.block_on(with_timeout(bound, settle(std::move(task))));
  if (!outcome) {
    throw std::runtime_error("task did not finish within the bound");
  }
  if (outcome->index() == 1) {
    const Failure& failure = std::get<1>(*outcome);
    if (failure.code) {
      throw boost::system::system_error(*failure.code);
    }
    throw std::runtime_error(failure.what);
  }
  return std::move(std::get<0>(*outcome));
}

// Starts `task` on a fresh strand of `rt`; its outcome arrives settled.
template <class T>
std::future<Settled<T>> start(Runtime& rt, Task<T> task) {
  return asio::co_spawn(rt.executor(), settle(std::move(task)), asio::use_future);
}

// The value of a settled task; a failure is thrown again on this thread.
template <class V>
V take(std::future<std::variant<V, Failure>>& future) {
  std::variant<V, Failure> settled = future.get();
  if (settled.index() == 1) {
    throw std::runtime_error("task failed: " + std::get<1>(settled).what);
  }
  return std::move(std::get<0>(settled));
}

// Waits until `condition` holds, for a state that offers no event to wait on
// (the length of a queue). Gives up after the bound.
inline bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

template <class T>
bool ready_within(std::future<T>& future, std::chrono::steady_clock::duration bound = kBound) {
  return future.wait_for(bound) == std::future_status::ready;
}

// A task started on its own strand that the test can cancel through its
// cancellation slot; the signal is emitted on that strand, as Asio requires.
template <class T>
struct Cancellable {
  Executor strand;
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
  std::future<Settled<T>> result;

  Cancellable(Runtime& rt, Task<T> task) : strand(rt.executor()) {
    result =
        asio::co_spawn(strand, settle(std::move(task)), asio::bind_cancellation_slot(signal->slot(), asio::use_future));
  }

  // Emits the cancellation from the strand, and returns once it was emitted.
  void cancel() {
    std::promise<void> emitted;
    asio::post(strand, [this, &emitted] {
      signal->emit(asio::cancellation_type::terminal);
      emitted.set_value();
    });
    auto done = emitted.get_future();
    if (!ready_within(done)) {
      throw std::runtime_error("cancellation was not emitted within the bound");
    }
  }

  // Holds the strand busy while `outside` runs on this thread, so whatever
  // `outside` hands to the task is queued behind; then emits the
  // cancellation before the task can resume.
  void cancel_after(const std::function<void()>& outside) {
    std::promise<void> entered;
    std::promise<void> go;
    std::promise<void> emitted;
    auto go_future = go.get_future();
    asio::post(strand, [&] {
      entered.set_value();
      go_future.wait();
      signal->emit(asio::cancellation_type::terminal);
      emitted.set_value();
    });
    auto entered_future = entered.get_future();
    if (!ready_within(entered_future)) {
      throw std::runtime_error("strand did not run within the bound");
    }
    outside();
    go.set_value();
    auto emitted_future = emitted.get_future();
    if (!ready_within(emitted_future)) {
      throw std::runtime_error("cancellation was not emitted within the bound");
    }
  }
};

}  // namespace tamzo::runtime::testing
