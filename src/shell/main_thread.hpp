#pragma once

#include <functional>

namespace tamzo::shell {

// The one way work reaches the toolkit from another thread: the closure is
// owned by the queue and run on the main thread's event loop, in posting
// order. Closures still queued when the loop ends are destroyed unrun.
void post_to_main(std::function<void()> work);

// True on the thread that runs the event loop (the thread that started the
// shell).
bool on_main_thread();

}  // namespace tamzo::shell
