#include "shell/channel.hpp"

#include <charconv>
#include <string>

namespace tamzo::shell {

std::optional<Channel> Channel::from_argument(const json::OrderedJson& argument, std::shared_ptr<PageTarget> page) {
  if (!argument.is_string() || !page) return std::nullopt;
  const auto& text = argument.get_ref<const std::string&>();
  if (!text.starts_with(channel_prefix)) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(channel_prefix.size());
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return Channel(std::move(page), id);
}

bool Channel::send(const json::OrderedJson& message) {
  return push("message", json::write(message)) == Delivery::queued;
}

bool Channel::send(const json::Json& message) { return push("message", json::write(message)) == Delivery::queued; }

Delivery Channel::offer_text(std::string json_text) { return push("message", std::move(json_text)); }

bool Channel::end() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  state_->closed = true;
  std::string frame = "{\"index\":" + std::to_string(state_->next_index) + ",\"end\":true}";
  return state_->page->offer(state_->callback_id, std::move(frame)) == Delivery::queued;
}

Delivery Channel::push(std::string_view body_key, std::string body_json) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return Delivery::gone;
  // The index and the delivery are taken under one lock, so frames reach the
  // page's queue in index order even when several threads send.
  std::string frame =
      "{\"index\":" + std::to_string(state_->next_index) + ",\"" + std::string(body_key) + "\":" + body_json + "}";
  const Delivery delivery = state_->page->offer(state_->callback_id, std::move(frame));
  switch (delivery) {
    case Delivery::queued:
      ++state_->next_index;
      break;
    // The page never sees this index: the next message takes it, and the
    // page reads on without a gap.
    case Delivery::no_room:
      break;
    case Delivery::gone:
      state_->closed = true;
      break;
  }
  return delivery;
}

}  // namespace tamzo::shell
