#pragma once

// An executor that runs a hook on its thread before each job it is given:
// lets a test act at the exact moment blocking work starts (sign out while a
// file is being written), without sleeping and without racing that work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/query.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace tamzo::integrations::testing {

class HookedExecutor {
 public:
  HookedExecutor(boost::asio::any_io_executor inner, std::shared_ptr<std::function<void()>> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return boost::asio::query(inner_, boost::asio::execution::context);
  }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  HookedExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F f) const {
    inner_.execute([f = std::move(f), hook = hook_]() mutable {
      if (*hook) std::exchange(*hook, nullptr)();
      std::move(f)();
    });
  }

  friend bool operator==(const HookedExecutor& a, const HookedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.hook_ == b.hook_;
  }
  friend bool operator!=(const HookedExecutor& a, const HookedExecutor& b) noexcept { return !(a == b); }

 private:
  boost::asio::any_io_executor inner_;
  // Run once, by the first job.
  std::shared_ptr<std::function<void()>> hook_;
};

}  // namespace tamzo::integrations::testing
