#pragma once

// Small POSIX helpers of the attachment files: an owned descriptor, full
// writes and reads, digests and random name suffixes.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "integrations/files/saved_file.hpp"

namespace tamzo::integrations::files::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now; false when close reported an error.
  bool reset() noexcept;

 private:
  int fd_ = -1;
};

// Retries short writes and interruptions; false on any error.
bool write_all(int fd, std::string_view bytes) noexcept;

// Reads until end of file or until `limit` bytes; nothing on a read error.
std::optional<std::string> read_up_to(int fd, std::size_t limit);

// Flushes the file's data and metadata to the storage device.
bool flush_to_device(int fd) noexcept;

std::optional<Digest> sha256(std::string_view bytes) noexcept;

// Writes all of `bytes` like `write_all` and answers their SHA-256, taken
// piece by piece right after each piece is written, while it is still in the
// processor's cache. Nothing on a write or digest error.
std::optional<Digest> write_all_hashed(int fd, std::string_view bytes) noexcept;

// `length` random ASCII letters and digits from the system's entropy source.
std::optional<std::string> random_suffix(std::size_t length);

// A regular file with none of the execute bits 0100, 0010, 0001.
constexpr bool plain_regular_file(mode_t mode) noexcept {
  return S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

}  // namespace tamzo::integrations::files::posix
