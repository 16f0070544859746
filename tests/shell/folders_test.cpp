/*
 * Checks that the data and configuration folders come from an injected environment rather than the
 * process's own. An absolute XDG variable wins, and an empty or relative one falls back to HOME's
 * .local/share or .config. With no absolute HOME, neither folder exists.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/folders.hpp"

namespace tamzo::shell {
namespace {

// The lambda owns a copy of the map, so the lookup outlives its argument; a name absent from the
// map reads as unset, unlike one mapped to an empty string.
Environment env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Folders, FollowTheXdgRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> data;
    std::optional<std::string> config;
  };
  const Case cases[] = {
      {"xdg_variables", {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/d/app", "/c/app"},
      {"home_defaults", {{"HOME", "/h"}}, "/h/.local/share/app", "/h/.config/app"},
      {"empty_variables_fall_back",
       {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}},
       "/h/.local/share/app",
       "/h/.config/app"},
      {"relative_variables_ignored",
       {{"XDG_DATA_HOME", "rel"}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.local/share/app",
       "/h/.config/app"},
      {"nothing_usable", {{"HOME", "relative"}}, std::nullopt, std::nullopt},
      {"nothing_set", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto data = local_data_folder("app", env_of(c.env));
    auto config = configuration_folder("app", env_of(c.env));
    // Both sides are optional strings, so a missing folder matches an expected nullopt and a found
    // one is compared by its path text.
    EXPECT_EQ(data ? std::optional(data->string()) : std::nullopt, c.data) << c.name;
    EXPECT_EQ(config ? std::optional(config->string()) : std::nullopt, c.config) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::shell
