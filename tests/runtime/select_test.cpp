/*
 * Tests of select, which races several awaitables on a Runtime and returns a variant whose index
 * names the branch that finished first. Each test drives the race through the support helpers:
 * finish blocks until the task settles, start hands back a future, and Notify or an hour-long
 * sleep gives an event that is ready or never becomes ready. The tests cover the in_order and
 * random preferences, the cancellation and unwinding of the losing branch, the return of anything
 * a loser acquired, results without a default constructor, and a winner's exception being thrown
 * again.
 */
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/select.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

namespace tamzo::runtime::testing {
namespace {

TEST(Select, InOrderPrefersTheFirstReadyEventAndLeavesTheOtherUntouched) {
  Runtime rt(2, 1);
  Notify first;
  Notify second;
  // Both events are made ready before the race starts, so only the preference decides which branch
  // wins.
  first.notify_one();
  second.notify_one();
  const std::size_t winner = finish(rt, [&]() -> Task<std::size_t> {
    auto result = co_await select(Preference::in_order, first.notified(), second.notified());
    co_return result.index();
  }());
  EXPECT_EQ(winner, 0u);
  // The loser was cancelled before it took the second wake-up.
  EXPECT_TRUE(finish(rt, with_timeout(10ms, second.notified())));
  // The winner used up the first wake-up, so a new wait on it gets nothing and with_timeout
  // returns empty after 10ms.
  EXPECT_FALSE(finish(rt, with_timeout(10ms, first.notified())));
}

TEST(Select, RandomPreferenceGivesEveryReadyEventItsTurn) {
  Runtime rt(2, 1);
  Notify first;
  Notify second;
  int wins[2] = {0, 0};
  // Each round makes both events ready again, so every race starts with two ready branches and a
  // fair coin decides.
  for (int round = 0; round < 200; ++round) {
    first.notify_one();
    second.notify_one();
    const std::size_t winner = finish(rt, [&]() -> Task<std::size_t> {
      auto result = co_await select(Preference::random, first.notified(), second.notified());
      co_return result.index();
    }());
    // The index is 0 or 1, so it can index wins directly.
    ++wins[winner];
  }
  // Two fair coins: failing this by chance has odds of about 2^-199.
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[1], 0);
}

TEST(Select, TheWinnerValueIsReturnedAndTheLoserUnwinds) {
  Runtime rt(4, 1);
  Notify ring;
  std::atomic<bool> loser_cancelled{false};
  auto slow = [&]() -> Task<int> {
    try {
      // An hour-long sleep means this branch can only end by cancellation, which arrives here as a
      // system_error.
      co_await sleep(std::chrono::hours{1});
    } catch (const boost::system::system_error&) {
      loser_cancelled = true;
      // Rethrowing lets the branch still end with the cancellation instead of going on to return
      // 1.
      throw;
    }
    co_return 1;
  };
  auto rung = [&]() -> Task<std::string> {
    co_await ring.notified();
    co_return "rung";
  };
  auto result = start(rt, select(Preference::in_order, slow(), rung()));
  // Waits until rung is parked on the Notify, so the wake-up below reaches a waiting branch while
  // slow is still asleep.
  ASSERT_TRUE(eventually([&] { return ring.waiting() == 1; }));
  // The wake-up comes from a thread outside the runtime, as an outside event would.
  std::thread([&] { ring.notify_one(); }).join();
  ASSERT_TRUE(ready_within(result));
  auto value = take(result);
  ASSERT_EQ(value.index(), 1u);
  EXPECT_EQ(std::get<1>(value), "rung");
  // By the time the result is ready, the loser has already gone through its catch block.
  EXPECT_TRUE(loser_cancelled.load());
}

TEST(Select, ALockTheLoserObtainedIsReleased) {
  Runtime rt(2, 1);
  AsyncMutex<int> mutex(0);
  Notify ready;
  // Branch 0 can finish at once, while take_lock could also lock the free mutex right away.
  ready.notify_one();
  auto take_lock = [&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    ++*guard;
  };
  // Both branches could proceed at once; the first wins, and whatever the
  // second got is given back.
  auto outcome = finish(rt, select(Preference::in_order, ready.notified(), take_lock()));
  EXPECT_EQ(outcome.index(), 0u);
  // try_lock succeeds only when nothing holds the mutex, and the value 0 shows that the loser
  // never got to its increment.
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 0);
}

TEST(Select, ResultsNeedNoDefaultValue) {
  struct NoDefault {
    explicit NoDefault(std::string v) : value(std::move(v)) {}
    std::string value;
  };
  Runtime rt(2, 1);
  auto make = []() -> Task<NoDefault> { co_return NoDefault("made"); };
  // First in the list, so that the variant itself has no default value.
  auto outcome = finish(rt, select(Preference::in_order, make(), sleep(std::chrono::hours{1})));
  ASSERT_EQ(outcome.index(), 0u);
  EXPECT_EQ(std::get<0>(outcome).value, "made");
}

TEST(Select, TheWinnersExceptionIsRethrown) {
  Runtime rt(2, 1);
  auto fail = []() -> Task<int> {
    // The throw comes before any suspension, so this branch fails first; the co_return is what
    // makes the lambda a coroutine.
    throw std::runtime_error("first failed");
    co_return 0;
  };
  // finish throws a non-system_error failure again as runtime_error carrying the same message.
  EXPECT_THROW(finish(rt, select(Preference::in_order, fail(), sleep(std::chrono::hours{1}))), std::runtime_error);
}

}  // namespace
}  // namespace tamzo::runtime::testing
