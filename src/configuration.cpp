/*
 * Finds the trusted gateway origin. `gateway_origin` lstat's the origin file in `folder`. If the
 * file is absent, it parses the override bytes after a UTF-8 check, or the default when there is
 * no override. If the file exists, `read_origin_file` checks the ownership and modes of the file
 * and folder, opens it without following links, and compares fstat with the earlier lstat. It then
 * reads at most one byte past the size limit, drops one line ending, and parses. Every refusal is
 * `errors::gateway_configuration_invalid`.
 */
#include "configuration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors/codes.hpp"
#include "url/percent.hpp"

namespace tamzo::configuration {
namespace {

// Any group or other permission on the file refuses it: 0600 passes, while 0644 & 077 = 044 fails.
constexpr mode_t group_or_other_bits = 077;
// The folder may be 0755 (0755 & 022 = 0) but not 0775 or 0757.
constexpr mode_t group_or_other_write = 022;

// Closes the descriptor on every return path of `read_origin_file`. Copies are deleted so that one
// descriptor is never closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<TrustedOrigin> parse(std::string_view text) {
  auto origin = origin::parse_origin(text);
  if (!origin) return errors::gateway_configuration_invalid;
  return std::move(*origin);
}

// Reads up to `limit` bytes; nullopt on a read error.
std::optional<std::string> read_at_most(int fd, std::size_t limit) {
  // The buffer is sized once to `limit` and trimmed to the bytes actually read. A read interrupted
  // by a signal is retried, and a zero-byte read ends the loop early.
  std::string content(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    ssize_t got = ::read(fd, content.data() + filled, limit - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

Result<TrustedOrigin> read_origin_file(const std::filesystem::path& folder, const std::filesystem::path& candidate,
                                       const struct stat& file) {
  struct stat directory {};
  // lstat does not follow a link, so a folder that is a symlink shows the link's mode and fails
  // the S_ISDIR check below.
  if (::lstat(folder.c_str(), &directory) != 0) return errors::gateway_configuration_invalid;
  // The file must be a regular file within the size limit, owned by the folder's owner, and carry
  // no group or other bits.
  if (file.st_size < 0 || static_cast<std::size_t>(file.st_size) > max_gateway_origin_file_size ||
      file.st_uid != directory.st_uid || !S_ISREG(file.st_mode) || (file.st_mode & group_or_other_bits) != 0) {
    return errors::gateway_configuration_invalid;
  }
  if (!S_ISDIR(directory.st_mode) || (directory.st_mode & group_or_other_write) != 0) {
    return errors::gateway_configuration_invalid;
  }
  // O_NONBLOCK: should a FIFO take the file's place after the checks above,
  // the open must not hang; the fstat below then refuses it.
  FileDescriptor fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errors::gateway_configuration_invalid;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return errors::gateway_configuration_invalid;
  // Matching device and inode against the earlier lstat ensures the descriptor refers to the file
  // that passed the checks, not one put in its place afterwards.
  if (opened.st_dev != file.st_dev || opened.st_ino != file.st_ino || opened.st_uid != file.st_uid ||
      !S_ISREG(opened.st_mode) || (opened.st_mode & group_or_other_bits) != 0) {
    return errors::gateway_configuration_invalid;
  }
  // Reading `limit + 1` bytes reveals a file that grew past the limit after the stat: a full read
  // exceeds the limit and is refused.
  auto content = read_at_most(fd.get(), max_gateway_origin_file_size + 1);
  if (!content || content->size() > max_gateway_origin_file_size) return errors::gateway_configuration_invalid;
  if (!url::is_valid_utf8(*content)) return errors::gateway_configuration_invalid;
  std::string_view text = *content;
  // Only one trailing CRLF or LF is removed; any other white space stays in the text given to the
  // parser.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  return parse(text);
}

}  // namespace

Result<TrustedOrigin> gateway_origin(const std::filesystem::path& folder, std::optional<std::string> override_bytes) {
  const std::filesystem::path candidate = folder / gateway_origin_file;
  struct stat file {};
  if (::lstat(candidate.c_str(), &file) != 0) {
    // Only a missing file falls back to the override or default. Any other lstat failure, such as
    // a denied permission, refuses.
    if (errno != ENOENT) return errors::gateway_configuration_invalid;
    if (!override_bytes) return parse(default_gateway_origin);
    if (!url::is_valid_utf8(*override_bytes)) return errors::gateway_configuration_invalid;
    return parse(*override_bytes);
  }
  // The file exists: whatever its fate, the override is not consulted.
  return read_origin_file(folder, candidate, file);
}

}  // namespace tamzo::configuration
