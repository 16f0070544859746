#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <system_error>

#include "integrations/files/posix_file.hpp"
#include "integrations/files/saved_file.hpp"

namespace tamzo::integrations::files {
namespace {

// Numbered names "stem (1).ext" to "stem (99).ext" after the requested one.
constexpr int max_variant = 99;
constexpr std::size_t temporary_suffix_length = 6;
// Attempts at a temporary name that nobody took yet.
constexpr int temporary_name_attempts = 16;

// The folder's canonical path, when it is a directory.
std::optional<std::filesystem::path> canonical_directory(const std::filesystem::path& folder) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  struct stat status {};
  if (::stat(resolved.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

// A new, exclusively created ".tmpXXXXXX" in the folder, mode 0600.
std::optional<std::pair<posix::UniqueFd, std::string>> create_temporary(int folder) {
  for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
    auto suffix = posix::random_suffix(temporary_suffix_length);
    if (!suffix) return std::nullopt;
    std::string name = ".tmp" + *suffix;
    posix::UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd) return std::pair{std::move(fd), std::move(name)};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

enum class Move { moved, name_taken, failed };

// Gives the temporary file `target` as its name, never replacing a file that
// has it already. File systems without an exclusive rename get a hard link
// and an unlink, which refuse an existing name just the same.
Move move_without_replacing(int folder, const std::string& temporary, const std::string& target) {
  if (::renameat2(folder, temporary.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return Move::moved;
  if (errno == EEXIST) return Move::name_taken;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Move::failed;
  if (::linkat(folder, temporary.c_str(), folder, target.c_str(), 0) != 0)
    return errno == EEXIST ? Move::name_taken : Move::failed;
  ::unlinkat(folder, temporary.c_str(), 0);
  return Move::moved;
}

std::string variant_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = name.rfind('.');
  const auto stem = name.substr(0, dot);
  const auto extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  return std::string(stem) + " (" + std::to_string(n) + ")." + std::string(extension);
}

}  // namespace

std::optional<FileIdentity> file_identity(int fd) noexcept {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !posix::plain_regular_file(status.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Result<SavedFile> write_attachment(const std::filesystem::path& folder, std::string_view name, std::string_view content,
                                   const session::SessionScope& scope) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return attachment_save_failed;
  const auto canonical = canonical_directory(folder);
  if (!canonical) return attachment_save_failed;
  // Every later step names files relative to this descriptor, so that the
  // folder cannot be swapped for another between them.
  posix::UniqueFd directory(::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return attachment_save_failed;

  auto temporary = create_temporary(directory.get());
  if (!temporary) return attachment_save_failed;
  posix::UniqueFd& file = temporary->first;
  const std::string& temporary_name = temporary->second;
  const auto discard_temporary = [&] { ::unlinkat(directory.get(), temporary_name.c_str(), 0); };
  // The mode at creation was reduced by the umask; the owner needs exactly
  // read and write.
  if (::fchmod(file.get(), 0600) != 0) {
    discard_temporary();
    return attachment_save_failed;
  }
  const auto digest = posix::write_all_hashed(file.get(), content);
  if (!digest || !posix::flush_to_device(file.get())) {
    discard_temporary();
    return attachment_save_failed;
  }

  std::optional<std::string> final_name;
  for (int n = 0; n <= max_variant && !final_name; ++n) {
    std::string candidate = variant_name(name, n);
    switch (move_without_replacing(directory.get(), temporary_name, candidate)) {
      case Move::moved:
        final_name = std::move(candidate);
        break;
      case Move::name_taken:
        break;
      case Move::failed:
        discard_temporary();
        return attachment_save_failed;
    }
  }
  if (!final_name) {
    discard_temporary();
    return attachment_save_failed;
  }
  // The new name must survive a crash as well as the content did.
  posix::flush_to_device(directory.get());

  // From here on the file stays under its final name whatever happens.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return attachment_save_failed;
  const auto identity = file_identity(file.get());
  if (!identity) return attachment_save_failed;
  return SavedFile{scope.clone(), *canonical / *final_name,
                   *digest,       static_cast<std::uint64_t>(status.st_size),
                   identity->dev, identity->ino};
}

}  // namespace tamzo::integrations::files
