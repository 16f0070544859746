/*
 * Implements the attachment platform for Linux by passing the stored options to the XDG folder
 * lookups and to the viewer launcher.
 */
#include "platform/linux/xdg_attachment_platform.hpp"

#include "platform/linux/xdg_user_dirs.hpp"

namespace tamzo::platform {

XdgAttachmentPlatform::XdgAttachmentPlatform(Options options) : options_(std::move(options)) {
  // Options{} carries an empty environment, which is replaced here by the process's, so every
  // later folder lookup has one.
  if (!options_.environment) options_.environment = shell::process_environment();
}

std::optional<std::filesystem::path> XdgAttachmentPlatform::downloads_folder() const {
  return platform::downloads_folder(options_.environment);
}

std::optional<std::filesystem::path> XdgAttachmentPlatform::home_folder() const {
  return platform::home_folder(options_.environment);
}

std::filesystem::path XdgAttachmentPlatform::temporary_folder() const {
  return platform::temporary_folder(options_.environment);
}

Result<void> XdgAttachmentPlatform::open_viewer(const std::filesystem::path& path) {
  return launch_viewer(options_.viewer, path, options_.viewer_environment);
}

}  // namespace tamzo::platform
