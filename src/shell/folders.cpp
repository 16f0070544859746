/*
 * Works out the per-application data and configuration folders from the XDG variables, falling
 * back to HOME. Variables are read through an Environment function; process_environment supplies
 * one backed by getenv.
 */
#include "shell/folders.hpp"

#include <cstdlib>

namespace tamzo::shell {
namespace {

std::optional<std::filesystem::path> xdg_folder(std::string_view variable, std::string_view home_relative,
                                                std::string_view identifier, const Environment& env) {
  // An unset, empty or relative value falls through to HOME: with XDG_DATA_HOME=data and HOME=/h,
  // the data folder is /h/.local/share/<identifier>.
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value) / identifier;
  }
  if (auto home = env("HOME"); home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / home_relative / identifier;
  }
  return std::nullopt;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The name is copied to get the terminating null that getenv needs, and the value is copied at
    // once, so later changes to the environment do not reach it.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> local_data_folder(std::string_view identifier, const Environment& env) {
  return xdg_folder("XDG_DATA_HOME", ".local/share", identifier, env);
}

std::optional<std::filesystem::path> configuration_folder(std::string_view identifier, const Environment& env) {
  return xdg_folder("XDG_CONFIG_HOME", ".config", identifier, env);
}

}  // namespace tamzo::shell
