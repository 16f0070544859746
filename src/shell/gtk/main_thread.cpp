#include "shell/main_thread.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>

#include "shell/gtk/main_thread.hpp"

namespace tamzo::shell {
namespace {

// Texts joined for one run on the main thread.
struct Joined {
  TextKey key;
  char separator;
  std::string text;
};

// One queue drained by one idle source keeps closures in posting order, which
// channel frames rely on.
struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  // The joined texts queued last, while nothing was queued after them and the
  // queue has not been drained since: the next text of the same key joins it.
  std::shared_ptr<Joined> open;
  bool scheduled = false;
};

Queue& queue() {
  // Never destroyed: worker threads may still post while the process exits.
  static Queue* instance = new Queue;
  return *instance;
}

std::thread::id main_thread_id;

// A joined text grows to about this size at most; the next text starts
// another. A burst then reaches the page as scripts of bounded size, and no
// text is copied again and again as one huge string grows.
constexpr std::size_t joined_bytes = 262'144;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue().mutex);
    batch.swap(queue().work);
    queue().open.reset();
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
  queue().open.reset();
  enqueue(std::move(work));
}

void post_text_to_main(TextKey key, std::string text, char separator,
                       std::function<void(const std::string&)> run) {
  std::lock_guard lock(queue().mutex);
  auto& open = queue().open;
  if (open && open->key == key && open->separator == separator && open->text.size() + text.size() < joined_bytes) {
    if (open->text.capacity() < joined_bytes) open->text.reserve(joined_bytes);
    open->text += separator;
    open->text += text;
    return;
  }
  open = std::make_shared<Joined>(Joined{key, separator, std::move(text)});
  // The closure reads the text only once it runs, after the drain that took
  // it closed it under the mutex: nothing appends to it any more.
  enqueue([joined = open, run = std::move(run)] { run(joined->text); });
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

namespace gtk {
void adopt_main_thread() { main_thread_id = std::this_thread::get_id(); }
}  // namespace gtk

}  // namespace tamzo::shell
