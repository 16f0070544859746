/*
 * Tests the click tracking behind notifications: the waiter ids it hands out, how accept_click
 * matches a reported action to one waiter, NotificationClicks::show run as a coroutine against a
 * fake component, and NotifiedMessages. The fake plays the platform backend: it records each show,
 * answers at once or keeps the answer for later, and feeds actions through the single handler it
 * was given. Tests read the tracker's waiters through its shared pending state, under that state's
 * mutex, to check that every finished or abandoned wait leaves no entry.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "integrations/notification_clicks.hpp"
#include "integrations/notified_messages.hpp"
#include "runtime/timing.hpp"

namespace tamzo::integrations::notifications {
namespace {

using namespace std::chrono_literals;

// Far beyond anything a working build needs, even on a loaded machine.
constexpr auto bound = 20s;

// A notification component that shows at once and lets the test click.
class FakeComponent final : public shell::Notifications {
 public:
  // Every attempt is counted, refused ones too, so a test can show that a failed registration is
  // not tried again.
  bool register_action_handler(ActionHandler handler) override {
    std::lock_guard lock(mutex_);
    ++registrations;
    if (!accept_registration) return false;
    handler_ = std::move(handler);
    return true;
  }

  // Waiters on the shown list are woken before the answer is given; when answers is false the
  // callback is kept so answer_late can call it after the tracker has already given up.
  void show(shell::Notification notification, std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(notification);
    }
    changed_.notify_all();
    if (answers) {
      // The callback runs with mutex_ released, so a callback that calls back into the component
      // cannot block on the same non-recursive mutex.
      done(show_succeeds);
    } else {
      std::lock_guard lock(mutex_);
      unanswered_.push_back(std::move(done));
    }
  }

  // The answers a component that stopped answering gives at last.
  void answer_late(bool shown) {
    // The callbacks are taken out under the lock and called outside it, for the same reason as in
    // show.
    std::vector<std::function<void(bool)>> late;
    {
      std::lock_guard lock(mutex_);
      late.swap(unanswered_);
    }
    for (auto& done : late) done(shown);
  }

  // The component's report of an action, as the platform would make it.
  void act(std::optional<std::int32_t> id, std::string action) {
    // The handler is copied under the lock and called unlocked; if none was registered,
    // ASSERT_TRUE fails the test and returns before calling.
    ActionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    ASSERT_TRUE(handler);
    handler(shell::NotificationAction{id, std::move(action)});
  }

  bool wait_for_shown(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return shown_.size() >= count; });
  }

  std::vector<shell::Notification> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // Plain fields with no lock: tests set them before any show starts and read them once the
  // futures are ready.
  bool accept_registration = true;
  bool show_succeeds = true;
  bool answers = true;
  int registrations = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  ActionHandler handler_;
  std::vector<shell::Notification> shown_;
  std::vector<std::function<void(bool)>> unanswered_;
};

// Number of click waiters still registered in the tracker's pending state.
std::size_t waiting(const NotificationClicks& clicks) {
  std::lock_guard lock(clicks.pending()->mutex);
  return clicks.pending()->clicks.waiters.size();
}

class ClicksTest : public ::testing::Test {
 protected:
  std::future<bool> show(NotificationClicks& clicks) {
    // Runs the tracker's show on the runtime's executor; the future yields whether a click arrived
    // in time.
    return boost::asio::co_spawn(runtime_.executor(), clicks.show(component_), boost::asio::use_future);
  }

  runtime::Runtime runtime_{2, 1};
  std::shared_ptr<FakeComponent> component_ = std::make_shared<FakeComponent>();
};

TEST(ClickIds, StartAtOneNeverRepeatAndRunOutAtTheLastId) {
  NotificationClicks clicks;
  {
    auto first = clicks.wait_for_new_click();
    auto second = clicks.wait_for_new_click();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id(), 1);
    EXPECT_EQ(second->id(), 2);
    EXPECT_EQ(waiting(clicks), 2u);
  }
  // Dropped waiters leave no entry behind, and their ids are not handed out again.
  EXPECT_EQ(waiting(clicks), 0u);
  EXPECT_EQ(clicks.wait_for_new_click()->id(), 3);

  // With next_id one below last_click_id, the following waiter takes last_click_id itself and the
  // one after gets nothing, so ids are never reused.
  clicks.pending()->clicks.next_id = last_click_id - 1;
  auto last = clicks.wait_for_new_click();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->id(), last_click_id);
  EXPECT_FALSE(clicks.wait_for_new_click());
}

TEST(AcceptClick, CompletesOnlyTheWaiterNamedByATap) {
  struct Case {
    const char* name;
    std::int32_t id;  // relative to the waiter's id
    const char* action;
    bool completes;
  };
  // Only the exact string "tap" on the waiter's own id completes it; an offset of 1 names an id
  // that was never issued.
  const Case cases[] = {
      {"tap on the waiter", 0, "tap", true},          {"another action", 0, "default", false},
      {"tap in capitals", 0, "TAP", false},           {"tap with a trailing byte", 0, "tap ", false},
      {"tap on an id never issued", 1, "tap", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotificationClicks clicks;
    auto waiter = clicks.wait_for_new_click();
    ASSERT_TRUE(waiter);
    accept_click(*clicks.pending(), waiter->id() + c.id, c.action);
    EXPECT_EQ(waiting(clicks), c.completes ? 0u : 1u);
    runtime::Runtime workers{1, 1};
    // The 50ms timeout turns a waiter that was never completed into an empty outcome, which counts
    // as not completed.
    auto outcome = workers.block_on(runtime::with_timeout(50ms, waiter->clicked()));
    EXPECT_EQ(outcome.has_value() && *outcome, c.completes);
  }
}

TEST(AcceptClick, ASecondTapOnTheSameNotificationIsIgnored) {
  NotificationClicks clicks;
  auto first = clicks.wait_for_new_click();
  auto second = clicks.wait_for_new_click();
  accept_click(*clicks.pending(), first->id(), "tap");
  // The first tap already removed the entry, so the repeat changes nothing and the count goes from
  // 2 to 1, not 0.
  accept_click(*clicks.pending(), first->id(), "tap");
  // The other notification still waits.
  EXPECT_EQ(waiting(clicks), 1u);
  runtime::Runtime workers{1, 1};
  EXPECT_TRUE(workers.block_on(first->clicked()));
}

TEST_F(ClicksTest, ATapWithinTheLimitIsReportedAsClicked) {
  NotificationClicks clicks;
  auto clicked = show(clicks);
  ASSERT_TRUE(component_->wait_for_shown(1));
  auto shown = component_->shown().front();
  // The shown notification carries the click id, 1 for the first waiter, and the tap is reported
  // with that id.
  EXPECT_EQ(shown.id, 1);
  EXPECT_EQ(shown.title, "Тамзо");
  EXPECT_EQ(shown.body, "Новое сообщение");
  component_->act(shown.id, "tap");
  ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  EXPECT_TRUE(clicked.get());
  EXPECT_EQ(waiting(clicks), 0u);
}

TEST_F(ClicksTest, NoTapWithinTheLimitIsNoClickAndALateTapIsIgnored) {
  // A 100ms click limit with no tap gives false; the later tap with id 1 finds no waiter left.
  NotificationClicks clicks(100ms);
  auto clicked = show(clicks);
  ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(clicked.get());
  EXPECT_EQ(waiting(clicks), 0u);
  component_->act(1, "tap");
  EXPECT_EQ(waiting(clicks), 0u);
}

TEST_F(ClicksTest, AReportThatNamesNoNotificationIsIgnored) {
  NotificationClicks clicks(200ms);
  auto clicked = show(clicks);
  ASSERT_TRUE(component_->wait_for_shown(1));
  // A report with no id matches no waiter, so the wait runs out at 200ms and yields false.
  component_->act(std::nullopt, "tap");
  ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(clicked.get());
}

TEST_F(ClicksTest, AFailedShowAwaitsNothing) {
  component_->show_succeeds = false;
  NotificationClicks clicks;
  auto clicked = show(clicks);
  ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(clicked.get());
  EXPECT_EQ(waiting(clicks), 0u);
}

TEST_F(ClicksTest, AShowTheComponentLeavesUnansweredFailsAfterItsLimitAndItsLateClickIsIgnored) {
  component_->answers = false;
  // The second limit, 100ms, bounds the wait for the component's answer; since none comes the show
  // fails, and a late answer plus a tap do not restore the waiter.
  NotificationClicks clicks(click_limit, 100ms);
  auto clicked = show(clicks);
  ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(clicked.get());
  EXPECT_EQ(waiting(clicks), 0u);
  // The centre shows it after all, and the notification is clicked.
  component_->answer_late(true);
  component_->act(1, "tap");
  EXPECT_EQ(waiting(clicks), 0u);
}

TEST_F(ClicksTest, AFailedRegistrationIsNeverRetriedAndShowsNothing) {
  component_->accept_registration = false;
  NotificationClicks clicks;
  // Both shows fail, yet registration was tried only once and nothing reached the component.
  for (int i = 0; i < 2; ++i) {
    auto clicked = show(clicks);
    ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
    EXPECT_FALSE(clicked.get());
  }
  EXPECT_EQ(component_->registrations, 1);
  EXPECT_TRUE(component_->shown().empty());
}

TEST_F(ClicksTest, TheHandlerRegisteredOnceServesEveryLaterNotification) {
  NotificationClicks clicks;
  for (int round = 1; round <= 2; ++round) {
    auto clicked = show(clicks);
    ASSERT_TRUE(component_->wait_for_shown(round));
    component_->act(round, "tap");
    ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
    EXPECT_TRUE(clicked.get());
  }
  EXPECT_EQ(component_->registrations, 1);
}

TEST_F(ClicksTest, TheHandlerOutlivingTheTrackerDoesNothing) {
  {
    NotificationClicks clicks(50ms);
    auto clicked = show(clicks);
    ASSERT_EQ(clicked.wait_for(bound), std::future_status::ready);
  }
  // The tracker is gone but the component still holds its handler; this call must not touch the
  // destroyed tracker.
  component_->act(1, "tap");
}

TEST(NotifiedMessages, RemembersAPairOncePerGenerationAndForgetsTheOldestBeyondCapacity) {
  NotifiedMessages notified;
  EXPECT_TRUE(notified.record(1, "m-0"));
  EXPECT_FALSE(notified.record(1, "m-0"));
  // A new session generation announces the same message again.
  EXPECT_TRUE(notified.record(2, "m-0"));
  EXPECT_FALSE(notified.record(2, "m-0"));

  NotifiedMessages full;
  for (std::size_t i = 0; i < NotifiedMessages::capacity; ++i) {
    ASSERT_TRUE(full.record(7, "m-" + std::to_string(i)));
  }
  EXPECT_TRUE(full.record(7, "m-new"));  // pushes "m-0" out
  EXPECT_EQ(full.size(), NotifiedMessages::capacity);
  EXPECT_FALSE(full.record(7, "m-1"));
  // With capacity entries m-0 onwards, adding m-new pushes out the oldest, m-0: m-1 is still
  // known, so it gives false, while m-0 counts as new again.
  EXPECT_TRUE(full.record(7, "m-0"));
}

}  // namespace
}  // namespace tamzo::integrations::notifications
