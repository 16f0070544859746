#pragma once

// Process-wide choices of the web engine, made once before any thread starts
// (they are passed to the engine's helper processes through the environment).

#include <filesystem>

namespace tamzo::shell {

// Whether `dri_folder` (normally "/dev/dri") holds a GPU render node
// ("renderD" followed by the node's number).
bool has_render_node(const std::filesystem::path& dri_folder);

// True when the machine has no GPU render node ("/dev/dri/renderD*"): OpenGL
// is then Mesa's software rasteriser, and the engine's GPU painting and its
// GL compositing would only emulate a GPU on the CPU. Looked up once.
bool software_rendering_only();

// Call first thing in `main`, while the process has one thread: on a machine
// without a GPU the engine is told to paint on the CPU. A choice already in
// the environment stands.
void prepare_web_engine();

}  // namespace tamzo::shell
