/*
 * Records what the realtime channel delivers and drives the integrations against the gateway
 * double for tests. RecordingPage keeps each frame's message text and parsed value in a
 * mutex-guarded list and wakes waiters through a condition variable. RealtimeTest starts channels,
 * acknowledges epochs and reads results back from that page: next_of_kind, reconciled and
 * wait_for_count block on the page with a bound, while eventually polls states that send no
 * signal. connect_and_acknowledge needs its order: sign in, start, take the first reconcile epoch,
 * acknowledge it, then see "connected" and one open socket.
 */
#include "realtime_fixture.hpp"

#include <thread>

namespace tamzo::integrations::testing {

bool RecordingPage::deliver(std::uint64_t callback_id, std::string frame_json) {
  // A frame is {"index": n, "message": <message>}; the message's own text is
  // kept as it was written.
  constexpr std::string_view key = "\"message\":";
  const auto at = frame_json.find(key);
  Delivered delivered;
  delivered.channel = callback_id;
  delivered.at = Clock::now();
  if (at != std::string::npos) {
    // The text runs from just after the key to the frame's last character, which drops the closing
    // brace: `{"index":0,"message":{"kind":"x"}}` gives `{"kind":"x"}`.
    delivered.text = frame_json.substr(at + key.size(), frame_json.size() - at - key.size() - 1);
    // Text that does not parse leaves a default-constructed value. Parsing happens before the lock
    // so the lock is held only briefly.
    delivered.value = json::parse<json::OrderedJson>(delivered.text).value_or(json::OrderedJson());
  }
  {
    std::lock_guard lock(mutex_);
    // Reachability is checked under the same lock as the append, so once unreachable() returns, no
    // later frame is recorded and each delivery reports failure.
    if (!reachable_) return false;
    delivered_.push_back(std::move(delivered));
  }
  changed_.notify_all();
  return true;
}

bool RecordingPage::wait_for(const std::function<bool(const std::vector<Delivered>&)>& condition,
                             std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait and after every wakeup, so a condition that already
  // holds returns true at once.
  return changed_.wait_for(lock, limit, [&] { return condition(delivered_); });
}

std::vector<Delivered> RecordingPage::wait_for_count(std::size_t count) {
  if (!wait_for([&](const auto& all) { return all.size() >= count; })) {
    ADD_FAILURE() << "message " << count << " did not arrive";
  }
  // Returns the messages even after a timeout, so callers must check the size before indexing.
  return messages();
}

std::vector<Delivered> RecordingPage::messages() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

void RecordingPage::unreachable() {
  std::lock_guard lock(mutex_);
  reachable_ = false;
}

RealtimeTest::RealtimeTest() { auth_->websocket("/v1/ws"); }

RealtimeLimits RealtimeTest::quick_limits() {
  RealtimeLimits limits;
  limits.first_backoff = std::chrono::milliseconds{20};
  limits.backoff_cap = std::chrono::milliseconds{80};
  limits.connect = std::chrono::seconds{10};
  limits.silence = std::chrono::seconds{30};
  limits.acknowledgement = std::chrono::seconds{30};
  return limits;
}

void RealtimeTest::sign_in_alice() {
  auto signed_in = login(session::testing::alice, session::testing::alice_password, false);
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200);
}

void RealtimeTest::connect_and_acknowledge() {
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(ready(1));
  next_of_kind("connected");
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
}

std::uint64_t RealtimeTest::start() {
  // Channel ids start at 1 and each start takes a new one, so messages from replaced subscriptions
  // can be told apart by Delivered::channel.
  const std::uint64_t id = next_channel_++;
  auto started = run(integrations_->start(window_, service_, shell::Channel(page_, id), runtime_));
  EXPECT_TRUE(started) << (started ? "" : std::string(started.error().code()));
  return id;
}

Delivered RealtimeTest::next_of_kind(const std::string& kind, std::size_t skip, std::chrono::milliseconds limit) {
  std::optional<Delivered> found;
  page_->wait_for(
      [&](const std::vector<Delivered>& all) {
        for (std::size_t i = skip; i < all.size(); ++i) {
          if (all[i].kind() == kind) {
            // Copied while the page's lock is held, since the vector is only borrowed for the
            // predicate.
            found = all[i];
            return true;
          }
        }
        return false;
      },
      limit);
  // On timeout this records a non-fatal failure and returns an empty Delivered, so the test goes
  // on; reconciled then reports epoch 0.
  if (!found) {
    ADD_FAILURE() << "no \"" << kind << "\" message after " << skip;
    return Delivered{};
  }
  return *found;
}

std::size_t RealtimeTest::count_of_kind(const std::string& kind) const {
  std::size_t count = 0;
  for (const auto& message : page_->messages()) count += message.kind() == kind ? 1 : 0;
  return count;
}

std::uint64_t RealtimeTest::reconciled(std::size_t skip, std::chrono::milliseconds limit) {
  return next_of_kind("reconcile", skip, limit).value.value("epoch", std::uint64_t{0});
}

std::string RealtimeTest::event_text(const std::string& type, const std::string& chat, std::size_t length) {
  // The prefix is 31 bytes plus chat and type. With type "message.created", chat "c" and length
  // 100, the prefix is 47, 51 'x' are appended, and the 2 closing bytes make 100. When length is 0
  // or too small, nothing is padded.
  std::string text = R"({"chat_id":")" + chat + R"(","type":")" + type + R"(","pad":")";
  const std::size_t closing = 2;  // "}
  if (length > text.size() + closing) text.append(length - text.size() - closing, 'x');
  text += "\"}";
  return text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    // The deadline is checked only after a failed check, so the condition runs at least once even
    // with a zero limit.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

}  // namespace tamzo::integrations::testing
