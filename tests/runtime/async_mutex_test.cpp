/*
 * Tests an AsyncMutex that guards a value and hands it out through guards. try_lock returns an
 * optional guard without waiting, coroutines await lock(), and waiting() reports how many waiters
 * are queued. Most tests hold the lock through try_lock, start waiters on a multi-threaded
 * Runtime, poll waiting() until each waiter has queued, then release the lock and read the guarded
 * value to see who got the lock and in what order. Other tests check that guards move and unlock
 * only once, and that cancellation, lost timer races and destroying the mutex drop waiters without
 * leaking the lock. Two stress runs check that a shared count stays exact under contention.
 */
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace tamzo::runtime::testing {
namespace {

using Mutex = AsyncMutex<std::vector<int>>;

// Queues on the mutex and, once it has the lock, appends its id to the guarded vector. The
// vector's order therefore records the order in which waiters got the lock. The guard unlocks when
// the coroutine ends.
Task<void> append_when_locked(Mutex& mutex, int who) {
  auto guard = co_await mutex.lock();
  guard->push_back(who);
}

TEST(AsyncMutex, GrantsTheLockInArrivalOrderAcrossThreads) {
  Runtime rt(4, 1);
  Mutex mutex;
  // Held from the start so that every waiter below has to queue instead of taking the lock at
  // once.
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);

  constexpr int kWaiters = 24;
  std::vector<std::future<Settled<void>>> done;
  for (int who = 0; who < kWaiters; ++who) {
    // Each waiter on its own strand, queued before the next one starts.
    done.push_back(start(rt, append_when_locked(mutex, who)));
    // For who = 2 the loop moves on only after three waiters are parked, which fixes each waiter's
    // place in the queue.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(who + 1); }));
  }
  // Releasing the only held guard starts the chain: each waiter drops its guard when it ends, and
  // that hands the lock to the next waiter in the queue.
  holder->unlock();
  for (auto& waiter : done) {
    ASSERT_TRUE(ready_within(waiter));
    take(waiter);
  }
  // This succeeds only once the last waiter has released the lock. The vector must then read 0 to
  // 23 in order.
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  std::vector<int> expected(kWaiters);
  for (int who = 0; who < kWaiters; ++who) {
    expected[who] = who;
  }
  EXPECT_EQ(**guard, expected);
}

TEST(AsyncMutex, UnlockHandsTheLockToTheWaiterSoNobodyCanBargeIn) {
  Runtime rt(2, 1);
  Mutex mutex;
  Notify proceed;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  auto hold_until_told = [&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    co_await proceed.notified();
  };
  auto waiter = start(rt, hold_until_told());
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));

  // The unlock passes ownership straight to the parked waiter, so a try_lock from this thread
  // fails even though the waiter has not run yet.
  holder->unlock();
  EXPECT_FALSE(mutex.try_lock());
  // Lets the waiter return and drop its guard; only after that can try_lock succeed.
  proceed.notify_one();
  ASSERT_TRUE(ready_within(waiter));
  take(waiter);
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, IsHeldAcrossSuspensions) {
  Runtime rt(4, 1);
  AsyncMutex<int> mutex(0);
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto critical = [&]() -> Task<void> {
    for (int round = 0; round < 5; ++round) {
      auto guard = co_await mutex.lock();
      // inside counts the tasks that are currently holding the lock. Any value other than zero
      // before this increment means two tasks held the lock at the same time.
      if (inside.fetch_add(1) != 0) {
        ++overlaps;
      }
      // The task suspends while it holds the guard, so other tasks get to run; the lock has to
      // stay held across this await.
      co_await sleep(1ms);
      ++*guard;
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<Settled<void>>> done;
  for (int task = 0; task < 8; ++task) {
    done.push_back(start(rt, critical()));
  }
  for (auto& task : done) {
    ASSERT_TRUE(ready_within(task));
    take(task);
  }
  EXPECT_EQ(overlaps.load(), 0);
  // 8 tasks times 5 rounds give 40 increments when none are lost.
  EXPECT_EQ(**mutex.try_lock(), 40);
}

TEST(AsyncMutex, GuardMovesAndUnlocksOnce) {
  AsyncMutex<int> mutex(1);
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  // Moving transfers ownership: the source then reports no lock and the target reports one.
  AsyncMutex<int>::Guard moved = std::move(*first);
  EXPECT_FALSE(first->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  first.reset();  // the moved-from guard must not unlock
  EXPECT_TRUE(mutex.is_locked());
  moved.unlock();
  // A second unlock on the same guard must do nothing; the check that follows shows the lock is
  // simply free.
  moved.unlock();
  EXPECT_FALSE(mutex.is_locked());
  auto again = mutex.try_lock();
  ASSERT_TRUE(again);
  // The value given at construction is unchanged, since nobody wrote to it.
  EXPECT_EQ(**again, 1);
}

// A waiter cancelled while queued leaves the queue; one cancelled after the
// lock was handed to it passes the lock on. Either way the next waiter gets
// the lock and nothing is leaked.
TEST(AsyncMutex, CancelledWaiterNeverKeepsTheLock) {
  enum class When { before_hand_off, after_hand_off };
  struct Case {
    const char* name;
    When when;
  };
  const Case cases[] = {
      {"cancelled while queued", When::before_hand_off},
      {"cancelled after the lock was handed to it", When::after_hand_off},
  };
  Runtime rt(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mutex mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    // The first waiter, wrapped so that the test can cancel it at a chosen point and read its
    // outcome from result.
    Cancellable<void> cancelled(rt, append_when_locked(mutex, 1));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    auto next = start(rt, append_when_locked(mutex, 2));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

    // Cancelling while the waiter is queued must remove it at once, which drops the count from 2
    // to 1 before the holder releases.
    if (c.when == When::before_hand_off) {
      cancelled.cancel();
      EXPECT_EQ(mutex.waiting(), 1u);
      holder->unlock();
    } else {
      // The callback's unlock hands the lock to the first waiter, so only the second waiter is
      // still queued. The cancellation then reaches a waiter that already owns the lock.
      cancelled.cancel_after([&] {
        holder->unlock();
        EXPECT_EQ(mutex.waiting(), 1u);
      });
    }
    ASSERT_TRUE(ready_within(cancelled.result));
    EXPECT_TRUE(aborted(cancelled.result.get()));
    ASSERT_TRUE(ready_within(next));
    take(next);
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    // Only id 2 is present: the cancelled waiter never appended in either case, and the lock still
    // reached the second waiter.
    EXPECT_EQ(**guard, std::vector<int>{2});
  }
}

TEST(AsyncMutex, ALostRaceAgainstATimerLeavesTheQueue) {
  using namespace boost::asio::experimental::awaitable_operators;
  struct Case {
    const char* name;
    std::function<Task<bool>(Mutex&)> try_to_lock;
  };
  const Case cases[] = {
      {"with_timeout",
       [](Mutex& mutex) -> Task<bool> {
         auto guard = co_await with_timeout(10ms, mutex.lock());
         co_return guard.has_value();
       }},
      {"operator || with a sleep",
       [](Mutex& mutex) -> Task<bool> {
         // The awaitable || operator races the two operations and yields a variant; index 0 means
         // lock() won.
         auto outcome = co_await (mutex.lock() || sleep(10ms));
         co_return outcome.index() == 0;
       }},
  };
  Runtime rt(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mutex mutex;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    // The lock is held for the whole call, so each variant must report that it lost to the 10 ms
    // timer.
    EXPECT_FALSE(finish(rt, c.try_to_lock(mutex)));
    // The lock() that lost the race must have left the queue. The unlock below then leaves the
    // mutex free, as the next check shows.
    EXPECT_EQ(mutex.waiting(), 0u);
    holder->unlock();
    EXPECT_FALSE(mutex.is_locked());
  }
}

TEST(AsyncMutex, DestroyingTheMutexFailsItsWaiters) {
  Runtime rt(2, 1);
  auto mutex = std::make_unique<Mutex>();
  auto holder = mutex->try_lock();
  ASSERT_TRUE(holder);
  auto waiter = start(rt, append_when_locked(*mutex, 1));
  ASSERT_TRUE(eventually([&] { return mutex->waiting() == 1; }));
  // Destroying the mutex while a waiter is parked must complete that waiter as aborted.
  mutex.reset();
  ASSERT_TRUE(ready_within(waiter));
  EXPECT_TRUE(aborted(waiter.get()));
  // The guard keeps the state alive; unlocking it after the mutex is gone is harmless.
  holder->unlock();
}

TEST(AsyncMutex, StressKeepsTheCountExact) {
  Runtime rt(8, 1);
  AsyncMutex<long> mutex(0);
  constexpr int kTasks = 32;
  constexpr int kRounds = 2'000;
  auto hammer = [&](int task) -> Task<void> {
    // The task's own executor, used below to post back onto it.
    const Executor executor = co_await boost::asio::this_coro::executor;
    for (int round = 0; round < kRounds; ++round) {
      // Every seventh round tries the non-waiting path first and falls back to lock() only when
      // the lock is taken.
      if (round % 7 == 0) {
        if (auto guard = mutex.try_lock()) {
          ++**guard;
          continue;
        }
      }
      auto guard = co_await mutex.lock();
      // Reading first and writing later, with a possible suspension in between, means any overlap
      // of two holders would show up as a lost increment.
      const long before = *guard;
      if ((round + task) % 16 == 0) {
        // Give other threads a chance to run while the lock is held.
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      }
      *guard = before + 1;
    }
  };
  std::vector<std::future<Settled<void>>> done;
  for (int task = 0; task < kTasks; ++task) {
    done.push_back(start(rt, hammer(task)));
  }
  for (auto& task : done) {
    ASSERT_TRUE(ready_within(task, std::chrono::seconds{120}));
    take(task);
  }
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  // 32 tasks times 2000 rounds must give exactly 64000.
  EXPECT_EQ(**guard, long{kTasks} * kRounds);
}

TEST(AsyncMutex, StressWithTimeOutsLeaksNoLock) {
  Runtime rt(8, 1);
  AsyncMutex<long> mutex(0);
  std::atomic<long> acquired{0};
  constexpr int kTasks = 16;
  constexpr int kRounds = 300;
  auto contend = [&](int task) -> Task<void> {
    for (int round = 0; round < kRounds; ++round) {
      // Limits from zero up: some expire queued, some race the hand-off.
      const auto limit = std::chrono::microseconds{(round * 37 + task * 11) % 200};
      auto guard = co_await with_timeout(limit, mutex.lock());
      if (guard) {
        ++**guard;
        // Counted apart from the guarded value, so the two must match at the end.
        ++acquired;
        if (round % 5 == 0) {
          co_await sleep(std::chrono::microseconds{50});
        }
      }
    }
  };
  std::vector<std::future<Settled<void>>> done;
  for (int task = 0; task < kTasks; ++task) {
    done.push_back(start(rt, contend(task)));
  }
  for (auto& task : done) {
    ASSERT_TRUE(ready_within(task, std::chrono::seconds{120}));
    take(task);
  }
  // No timed-out waiter may still be queued.
  EXPECT_EQ(mutex.waiting(), 0u);
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, acquired.load());
  // Rules out the case where every attempt timed out, in which both sides would be zero.
  EXPECT_GT(acquired.load(), 0);
}

}  // namespace
}  // namespace tamzo::runtime::testing
