#pragma once

// The desktop's well-known user folders on Linux: the XDG user directories
// ("user-dirs.dirs", written by xdg-user-dirs-update), the home folder and
// the temporary folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/folders.hpp"

namespace tamzo::platform {

// The folder that `text`, the content of a "user-dirs.dirs" file, gives for
// `variable` (such as "XDG_DOWNLOAD_DIR"): a quoted absolute path or one
// starting "$HOME", with backslash escapes. The last line naming the
// variable wins. Nothing when no usable line names it.
std::optional<std::filesystem::path> read_user_dir(std::string_view text, std::string_view variable,
                                                   const std::filesystem::path& home);

// $HOME when it is an absolute path, else the home folder of the user's
// account entry.
std::optional<std::filesystem::path> home_folder(const shell::Environment& env);

// The downloads folder: from "user-dirs.dirs" in $XDG_CONFIG_HOME (else
// ~/.config), else from the environment variable XDG_DOWNLOAD_DIR when it is
// an absolute path, as xdg-user-dir reads them; nothing otherwise.
std::optional<std::filesystem::path> downloads_folder(const shell::Environment& env);

// $TMPDIR when it is an absolute path, else "/tmp".
std::filesystem::path temporary_folder(const shell::Environment& env);

}  // namespace tamzo::platform
