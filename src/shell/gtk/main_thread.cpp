#include "shell/main_thread.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

#include "shell/gtk/main_thread.hpp"

namespace tamzo::shell {
namespace {

// One queue drained by one idle source keeps closures in posting order, which
// channel frames rely on.
struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
};

Queue& queue() {
  // Never destroyed: worker threads may still post while the process exits.
  static Queue* instance = new Queue;
  return *instance;
}

std::thread::id main_thread_id;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue().mutex);
    batch.swap(queue().work);
    queue().scheduled = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

// Queue's mutex held.
void enqueue(std::function<void()> work) {
  queue().work.push_back(std::move(work));
  if (!queue().scheduled) {
    queue().scheduled = true;
    // Always a new source, never a direct call: a post from the main thread
    // must not run the work inside the caller.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace

void post_to_main(std::function<void()> work) {
  std::lock_guard lock(queue().mutex);
  enqueue(std::move(work));
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

namespace gtk {
void adopt_main_thread() { main_thread_id = std::this_thread::get_id(); }
}  // namespace gtk

}  // namespace tamzo::shell
