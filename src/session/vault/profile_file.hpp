#pragma once

// The files the vault keeps in the profile folder. Each is opened without
// following a symbolic link and, once open, must show the same device and inode
// as its path, a regular file owned by this user, and no permission for group
// or others.

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace tamzo::session::vault {

// An owned file descriptor; closed on destruction.
class FileHandle {
 public:
  FileHandle() noexcept = default;
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Why a profile file could not be opened. `error_number` is the system call's
// errno, or 0 when the file opened but failed the checks.
struct FileError {
  int error_number = 0;
  std::string message;

  bool missing() const noexcept;
};

using FileOpen = std::variant<FileHandle, FileError>;

enum class Access { read_only, read_write };
enum class Creation { never, when_missing };

// Opens a profile file (never truncating; created with mode 0600 when asked)
// and verifies it; `refusal` is the message of a file that fails the checks.
FileOpen open_profile_file(const std::filesystem::path& path, Access access, Creation creation, const char* refusal);

// The restore marker, "restore-allowed"; a marker failing the checks is the
// error "invalid restore marker".
FileOpen open_marker(const std::filesystem::path& path, Access access, Creation creation);

}  // namespace tamzo::session::vault
