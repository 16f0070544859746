#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "json/bounded.hpp"
#include "shell/window.hpp"

namespace tamzo::shell {

// One answer to the page. `value` and `failure` carry JSON text; a `refusal`
// is the shell's own plain-text message (unknown command, not granted, bad
// argument), which the page receives as a plain string.
struct Reply {
  enum class Kind { value, failure, refusal };
  Kind kind;
  std::string payload;
};

// Sends exactly one answer for an invocation, from any thread. Later answers
// are ignored; an invocation dropped without an answer is refused, so no page
// promise is ever left pending.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(const json::OrderedJson& value) { send({Reply::Kind::value, json::write(value)}); }
  void resolve(const json::Json& value) { send({Reply::Kind::value, json::write(value)}); }
  void resolve_text(std::string json_text) { send({Reply::Kind::value, std::move(json_text)}); }
  // {"code": "..."}: what a failed command hands to the page.
  void fail(const BridgeError& error) {
    send({Reply::Kind::failure, json::write(json::Json{{"code", std::string(error.code())}})});
  }
  void refuse(std::string message) { send({Reply::Kind::refusal, std::move(message)}); }

  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered.exchange(true) && sink) sink({Reply::Kind::refusal, "the command ended without an answer"});
    }
    Sink sink;
    std::atomic<bool> answered{false};
  };

  void send(Reply reply) {
    if (state_ && !state_->answered.exchange(true)) state_->sink(std::move(reply));
  }

  std::shared_ptr<State> state_;
};

// How a frame offered to the page fared.
enum class Delivery {
  queued,
  no_room,  // the page has too much waiting already: the frame is not kept
  gone,     // the document or its view is gone
};

// The document an invocation came from. Frames for the page's callbacks go
// there; once that document is replaced or its view destroyed, delivery fails.
class PageTarget {
 public:
  virtual ~PageTarget() = default;
  // Queues `frame_json` (a compact JSON object) for the page's callback `id`;
  // false when the document or its view is gone.
  virtual bool deliver(std::uint64_t callback_id, std::string frame_json) = 0;
  // The same, telling a page that is there but has no room for the frame now
  // from one that is gone. A page that never runs out of room needs only
  // `deliver`.
  virtual Delivery offer(std::uint64_t callback_id, std::string frame_json) {
    return deliver(callback_id, std::move(frame_json)) ? Delivery::queued : Delivery::gone;
  }
};

// One command call from the page, as the shell hands it to the command handler.
struct Invocation {
  std::string command;
  // The argument object, keys in the order the page wrote them. A key the
  // page wrote twice in one object holds its last value.
  json::OrderedJson args;
  std::shared_ptr<Window> window;
  std::shared_ptr<PageTarget> page;
  Responder responder;
  // Where in `args` those repeated keys stand, for the records that refuse
  // them.
  std::vector<json::Pointer> repeated_keys = {};
};

}  // namespace tamzo::shell
