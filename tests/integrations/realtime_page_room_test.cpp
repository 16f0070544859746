// A page that stops taking its frames (its script busy or hung): what waits
// for it stays bounded while the gateway goes on sending, the connection
// stays, and once the page takes frames again it is handed a new epoch,
// which it reconciles like any other.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "realtime_fixture.hpp"
#include "shell/page_outbox.hpp"

namespace tamzo::integrations::testing {
namespace {

namespace asio = boost::asio;

// A page behind the shell's own outbox, on a main thread of its own. While it
// is stalled the call it was handed never finishes, so every later frame
// waits in the outbox; `resume` finishes that call and every one after it.
class StalledPage final : public shell::PageTarget {
 public:
  // One message the page's callbacks received, with the bytes of the call
  // that carried it.
  struct Received {
    json::OrderedJson message;
    std::size_t call_bytes = 0;
  };

  StalledPage()
      : work_(asio::make_work_guard(main_)),
        outbox_(std::make_shared<shell::PageOutbox>(
            [this](std::uint64_t, const std::string& entries, std::function<void()> finished) {
              take_call(entries, std::move(finished));
              return true;
            },
            [this](std::function<void()> work) { asio::post(main_, std::move(work)); })),
        thread_([this] { main_.run(); }) {}

  ~StalledPage() override {
    work_.reset();
    main_.stop();
    thread_.join();
  }

  bool deliver(std::uint64_t callback_id, std::string frame_json) override {
    return offer(callback_id, std::move(frame_json)) == shell::Delivery::queued;
  }
  shell::Delivery offer(std::uint64_t callback_id, std::string frame_json) override {
    return outbox_->add(1, std::to_string(callback_id) + "," + frame_json) ? shell::Delivery::queued
                                                                           : shell::Delivery::no_room;
  }

  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void resume() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
      held.swap(unfinished_);
    }
    for (auto& finished : held) asio::post(main_, std::move(finished));
  }

  bool wait_for(const std::function<bool(const std::vector<Received>&)>& condition,
                std::chrono::milliseconds limit = bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return condition(received_); });
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Entries are "<callback id>,<frame>" joined by ",": as an array, ids and
  // frames alternate.
  void take_call(const std::string& entries, std::function<void()> finished) {
    auto all = json::parse<json::OrderedJson>("[" + entries + "]");
    {
      std::lock_guard lock(mutex_);
      ASSERT_TRUE(all && all->is_array()) << entries.substr(0, 200);
      for (std::size_t i = 1; i < all->size(); i += 2) {
        received_.push_back(Received{(*all)[i]["message"], entries.size()});
      }
      if (stalled_) {
        unfinished_.push_back(std::move(finished));
      } else {
        asio::post(main_, std::move(finished));
      }
    }
    changed_.notify_all();
  }

  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<shell::PageOutbox> outbox_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  std::vector<std::function<void()>> unfinished_;
  bool stalled_ = false;
  std::thread thread_;  // last: it runs once everything it uses is made
};

std::string kind_of(const json::OrderedJson& message) {
  const std::string kind = message.value("kind", "");
  return kind == "status" ? message.value("state", "") : kind;
}

// The epoch of the first "reconcile" above `after`, or 0.
std::uint64_t epoch_above(const std::vector<StalledPage::Received>& all, std::uint64_t after) {
  for (const auto& r : all) {
    if (kind_of(r.message) == "reconcile" && r.message.value("epoch", std::uint64_t{0}) > after) {
      return r.message["epoch"].get<std::uint64_t>();
    }
  }
  return 0;
}

TEST_F(RealtimeTest, APageThatTakesNoFramesKeepsTheirBytesBoundedAndReconcilesANewEpochOnceItTakesThemAgain) {
  // 100 events of 128 KiB: half as much again as may wait for the page.
  constexpr std::size_t events = 100;
  constexpr std::size_t event_bytes = 131'072;
  static_assert(events * event_bytes > shell::PageOutbox::waiting_bytes * 3 / 2);
  auto limits = quick_limits();
  limits.silence = large_bound;
  limits.acknowledgement = large_bound;
  use_limits(limits);
  auto page = std::make_shared<StalledPage>();
  sign_in_alice();
  // No notifications: only the page's frames are the point.
  ASSERT_TRUE(set_context(DesktopContext{"chat_a", true, false, false}));
  ASSERT_TRUE(run(integrations_->start(window_, service_, shell::Channel(page, 1), runtime_)));
  ASSERT_TRUE(page->wait_for([](const auto& all) { return epoch_above(all, 0) == 1; }));
  ASSERT_TRUE(ready(1));
  ASSERT_TRUE(page->wait_for([](const auto& all) {
    for (const auto& r : all)
      if (kind_of(r.message) == "connected") return true;
    return false;
  }));
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));

  page->stall();
  for (std::size_t i = 0; i < events; ++i) {
    gateway_->push_text("alice", event_text("message.created", "c" + std::to_string(i), event_bytes));
  }
  // Closing the open chat cancels the microphone as soon as the loop reads
  // it: every event before it has been offered to the page by then.
  const auto cancellations = integrations_->microphone_cancellations();
  gateway_->push_text("alice", event_text("conversation.closed", "chat_a"));
  ASSERT_TRUE(eventually([&] { return integrations_->microphone_cancellations() > cancellations; }, large_bound));

  page->resume();
  std::uint64_t epoch = 0;
  ASSERT_TRUE(page->wait_for([&](const auto& all) { return (epoch = epoch_above(all, 1)) != 0; }, large_bound))
      << "no new epoch once the page took its frames again";

  // What reached the page of the first epoch: the call that was out when it
  // stalled and what waited in the outbox, not every event.
  std::size_t first_epoch_bytes = 0;
  std::size_t first_epoch_events = 0;
  for (const auto& r : page->received()) {
    if (kind_of(r.message) != "event" || r.message["epoch"] != 1) continue;
    first_epoch_bytes += r.message["event"].dump().size();
    ++first_epoch_events;
  }
  EXPECT_LE(first_epoch_bytes, shell::PageOutbox::waiting_bytes + shell::PageOutbox::call_bytes);
  EXPECT_LT(first_epoch_events, events);

  // The new epoch is acknowledged and the events go on under it, numbered
  // from 1, on the same connection.
  ASSERT_TRUE(ready(epoch));
  gateway_->push_text("alice", event_text("message.updated", "after"));
  ASSERT_TRUE(page->wait_for([](const auto& all) {
    for (const auto& r : all)
      if (kind_of(r.message) == "event" && r.message["event"]["chat_id"] == "after") return true;
    return false;
  }));
  std::uint64_t order = 0;
  for (const auto& r : page->received()) {
    if (kind_of(r.message) != "event" || r.message["epoch"] != epoch) continue;
    EXPECT_EQ(r.message["order"], ++order);
  }
  ASSERT_GE(order, 1u);
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);
}

}  // namespace
}  // namespace tamzo::integrations::testing
