#include "shell/web_engine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tamzo::shell {
namespace {

// Read by WebKitGTK's web process when it starts.
constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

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
  // Emulated GPU painting costs the web process about 35 MiB more than CPU
  // painting for the sign-in card alone (shaders compiled by LLVM, textures in
  // ordinary memory), and its paints are slower.
  if (std::getenv(cpu_painting_variable) != nullptr) return;
  if (software_rendering_only()) setenv(cpu_painting_variable, "1", 0);
}

}  // namespace tamzo::shell
