#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tamzo::runtime {

// Which of several events wins when more than one is ready at once.
enum class Preference {
  in_order,  // the one listed first
  random,    // a fair draw, so that a busy event cannot starve the others
};

namespace detail {

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The optional gives co_spawn a default value, which Variant may lack.
template <std::size_t I, class Variant, class T>
Task<std::optional<Variant>> tag_branch(Task<T> task) {
  // Co_spawn would start the branch inline; starting it from the queue
  // instead lets a branch that finished earlier cancel this one before it
  // takes anything.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return Variant(std::in_place_index<I>);
  } else {
    co_return Variant(std::in_place_index<I>, co_await std::move(task));
  }
}

template <class Variant, class... T, std::size_t... I>
std::vector<Task<std::optional<Variant>>> tag_branches(std::index_sequence<I...>, Task<T>... tasks) {
  std::vector<Task<std::optional<Variant>>> branches;
  branches.reserve(sizeof...(T));
  (branches.push_back(tag_branch<I, Variant>(std::move(tasks))), ...);
  return branches;
}

inline std::minstd_rand& select_random_engine() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return engine;
}

}  // namespace detail

// Waits for the first of `tasks` to finish and returns its result, tagged by
// its position; the others are cancelled and have unwound when this returns
// (a lock or permit one of them had already obtained is released). The first
// to finish rethrows its exception here.
//
// The branches start one after the other on the caller's executor, in list
// order or shuffled. On a strand (every executor the Runtime hands out) a
// branch that is ready at once therefore wins over the later ones, and those
// are cancelled before they take anything; a loser that was already handed a
// value drops it, which gives it back (guards, permits and wake-ups are passed
// on, a one-shot value stays in its channel).
template <class... T>
Task<std::variant<detail::SelectValue<T>...>> select(Preference preference, Task<T>... tasks) {
  namespace asio = boost::asio;
  using Variant = std::variant<detail::SelectValue<T>...>;
  const Executor executor = co_await asio::this_coro::executor;

  std::vector<Task<std::optional<Variant>>> branches =
      detail::tag_branches<Variant>(std::index_sequence_for<T...>{}, std::move(tasks)...);
  if (preference == Preference::random) {
    std::shuffle(branches.begin(), branches.end(), detail::select_random_engine());
  }
  using Operation = decltype(asio::co_spawn(executor, std::move(branches.front()), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(branches.size());
  for (Task<std::optional<Variant>>& branch : branches) {
    operations.push_back(asio::co_spawn(executor, std::move(branch), asio::deferred));
  }
  auto [order, errors, values] = co_await asio::experimental::make_parallel_group(std::move(operations))
                                     .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::size_t first = order.front();
  if (errors[first]) {
    std::rethrow_exception(errors[first]);
  }
  co_return std::move(*values[first]);
}

}  // namespace tamzo::runtime
