/*
 * Ties one profile folder to one process and keeps its restore marker and keychain item. open
 * makes the private folder, opens or creates the instance lock file through the profile-file
 * checks and takes a non-blocking exclusive flock on it, whose descriptor the Vault then owns. The
 * marker methods reopen and verify the marker file on every call, and the keychain methods run
 * through the process-wide keychain lock.
 */
#include "session/vault/vault.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "session/vault/private_directory.hpp"

namespace tamzo::session::vault {
namespace {

// Retries when a signal interrupts fsync; any other failure returns false.
bool flush_to_device(int fd) noexcept {
  int status;
  do {
    status = ::fsync(fd);
  } while (status != 0 && errno == EINTR);
  return status == 0;
}

bool set_length(int fd, off_t length) noexcept {
  int status;
  do {
    status = ::ftruncate(fd, length);
  } while (status != 0 && errno == EINTR);
  return status == 0;
}

// Reads up to one byte: 1 when a byte was read, 0 at end of file, -1 on error.
int read_byte(int fd, char& byte) noexcept {
  ssize_t count;
  do {
    count = ::read(fd, &byte, 1);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? -1 : static_cast<int>(count);
}

}  // namespace

Vault::Vault(std::string account, std::filesystem::path directory, FileHandle lock_file,
             std::shared_ptr<Keychain> keychain)
    : account_(std::move(account)),
      directory_(std::move(directory)),
      lock_file_(std::move(lock_file)),
      keychain_(std::move(keychain)) {}

Result<Vault> Vault::open(const std::filesystem::path& directory, std::string account,
                          std::shared_ptr<Keychain> keychain) {
  if (!keychain) return secure_storage_unavailable;
  if (create_private_directory(directory)) return secure_storage_unavailable;

  auto opened = open_profile_file(directory / lock_file_name, Access::read_write, Creation::when_missing,
                                  "invalid instance lock");
  auto* lock_file = std::get_if<FileHandle>(&opened);
  if (!lock_file) return secure_storage_unavailable;

  // flock is retried only on EINTR; LOCK_NB makes a lock held elsewhere fail at once with
  // EWOULDBLOCK instead of waiting.
  int status;
  do {
    status = ::flock(lock_file->get(), LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  // Whether another process holds it or locking is impossible here, this
  // process cannot own the profile.
  if (status != 0) return realm_already_open;

  // The handle moves into the Vault, so the lock stays held until the Vault is destroyed.
  return Vault(std::move(account), directory, std::move(*lock_file), std::move(keychain));
}

std::filesystem::path Vault::marker_path() const { return directory_ / marker_file_name; }

Result<void> Vault::allow_restore() const {
  auto opened = open_marker(marker_path(), Access::read_write, Creation::when_missing);
  auto* marker = std::get_if<FileHandle>(&opened);
  if (!marker) return secure_storage_unavailable;
  // Cutting to one byte first drops any longer content, so old text "10" becomes "1" once the byte
  // at offset 0 is written.
  if (!set_length(marker->get(), 1)) return secure_storage_unavailable;
  ssize_t written;
  do {
    written = ::pwrite(marker->get(), "1", 1, 0);
  } while (written < 0 && errno == EINTR);
  if (written != 1) return secure_storage_unavailable;
  if (!flush_to_device(marker->get())) return secure_storage_unavailable;
  return {};
}

Result<void> Vault::prevent_restore() const {
  auto opened = open_marker(marker_path(), Access::read_write, Creation::never);
  if (auto* error = std::get_if<FileError>(&opened)) {
    if (error->missing()) return {};
    return secure_storage_unavailable;
  }
  const int fd = std::get<FileHandle>(opened).get();
  // An empty marker makes restore_allowed's first read hit end of file, so restore is off.
  if (!set_length(fd, 0) || !flush_to_device(fd)) return secure_storage_unavailable;
  return {};
}

bool Vault::restore_allowed() const {
  auto opened = open_marker(marker_path(), Access::read_only, Creation::never);
  auto* marker = std::get_if<FileHandle>(&opened);
  if (!marker) return false;
  char byte = 0;
  // Example: "1" passes both reads; "11" fails the end-of-file read; an empty file fails the
  // first.
  if (read_byte(marker->get(), byte) != 1 || byte != '1') return false;
  return read_byte(marker->get(), byte) == 0;
}

Result<void> Vault::save(std::string_view data) const {
  // The size is checked before the keychain lock is taken, so an oversized item never reaches the
  // keychain.
  if (data.size() > max_item_bytes || !keychain_) return secure_storage_unavailable;
  return keychain([&] { return keychain_->save(account_, data); });
}

Result<std::string> Vault::load() const {
  if (!keychain_) return secure_storage_unavailable;
  auto content = keychain([&] { return keychain_->read(account_); });
  if (!content) return content.error();
  // read reports a missing item as success with no value; here it becomes a failure.
  if (!content->has_value() || (*content)->size() > max_item_bytes) {
    return secure_storage_unavailable;
  }
  return std::move(**content);
}

void Vault::clear() const {
  if (!keychain_) return;
  (void)keychain([&] { return keychain_->remove(account_); });
}

}  // namespace tamzo::session::vault
