#pragma once

// The keychain on Linux: the desktop's Secret Service (gnome-keyring, KWallet)
// over D-Bus through libsecret. Items live in the default collection only, and
// only while it is unlocked: nothing here may ever ask the user for a password,
// so a locked or missing collection is a failed call. Every call is bounded in
// time, whatever the bus or the service does.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "session/vault/keychain.hpp"

namespace tamzo::platform {

// Longest a single keychain call may take, connecting to the bus included.
inline constexpr std::chrono::milliseconds secret_service_call_limit = std::chrono::seconds{5};

// The schema name of our items; an item is found by it and by the attributes
// "service" and "account".
inline constexpr std::string_view secret_schema_name = "ru.tamzo.desktop";

class SecretServiceKeychain final : public session::vault::Keychain {
 public:
  explicit SecretServiceKeychain(std::chrono::milliseconds call_limit = secret_service_call_limit)
      : call_limit_(call_limit) {}

  Result<void> save(std::string_view account, std::string_view data) override;
  Result<std::optional<std::string>> read(std::string_view account) override;
  Result<void> remove(std::string_view account) override;

 private:
  std::chrono::milliseconds call_limit_;
};

}  // namespace tamzo::platform
