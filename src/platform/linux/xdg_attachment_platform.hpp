#pragma once

// Saving and opening attachments on a Linux desktop: the XDG user folders
// and xdg-open.

#include <optional>
#include <string>
#include <vector>

#include "integrations/files/platform.hpp"
#include "platform/linux/xdg_open_viewer.hpp"
#include "shell/folders.hpp"

namespace tamzo::platform {

class XdgAttachmentPlatform final : public integrations::files::AttachmentPlatform {
 public:
  struct Options {
    // Where folders are looked up; the process environment when empty.
    shell::Environment environment;
    std::string viewer = xdg_open_program;
    // The viewer's environment; the process's own when not given.
    std::optional<std::vector<std::string>> viewer_environment;
  };

  XdgAttachmentPlatform() : XdgAttachmentPlatform(Options{}) {}
  explicit XdgAttachmentPlatform(Options options);

  std::optional<std::filesystem::path> downloads_folder() const override;
  std::optional<std::filesystem::path> home_folder() const override;
  std::filesystem::path temporary_folder() const override;
  Result<void> open_viewer(const std::filesystem::path& path) override;

 private:
  Options options_;
};

}  // namespace tamzo::platform
