/*
 * Checks that only the current subscription can announce or have an epoch acknowledged. The first
 * test refuses upgrades so that epochs are taken by hand through new_epoch. The second races
 * start, stop and acknowledgements on threads, then drives real connections and tells
 * subscriptions apart by the channel id in each page message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "realtime_fixture.hpp"

namespace tamzo::integrations::testing {
namespace {

TEST_F(RealtimeTest, AReplacedOrStoppedSubscriptionCanNeitherAnnounceNorHaveItsEpochAcknowledged) {
  sign_in_alice();
  // Upgrades are refused, so the tasks never take an epoch of their own.
  gateway_->websocket("/v1/ws",
                      [](const tamzo::testing::RecordedRequest&) -> std::variant<std::string, tamzo::testing::Reply> {
                        // A 503 means no connection opens, so no epoch appears unless the test
                        // asks for one.
                        return tamzo::testing::Reply::json(503, "{}");
                      });
  start();
  const auto first = integrations_->running_subscription();
  start();
  const auto second = integrations_->running_subscription();
  // The second start replaces the first, so each has its own subscription id.
  ASSERT_NE(first, second);

  // A refused announcement leaves the active epoch at 0, not one taken for the replaced task.
  EXPECT_FALSE(integrations_->new_epoch(first)) << "a replaced task cannot announce";
  EXPECT_EQ(integrations_->active_epoch(), 0u);
  const auto epoch = integrations_->new_epoch(second);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(integrations_->active_epoch(), *epoch);
  EXPECT_FALSE(integrations_->new_epoch(first));
  EXPECT_EQ(integrations_->active_epoch(), *epoch) << "nor take the running one's place";
  EXPECT_TRUE(ready(*epoch));

  integrations_->stop();
  EXPECT_FALSE(integrations_->new_epoch(second)) << "a stopped task cannot announce";
  // Stopping withdraws the epoch that was acknowledged a moment ago, and a repeat acknowledgement
  // is refused with this code.
  EXPECT_EQ(ready(*epoch).error().code(), "realtime_scope_changed");
  EXPECT_EQ(integrations_->running_subscription(), 0u);
}

TEST_F(RealtimeTest, StartStopAndReadyRacingTheTasksLeaveOneSubscriptionThatWorks) {
  sign_in_alice();
  std::atomic<bool> going{true};
  // Acknowledges whatever epoch is active, as a page that is quick to refresh.
  std::thread acknowledger([&] {
    while (going.load()) (void)ready(integrations_->active_epoch());
  });
  // At most 200 stops, so the stopper ends even if the starts finish first.
  std::thread stopper([&] {
    for (int i = 0; i < 200 && going.load(); ++i) {
      integrations_->stop();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) start();
  stopper.join();
  // The acknowledger is stopped only after the stopper has finished, so acknowledgements overlap
  // every stop.
  going.store(false);
  acknowledger.join();

  // Whatever happened meanwhile, the last start gives one working
  // subscription whose epoch, and only whose epoch, is acknowledged.
  const auto last = start();
  std::uint64_t epoch = 0;
  // The filter matches channel == last because earlier channels may also have delivered reconciles
  // before they were replaced.
  ASSERT_TRUE(page_->wait_for([&](const std::vector<Delivered>& all) {
    for (const auto& message : all) {
      if (message.channel == last && message.kind() == "reconcile") {
        epoch = message.value.value("epoch", std::uint64_t{0});
        return true;
      }
    }
    return false;
  }));
  // No later task has taken the active epoch from the last subscription.
  EXPECT_EQ(integrations_->active_epoch(), epoch);
  ASSERT_TRUE(ready(epoch));
  ASSERT_TRUE(page_->wait_for([&](const std::vector<Delivered>& all) {
    for (const auto& message : all)
      if (message.channel == last && message.value.value("state", "") == "connected") return true;
    return false;
  }));
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  gateway_->push_text("alice", event_text("message.created", "c"));
  ASSERT_TRUE(page_->wait_for([&](const std::vector<Delivered>& all) {
    for (const auto& message : all)
      if (message.channel == last && message.kind() == "event") return message.value["epoch"] == epoch;
    return false;
  }));
  // Every message of an earlier subscription came before the last start's.
  for (const auto& message : page_->messages()) {
    // Only reconciles carry an epoch to compare, and each from an earlier channel must be lower
    // than the last subscription's.
    if (message.channel != last && message.kind() == "reconcile") {
      EXPECT_LT(message.value.value("epoch", std::uint64_t{0}), epoch);
    }
  }
}

}  // namespace
}  // namespace tamzo::integrations::testing
