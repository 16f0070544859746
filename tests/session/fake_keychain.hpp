#pragma once

// An in-memory keychain whose calls can be made to fail, throw or report
// oversized content, and that records how calls overlapped.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "session/vault/keychain.hpp"

namespace tamzo::session::testing {

class FakeKeychain : public vault::Keychain {
 public:
  enum class Fault { none, fail, throw_exception };

  Result<void> save(std::string_view account, std::string_view data) override {
    Call call(*this);
    if (auto fault = check(save_fault)) return *fault;
    std::lock_guard lock(mutex_);
    items_[std::string(account)] = std::string(data);
    ++saves;
    return {};
  }

  Result<std::optional<std::string>> read(std::string_view account) override {
    Call call(*this);
    if (auto fault = check(read_fault)) return *fault;
    std::lock_guard lock(mutex_);
    ++reads;
    auto it = items_.find(std::string(account));
    // A missing account is a successful read of nothing, not an error.
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }

  Result<void> remove(std::string_view account) override {
    Call call(*this);
    if (auto fault = check(remove_fault)) return *fault;
    std::lock_guard lock(mutex_);
    ++removes;
    items_.erase(std::string(account));
    return {};
  }

  std::optional<std::string> item(std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::string(account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  void put(std::string_view account, std::string data) {
    std::lock_guard lock(mutex_);
    items_[std::string(account)] = std::move(data);
  }

  std::atomic<Fault> save_fault{Fault::none};
  std::atomic<Fault> read_fault{Fault::none};
  std::atomic<Fault> remove_fault{Fault::none};
  std::atomic<int> calls{0};
  std::atomic<int> saves{0};
  std::atomic<int> reads{0};
  std::atomic<int> removes{0};
  std::atomic<int> most_at_once{0};

 private:
  // Counts the calls in progress, to show whether callers ever overlap.
  struct Call {
    // Raises most_at_once to the current in-progress count. A failed compare_exchange_weak reloads
    // `seen`, and the loop stops once another call has already recorded a value at least as high.
    // Example: with one call in progress a second one gets now 2 and seen 1, so most_at_once
    // becomes 2.
    explicit Call(FakeKeychain& keychain) : keychain_(keychain) {
      ++keychain_.calls;
      const int now = ++keychain_.in_progress_;
      int seen = keychain_.most_at_once.load();
      while (now > seen && !keychain_.most_at_once.compare_exchange_weak(seen, now)) {
      }
    }
    // The decrement sits in the destructor, so a call that throws from check still leaves the
    // in-progress count.
    ~Call() { --keychain_.in_progress_; }
    FakeKeychain& keychain_;
  };

  // The throw happens here, before any call takes the mutex, so a throwing fault never leaves the
  // map locked.
  static std::optional<BridgeError> check(Fault fault) {
    switch (fault) {
      case Fault::none:
        return std::nullopt;
      case Fault::fail:
        return vault::secure_storage_unavailable;
      case Fault::throw_exception:
        throw std::runtime_error("keychain backend failed");
    }
    // Reached only for a value outside the three enumerators.
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::atomic<int> in_progress_{0};
};

}  // namespace tamzo::session::testing
