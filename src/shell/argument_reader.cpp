/*
 * Parses command argument text into invocations on the calling thread or one worker thread;
 * CallIntake chooses which and keeps arrival order.
 */
#include "shell/argument_reader.hpp"

#include <utility>
#include <vector>

#include "json/bounded.hpp"

namespace tamzo::shell {

std::optional<Invocation> read_call(CallText call) {
  std::string error;
  std::vector<json::Pointer> repeated;
  auto args = json::parse<json::OrderedJson>(call.args, {.repeated_keys = &repeated}, &error);
  if (!args) {
    call.responder.refuse("invalid arguments for command " + call.command + ": " + error);
    return std::nullopt;
  }
  return Invocation{std::move(call.command), std::move(*args),          std::move(call.window),
                    std::move(call.page),    std::move(call.responder), std::move(repeated)};
}

ArgumentReader::ArgumentReader(std::function<void(std::optional<Invocation>)> deliver)
    : deliver_(std::move(deliver)), thread_([this] { run(); }) {}

ArgumentReader::~ArgumentReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ArgumentReader::push(CallText call) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(call));
  }
  wake_.notify_one();
}

void ArgumentReader::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    // stopping_ is tested before the queue, so calls still queued at destruction are dropped
    // unread.
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    CallText call = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while parsing and delivering, so push never waits for a large text.
    lock.unlock();
    deliver_(read_call(std::move(call)));
    lock.lock();
  }
}

CallIntake::CallIntake(std::function<void(std::function<void()>)> post_back, std::function<void(Invocation)> handle)
    : post_back_(std::move(post_back)), handle_(std::move(handle)), reader_([this](std::optional<Invocation> read) {
        // Unreadable calls arrive as nothing, already refused, yet still pass back here so
        // with_reader_ counts them down.
        post_back_([this, read = std::move(read)]() mutable {
          --with_reader_;
          if (read) handle_(std::move(*read));
        });
      }) {}

void CallIntake::take(CallText call) {
  // A small call is read at once only when none is with the reader, so it never overtakes a large
  // call queued earlier.
  if (with_reader_ == 0 && call.args.size() <= read_here_limit) {
    if (auto invocation = read_call(std::move(call))) handle_(std::move(*invocation));
    return;
  }
  ++with_reader_;
  reader_.push(std::move(call));
}

}  // namespace tamzo::shell
