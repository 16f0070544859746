/*
 * Creates the directory with mode 0700 or accepts an existing one, then checks the path itself
 * without following a link.
 */
#include "session/vault/private_directory.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tamzo::session::vault {

std::optional<IoError> create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return IoError{std::strerror(errno)};
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return IoError{std::strerror(errno)};
  }
  // A symbolic link fails here; mode 0750 fails, 0700 passes.
  if (!S_ISDIR(status.st_mode) || (status.st_mode & 077) != 0) {
    return IoError{"invalid private desktop data directory"};
  }
  return std::nullopt;
}

}  // namespace tamzo::session::vault
