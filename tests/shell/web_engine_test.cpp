/*
 * Tests two web-engine start-up checks. The first is whether a folder of device nodes holds a
 * render node the process can open; that folder is rebuilt for each case under a per-process
 * temporary folder. The second is whether preparing the engine sets the software-rendering
 * environment variables. It runs each case in a child process through EXPECT_EXIT, so the
 * variables it sets never reach the test process or later cases.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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
    // Names made as symlinks to a file that does not exist, so they show up in the listing but
    // cannot be opened.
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
  // The process id in the name keeps test runs that happen at the same time from sharing one
  // folder.
  const fs::path root = fs::temp_directory_path() / ("tamzo-web-engine-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    fs::remove_all(root);
    if (!c.entries.empty()) {
      fs::create_directories(root);
      // Writing one byte is enough to create each entry as a regular file.
      for (const auto& entry : c.entries) std::ofstream(root / entry).put('\0');
      for (const auto& link : c.dangling_links) fs::create_symlink(root / "gone", root / link);
    }
    EXPECT_EQ(has_render_node(root), c.gpu) << c.name;
  }
  fs::remove_all(root);
}

// Without a GPU both the CPU painting and the absence of compositing layers
// are asked for, each unless the environment already says otherwise; with a
// GPU nothing is changed. Run in a child process, whose environment is its own.
TEST(WebEngine, PreparingAsksForCpuPaintingWithoutCompositingOnlyWithoutAGpu) {
  struct Case {
    const char* name;
    const char* cpu_before;  // nullptr: unset
    const char* compositing_before;
    const char* cpu_after_without_gpu;
    const char* compositing_after_without_gpu;
  };
  const Case cases[] = {
      {"nothing_set", nullptr, nullptr, "1", "1"},
      {"cpu_painting_refused_stands", "0", nullptr, "0", "1"},
      {"compositing_allowed_stands", nullptr, "0", "1", "0"},
      {"both_stand", "0", "0", "0", "0"},
  };
  // Read in the parent, since what each case expects depends on this machine: with a GPU,
  // preparing must leave both variables exactly as the case set them.
  const bool gpu = !software_rendering_only();
  for (const auto& c : cases) {
    const auto same = [](const char* value, const char* wanted) {
      return wanted == nullptr ? value == nullptr : value != nullptr && std::strcmp(value, wanted) == 0;
    };
    // The exit code records which check failed: 1 for CPU painting, 2 for compositing, 3 for both,
    // so ExitedWithCode(0) passes only when both match.
    EXPECT_EXIT(
        {
          for (auto [name, value] : {std::pair{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.cpu_before},
                                     std::pair{"WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing_before}}) {
            if (value == nullptr) {
              unsetenv(name);
            } else {
              setenv(name, value, 1);
            }
          }
          prepare_web_engine();
          const bool cpu =
              same(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), gpu ? c.cpu_before : c.cpu_after_without_gpu);
          const bool compositing = same(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"),
                                        gpu ? c.compositing_before : c.compositing_after_without_gpu);
          std::_Exit((cpu ? 0 : 1) + (compositing ? 0 : 2));
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace tamzo::shell
