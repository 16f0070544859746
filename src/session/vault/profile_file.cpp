#include "session/vault/profile_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamzo::session::vault {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() { reset(); }

void FileHandle::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileError::missing() const noexcept { return error_number == ENOENT; }

FileOpen open_profile_file(const std::filesystem::path& path, Access access, Creation creation, const char* refusal) {
  // O_NONBLOCK: a FIFO planted in place of the file must not stall the open; it
  // is refused below like any other file that is not regular.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (access == Access::read_write ? O_RDWR : O_RDONLY);
  if (creation == Creation::when_missing) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return FileError{error, std::strerror(error)};
  }
  FileHandle file(fd);

  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    const int error = errno;
    return FileError{error, std::strerror(error)};
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    const int error = errno;
    return FileError{error, std::strerror(error)};
  }
  // The path must still name the very file that was opened: a swap between
  // open and lstat shows as another device or inode.
  const bool same_file = opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  if (!S_ISREG(named.st_mode) || !S_ISREG(opened.st_mode) || !same_file || opened.st_uid != ::geteuid() ||
      (opened.st_mode & 077) != 0) {
    return FileError{0, refusal};
  }
  return file;
}

FileOpen open_marker(const std::filesystem::path& path, Access access, Creation creation) {
  return open_profile_file(path, access, creation, "invalid restore marker");
}

}  // namespace tamzo::session::vault
