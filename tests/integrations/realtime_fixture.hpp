#pragma once

// A realtime subscription against the gateway double's WebSocket: a session
// service signed in through the double, a window whose document a test can
// change, and a page that records every message the channel delivers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integrations/native_integrations.hpp"
#include "service_fixture.hpp"
#include "settled_window.hpp"
#include "shell/channel.hpp"
#include "shell/window.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations::testing {

using Clock = std::chrono::steady_clock;

// Long enough never to be reached by a working build on a loaded machine.
inline constexpr std::chrono::seconds bound{20};
// The same for messages of several MiB, which pass through TLS, the
// WebSocket's UTF-8 check and two JSON parsers: under ThreadSanitizer on a
// busy machine one such message took longer than `bound`.
inline constexpr std::chrono::seconds large_bound{120};

// A delivered channel message: the channel it went to, when it arrived, its
// text and its parsed value.
struct Delivered {
  std::uint64_t channel = 0;
  Clock::time_point at;
  std::string text;
  json::OrderedJson value;

  // The message's kind; for a status, its state ("connected", ...).
  std::string kind() const {
    std::string kind = value.value("kind", "");
    return kind == "status" ? value.value("state", "") : kind;
  }
};

class RecordingPage final : public shell::PageTarget {
 public:
  bool deliver(std::uint64_t callback_id, std::string frame_json) override;

  // Waits until `condition` holds for the messages so far; false after the
  // bound.
  bool wait_for(const std::function<bool(const std::vector<Delivered>&)>& condition,
                std::chrono::milliseconds limit = bound);
  // Waits for the `count`-th message (from 1) and returns every message.
  std::vector<Delivered> wait_for_count(std::size_t count);
  std::vector<Delivered> messages() const;
  // From now on every delivery fails, as for a document that is gone.
  void unreachable();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
  bool reachable_ = true;
};

// A window labelled "main" whose URL a test changes from any thread.
class TestWindow final : public SettledWindow {
 public:
  const std::string& label() const override { return label_; }
  std::optional<std::string> url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  std::optional<bool> is_focused() const override { return true; }

  void navigate(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

 private:
  const std::string label_ = "main";
  mutable std::mutex mutex_;
  std::string url_ = local_document_url;
};

class RealtimeTest : public session::testing::ServiceTest {
 protected:
  RealtimeTest();

  // Short limits, far from each other, so that each test sees the one it is
  // about.
  static RealtimeLimits quick_limits();
  void use_limits(RealtimeLimits limits) { integrations_ = NativeIntegrations::create(limits); }

  void sign_in_alice();
  // `realtime_start` with a new channel of the page; its id is returned.
  std::uint64_t start();
  // Signs alice in, starts the channel, acknowledges its first epoch and
  // waits until the page has been told "connected" and the socket is open.
  // Call it inside ASSERT_NO_FATAL_FAILURE.
  void connect_and_acknowledge();
  Result<void> ready(std::uint64_t epoch) { return integrations_->acknowledge_reconciliation(epoch); }
  Result<void> set_context(DesktopContext context) {
    return run(integrations_->set_context(*service_, std::move(context)));
  }

  // Waits for the next message of `kind` (for a status, its state) after the
  // first `skip` messages and returns it.
  Delivered next_of_kind(const std::string& kind, std::size_t skip = 0, std::chrono::milliseconds limit = bound);
  std::size_t count_of_kind(const std::string& kind) const;
  // Waits for a "reconcile" after the first `skip` messages and returns its
  // epoch.
  std::uint64_t reconciled(std::size_t skip = 0, std::chrono::milliseconds limit = bound);

  // A gateway event text of exactly `length` bytes (at least 60).
  static std::string event_text(const std::string& type, const std::string& chat, std::size_t length = 0);

  std::shared_ptr<RecordingPage> page_ = std::make_shared<RecordingPage>();
  std::shared_ptr<TestWindow> window_ = std::make_shared<TestWindow>();
  std::shared_ptr<NativeIntegrations> integrations_ = NativeIntegrations::create(quick_limits());
  std::uint64_t next_channel_ = 1;
};

// Polls a state that offers no event to wait on; false after the bound.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = bound);

}  // namespace tamzo::integrations::testing
