#pragma once

// The system keychain, behind a small interface so that a test can stand in
// for it, and the discipline every keychain call of the process goes through.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/codes.hpp"
#include "errors/result.hpp"

namespace tamzo::session::vault {

// The item's service attribute: the application identifier + ".session.v1".
inline constexpr std::string_view keychain_service = "ru.tamzo.desktop.session.v1";

// Largest item content the native side writes or accepts back.
inline constexpr std::size_t max_item_bytes = 32'768;

using errors::secure_storage_unavailable;

// One generic-password item per account, under `keychain_service`. No call may
// ever ask the user anything: a keychain that would need approval fails. Every
// failure is "secure_storage_unavailable".
class Keychain {
 public:
  virtual ~Keychain() = default;

  // Adds the item, or replaces the content of the existing one.
  virtual Result<void> save(std::string_view account, std::string_view data) = 0;
  // The item's content, or nothing when there is no item.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  // Deletes the item; a missing item is no failure.
  virtual Result<void> remove(std::string_view account) = 0;
};

namespace detail {

struct KeychainAccess {
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex; never reset
};

KeychainAccess& keychain_access() noexcept;

}  // namespace detail

// Runs one keychain call under the process-wide keychain lock. The lock only
// orders keychain calls; nothing else is ever taken while it is held. A call
// that throws poisons the lock for the rest of the process: that call and every
// later one fail with "secure_storage_unavailable" and no keychain function
// runs again. `call` returns Result<T>.
template <class Call>
auto keychain(Call&& call) -> std::invoke_result_t<Call&> {
  auto& access = detail::keychain_access();
  std::lock_guard guard(access.mutex);
  if (access.poisoned) return secure_storage_unavailable;
  try {
    return std::invoke(call);
  } catch (...) {
    access.poisoned = true;
    return secure_storage_unavailable;
  }
}

}  // namespace tamzo::session::vault
