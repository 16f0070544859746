#pragma once

namespace tamzo::shell::gtk {

// Records the calling thread as the one that runs the event loop.
void adopt_main_thread();

}  // namespace tamzo::shell::gtk
