#include "session/vault/keychain.hpp"

namespace tamzo::session::vault::detail {

KeychainAccess& keychain_access() noexcept {
  // Made on first use and never destroyed, so a keychain call from a thread
  // that outlives static destruction still finds it.
  static KeychainAccess* const access = new KeychainAccess;
  return *access;
}

}  // namespace tamzo::session::vault::detail
