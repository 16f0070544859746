#include "shell/argument_reader.hpp"

#include <utility>

#include "json/bounded.hpp"

namespace tamzo::shell {

std::optional<Invocation> read_call(CallText call) {
  std::string error;
  auto args = json::parse<json::OrderedJson>(call.args, {}, &error);
  if (!args) {
    call.responder.refuse("invalid arguments for command " + call.command + ": " + error);
    return std::nullopt;
  }
  return Invocation{std::move(call.command), std::move(*args), std::move(call.window), std::move(call.page),
                    std::move(call.responder)};
}

ArgumentReader::ArgumentReader(std::function<void(Invocation)> deliver)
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
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    CallText call = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (auto invocation = read_call(std::move(call))) deliver_(std::move(*invocation));
    lock.lock();
  }
}

}  // namespace tamzo::shell
