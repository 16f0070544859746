#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "json/bounded.hpp"
#include "shell/invocation.hpp"

namespace tamzo::shell {

// The prefix of an argument that names a page callback.
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// A stream of messages to one page callback: frames {"index", "message"} in
// sending order, indexes from 0, closed by {"index", "end": true}. Safe to use
// from any thread. Once the page is gone every later send fails too.
class Channel {
 public:
  Channel(std::shared_ptr<PageTarget> page, std::uint64_t callback_id)
      : state_(std::make_shared<State>(std::move(page), callback_id)) {}

  // "__CHANNEL__:<id>" with a decimal id; anything else is not a channel.
  static std::optional<Channel> from_argument(const json::OrderedJson& argument, std::shared_ptr<PageTarget> page);

  std::uint64_t callback_id() const { return state_->callback_id; }

  // False once the page or its view is gone, or after `end`; false too for a
  // message the page has no room for, which is dropped while the channel
  // stays open (the next message takes its index).
  bool send(const json::OrderedJson& message);
  bool send(const json::Json& message);
  // A message already written as compact JSON text (one value), with what
  // became of it: after `end` or once the page is gone, `gone`.
  Delivery offer_text(std::string json_text);
  bool end();

 private:
  struct State {
    State(std::shared_ptr<PageTarget> p, std::uint64_t id) : page(std::move(p)), callback_id(id) {}
    std::mutex mutex;
    std::shared_ptr<PageTarget> page;
    std::uint64_t callback_id;
    std::uint64_t next_index = 0;
    bool closed = false;
  };

  Delivery push(std::string_view body_key, std::string body_json);

  std::shared_ptr<State> state_;
};

}  // namespace tamzo::shell
