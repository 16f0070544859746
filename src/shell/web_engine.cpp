#include "shell/web_engine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tamzo::shell {
namespace {

// Read by WebKitGTK's web process when it starts.
constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Read by WebKitGTK in this process and in the web process.
constexpr const char* no_compositing_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";

}  // namespace

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only a node this process may open for reading and writing.
    if (name.size() > 7 && name.starts_with("renderD") && access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool software_rendering_only() {
  static const bool software = !has_render_node("/dev/dri");
  return software;
}

void prepare_web_engine() {
  if (!software_rendering_only()) return;
  // Emulated GPU painting costs the web process about 35 MiB more than CPU
  // painting for the sign-in card alone (shaders compiled by LLVM, textures in
  // ordinary memory), and its paints are slower.
  setenv(cpu_painting_variable, "1", 0);
  // The web views paint straight into their windows then (see the window's
  // acceleration policy). Said process-wide, it also spares both processes
  // the engine's OpenGL probe at start-up, which loads Mesa's software
  // rasteriser and LLVM only to find a GPU that is not there.
  setenv(no_compositing_variable, "1", 0);
}

}  // namespace tamzo::shell
