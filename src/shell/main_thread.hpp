#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tamzo::shell {

// The one way work reaches the toolkit from another thread: the closure is
// owned by the queue and run on the main thread's event loop, in posting
// order. Closures still queued when the loop ends are destroyed unrun.
void post_to_main(std::function<void()> work);

// Who texts posted with `post_text_to_main` are for: an object and a part of
// it (a window's view, and the document it shows).
struct TextKey {
  const void* owner = nullptr;
  std::uint64_t part = 0;
  bool operator==(const TextKey&) const = default;
};

// As `post_to_main` for `run(text)`, except that texts posted under the same
// key one right after another, with no other work posted between them, are
// joined with `separator` and handed to the `run` of the first of them in one
// call. Work posted before or after them keeps its place in the order.
void post_text_to_main(TextKey key, std::string text, char separator,
                       std::function<void(const std::string&)> run);

// True on the thread that runs the event loop (the thread that started the
// shell).
bool on_main_thread();

}  // namespace tamzo::shell
