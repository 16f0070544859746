#pragma once

// The desktop's part in saving and opening attachments: where the user's
// folders are, and the program that shows a file. A test double or another
// platform's backend can stand in for it.

#include <filesystem>
#include <optional>

#include "errors/result.hpp"

namespace tamzo::integrations::files {

class AttachmentPlatform {
 public:
  virtual ~AttachmentPlatform() = default;

  // The user's downloads folder as the desktop reports it; nothing when it
  // reports none.
  virtual std::optional<std::filesystem::path> downloads_folder() const = 0;
  // The user's home folder; nothing when unknown.
  virtual std::optional<std::filesystem::path> home_folder() const = 0;
  // The system's folder for temporary files.
  virtual std::filesystem::path temporary_folder() const = 0;
  // Starts the user's default application for the file at `path` and
  // returns once it started, without waiting for it to end; the process is
  // reaped when it does. "attachment_open_failed" when it cannot start.
  virtual Result<void> open_viewer(const std::filesystem::path& path) = 0;
};

}  // namespace tamzo::integrations::files
