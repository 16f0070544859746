#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamzo::session::vault {

// An operating-system failure, described by its text only.
struct IoError {
  std::string message;
};

// Makes `path` (not its parents) with mode 0700, or accepts it when it already
// exists as a real directory with no permission for group or others. An existing
// directory is never changed or repaired.
std::optional<IoError> create_private_directory(const std::filesystem::path& path);

}  // namespace tamzo::session::vault
