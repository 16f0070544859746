#pragma once

// Opening a file in the user's default application on Linux: xdg-open,
// which asks the desktop (or, outside a known desktop, the MIME database and
// "mimeapps.list") which application that is.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/result.hpp"

namespace tamzo::platform {

inline constexpr const char* xdg_open_program = "/usr/bin/xdg-open";

// Starts `program` with `path` as its only argument, its standard streams on
// /dev/null, and returns once it started; a detached thread reaps it when it
// ends, whatever its status. `environment` ("NAME=value" entries) replaces
// the process's own when given. "attachment_open_failed" when it cannot be
// started.
Result<void> launch_viewer(const std::string& program, const std::filesystem::path& path,
                           const std::optional<std::vector<std::string>>& environment = std::nullopt);

}  // namespace tamzo::platform
