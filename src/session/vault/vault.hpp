#pragma once

// Everything the native side keeps for one gateway profile: the private
// profile folder, the "instance-lock" that admits one process per profile, the
// "restore-allowed" marker, and one keychain item with the remembered session.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "session/vault/keychain.hpp"
#include "session/vault/profile_file.hpp"

namespace tamzo::session::vault {

inline constexpr std::string_view lock_file_name = "instance-lock";
inline constexpr std::string_view marker_file_name = "restore-allowed";

using errors::realm_already_open;

class Vault {
 public:
  // Makes or checks the private profile folder and takes the profile's
  // instance lock without waiting. "realm_already_open" when the lock cannot be
  // taken (another process holds it), "secure_storage_unavailable" for
  // anything else, a missing keychain included.
  static Result<Vault> open(const std::filesystem::path& directory, std::string account,
                            std::shared_ptr<Keychain> keychain);

  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;

  const std::string& account() const noexcept { return account_; }
  const std::filesystem::path& directory() const noexcept { return directory_; }

  // The marker holds exactly "1": written in place and flushed to the device.
  Result<void> allow_restore() const;
  // Empties an existing marker (flushed); a missing marker stays missing.
  Result<void> prevent_restore() const;
  // True only when the marker holds exactly the one byte "1"; every failure is
  // false.
  bool restore_allowed() const;

  // Adds or replaces the keychain item. Content above max_item_bytes is
  // refused.
  Result<void> save(std::string_view data) const;
  // The keychain item's content. A missing item, content above
  // max_item_bytes and every failure are "secure_storage_unavailable".
  Result<std::string> load() const;
  // Deletes the keychain item; every failure, a missing item included, is
  // ignored.
  void clear() const;

 private:
  Vault(std::string account, std::filesystem::path directory, FileHandle lock_file, std::shared_ptr<Keychain> keychain);

  std::filesystem::path marker_path() const;

  std::string account_;
  std::filesystem::path directory_;
  FileHandle lock_file_;  // holds the exclusive advisory lock while the vault lives
  std::shared_ptr<Keychain> keychain_;
};

}  // namespace tamzo::session::vault
