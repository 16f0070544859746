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
// hands each readable one to `deliver` on that thread, in the same order. An
// argument object of megabytes then costs the main thread nothing but the
// copy of its text; `deliver` takes the call back to where it is handled.
// Calls still queued when the reader is destroyed are dropped, which refuses
// them.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::function<void(Invocation)> deliver);
  ~ArgumentReader();
  ArgumentReader(const ArgumentReader&) = delete;
  ArgumentReader& operator=(const ArgumentReader&) = delete;

  void push(CallText call);

 private:
  void run();

  std::function<void(Invocation)> deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CallText> queue_;
  bool stopping_ = false;
  // Last: starts once everything above exists.
  std::thread thread_;
};

}  // namespace tamzo::shell
