#pragma once

// Reading the argument text of command calls, away from the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/invocation.hpp"
#include "shell/window.hpp"

namespace tamzo::shell {

// A command call as the page sent it, its argument object still JSON text.
struct CallText {
  std::string command;
  std::string args;
  std::shared_ptr<Window> window;
  std::shared_ptr<PageTarget> page;
  Responder responder;
};

// The call with its arguments read: one JSON value, objects keeping the
// page's key order, nesting capped. A text that does not read is refused
// with the shell's plain-text message naming the command, and gives nothing.
std::optional<Invocation> read_call(CallText call);

// Reads calls on a thread of its own, one at a time in order of arrival, and
// hands each to `deliver` on that thread, in the same order: the call when it
// was readable, nothing when it was refused. An argument object of megabytes
// then costs the main thread nothing but the copy of its text; `deliver` takes
// the call back to where it is handled. Calls still queued when the reader is
// destroyed are dropped, which refuses them.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::function<void(std::optional<Invocation>)> deliver);
  ~ArgumentReader();
  ArgumentReader(const ArgumentReader&) = delete;
  ArgumentReader& operator=(const ArgumentReader&) = delete;

  void push(CallText call);

 private:
  void run();

  std::function<void(std::optional<Invocation>)> deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CallText> queue_;
  bool stopping_ = false;
  // Last: starts once everything above exists.
  std::thread thread_;
};

// Where the handling thread (the main thread) takes its calls. A small
// argument text is read at once on that thread when no earlier call is still
// with the reader: reading a few kilobytes takes microseconds, while the way
// through the reader costs two thread wake-ups on every call. A larger text,
// and any call behind one still with the reader, goes through the reader, so
// calls reach `handle` in their order of arrival either way.
class CallIntake {
 public:
  // Largest argument text read on the handling thread.
  static constexpr std::size_t read_here_limit = 4'096;

  // `post_back` runs a closure later on the handling thread, in posting order.
  CallIntake(std::function<void(std::function<void()>)> post_back, std::function<void(Invocation)> handle);

  // On the handling thread only.
  void take(CallText call);

 private:
  std::function<void(std::function<void()>)> post_back_;
  std::function<void(Invocation)> handle_;
  // Calls given to the reader whose turn on the handling thread has not come
  // yet. Touched on the handling thread only.
  std::size_t with_reader_ = 0;
  // Last: its thread may call back into the members above.
  ArgumentReader reader_;
};

}  // namespace tamzo::shell
