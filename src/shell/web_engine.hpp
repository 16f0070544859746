#pragma once

// Process-wide choices of the web engine, made once before any thread starts
// (they are passed to the engine's helper processes through the environment).

#include <filesystem>

namespace tamzo::shell {

// Whether `dri_folder` (normally "/dev/dri") holds a GPU render node
// ("renderD" followed by the node's number) that this process may open for
// reading and writing.
bool has_render_node(const std::filesystem::path& dri_folder);

// True when the machine has no GPU render node this process may use: OpenGL is
// then Mesa's software rasteriser. Looked up once.
bool software_rendering_only();

// Call first thing in `main`, while the process has one thread: without a
// render node OpenGL is Mesa's software rasteriser, and the engine's GPU
// painting would emulate a GPU on the CPU; it is told to paint on the CPU,
// without compositing layers. A choice already in the environment stands.
void prepare_web_engine();

}  // namespace tamzo::shell
