#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/web_engine.hpp"

namespace tamzo::shell {
namespace {

namespace fs = std::filesystem;

TEST(WebEngine, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // empty: no folder at all
    bool gpu;
    std::vector<std::string> dangling_links = {};
  };
  const Case cases[] = {
      {"no_dri_folder", {}, false},
      {"display_card_without_render_node", {"card0", "by-path"}, false},
      {"render_node", {"card0", "renderD128"}, true},
      {"bare_prefix_is_no_node", {"renderD"}, false},
      // A node the process cannot open is no GPU for it.
      {"render_node_that_cannot_be_opened", {"card0"}, false, {"renderD128"}},
      {"one_node_of_two_opens", {"renderD129"}, true, {"renderD128"}},
  };
  const fs::path root = fs::temp_directory_path() / ("tamzo-web-engine-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    fs::remove_all(root);
    if (!c.entries.empty()) {
      fs::create_directories(root);
      for (const auto& entry : c.entries) std::ofstream(root / entry).put('\0');
      for (const auto& link : c.dangling_links) fs::create_symlink(root / "gone", root / link);
    }
    EXPECT_EQ(has_render_node(root), c.gpu) << c.name;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tamzo::shell
