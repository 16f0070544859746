#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamzo::shell {

// Reads an environment variable; nullopt when unset.
using Environment = std::function<std::optional<std::string>(std::string_view)>;

Environment process_environment();

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>. A value
// that is not an absolute path is ignored, as the XDG rules ask. Nullopt when
// neither gives an absolute folder.
std::optional<std::filesystem::path> local_data_folder(std::string_view identifier, const Environment& env);
// $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>.
std::optional<std::filesystem::path> configuration_folder(std::string_view identifier, const Environment& env);

}  // namespace tamzo::shell
