/*
 * Tests of Semaphore, a counted pool of permits handed out by try_acquire or by an awaitable
 * acquire that queues callers. A Permit gives its slot back when it is destroyed, cleared or
 * released. take_all drains the pool, so each test starts with every slot busy and decides exactly
 * when one frees. Ledger records which waiter got a permit and in what order. The tests cover
 * timeouts, service in arrival order, a freed permit being handed straight to a waiter,
 * cancellation before and after that hand-off, permits that outlive the semaphore, and a
 * concurrent stress run.
 */
#include "runtime/notify.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tamzo::runtime::testing {
namespace {

using Permit = Semaphore::Permit;

// Who got a permit, in order.
struct Ledger {
  // note runs on runtime worker threads while read runs on the test thread, so both go through
  // this mutex.
  std::mutex mutex;
  std::vector<int> order;

  void note(int who) {
    std::lock_guard lock(mutex);
    order.push_back(who);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<int> read() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// The permit lives until the coroutine ends, so the slot stays held through note and is given back
// only when the task finishes.
Task<void> acquire_and_note(Semaphore& semaphore, Ledger& ledger, int who) {
  auto permit = co_await semaphore.acquire();
  ledger.note(who);
}

std::vector<Permit> take_all(Semaphore& semaphore) {
  std::vector<Permit> permits;
  // try_acquire returns an empty optional once no slot is free, which ends the loop; for
  // Semaphore(4) this collects 4 permits.
  while (auto permit = semaphore.try_acquire()) {
    permits.push_back(std::move(*permit));
  }
  return permits;
}

TEST(Semaphore, AFifthCallerWaitsForAFreeSlotWithinItsLimit) {
  struct Case {
    const char* name;
    bool slot_frees;
    Duration limit;
  };
  // The timeout case uses a short 20ms limit so the test stays quick, while the hand-off case uses
  // kBound so it fails only if it hangs.
  const Case cases[] = {
      {"no slot frees: the wait times out and leaves the queue", false, 20ms},
      {"a slot frees within the limit: the caller gets it", true, kBound},
  };
  Runtime rt(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore semaphore(4);
    std::vector<Permit> busy = take_all(semaphore);
    ASSERT_EQ(busy.size(), 4u);
    EXPECT_EQ(semaphore.available(), 0u);

    // with_timeout yields an optional Permit that is empty when the limit passes first.
    auto fifth = start(rt, with_timeout(c.limit, semaphore.acquire()));
    if (c.slot_frees) {
      // A slot is freed only after the fifth caller is queued, so the test checks the hand-off to
      // a waiter and not an immediate grab.
      ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
      busy.pop_back();
    }
    ASSERT_TRUE(ready_within(fifth));
    std::optional<Permit> got = take(fifth);
    EXPECT_EQ(got.has_value(), c.slot_frees);
    // Either way the caller has left the queue, and available stays 0 because the freed slot went
    // to it or, in the timeout case, no slot was freed.
    EXPECT_EQ(semaphore.waiting(), 0u);
    EXPECT_EQ(semaphore.available(), 0u);
    got.reset();
    busy.clear();
    // With every permit destroyed, all four slots are back in the pool.
    EXPECT_EQ(semaphore.available(), 4u);
  }
}

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  Runtime rt(4, 1);
  Semaphore semaphore(1);
  std::vector<Permit> busy = take_all(semaphore);
  Ledger ledger;
  constexpr int kWaiters = 16;
  std::vector<std::future<Settled<void>>> done;
  for (int who = 0; who < kWaiters; ++who) {
    done.push_back(start(rt, acquire_and_note(semaphore, ledger, who)));
    // Each waiter must be queued before the next one starts, so arrival order is exactly 0 to 15
    // and is not left to thread scheduling.
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<std::size_t>(who + 1); }));
  }
  // Freeing the single permit starts a chain: each waiter notes itself, finishes, and its permit
  // passes to the next one in the queue.
  busy.clear();
  for (auto& waiter : done) {
    ASSERT_TRUE(ready_within(waiter));
    take(waiter);
  }
  std::vector<int> expected(kWaiters);
  for (int who = 0; who < kWaiters; ++who) {
    expected[who] = who;
  }
  EXPECT_EQ(ledger.read(), expected);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, AReleasedPermitGoesToTheWaiterNotBackToThePool) {
  Runtime rt(2, 1);
  Semaphore semaphore(1);
  std::vector<Permit> busy = take_all(semaphore);
  Notify proceed;
  auto hold_until_told = [&]() -> Task<void> {
    auto permit = co_await semaphore.acquire();
    co_await proceed.notified();
  };
  auto waiter = start(rt, hold_until_told());
  ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
  busy.clear();
  // The freed permit went to the queued holder, so neither try_acquire nor available sees it while
  // the holder waits on proceed.
  EXPECT_FALSE(semaphore.try_acquire());
  EXPECT_EQ(semaphore.available(), 0u);
  proceed.notify_one();
  ASSERT_TRUE(ready_within(waiter));
  take(waiter);
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, ACancelledAcquireGivesUpItsPlaceAndAnyPermitItWasHanded) {
  enum class When { before_hand_off, after_hand_off };
  struct Case {
    const char* name;
    When when;
  };
  const Case cases[] = {
      {"cancelled while queued", When::before_hand_off},
      {"cancelled after a permit was handed to it", When::after_hand_off},
  };
  Runtime rt(4, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Semaphore semaphore(1);
    std::vector<Permit> busy = take_all(semaphore);
    Ledger ledger;
    // Cancellable spawns the acquire with a cancellation slot that the test can signal from the
    // task's strand.
    Cancellable<void> cancelled(rt, acquire_and_note(semaphore, ledger, 1));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
    auto next = start(rt, acquire_and_note(semaphore, ledger, 2));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 2; }));

    if (c.when == When::before_hand_off) {
      // cancel returns only after the signal was emitted, so the waiter has already left the queue
      // and the later free goes to waiter 2.
      cancelled.cancel();
      EXPECT_EQ(semaphore.waiting(), 1u);
      busy.clear();
    } else {
      // The strand is held while busy.clear() hands the permit to waiter 1, and the cancellation
      // lands before it can resume, so the permit must pass on to waiter 2.
      cancelled.cancel_after([&] {
        busy.clear();
        EXPECT_EQ(semaphore.waiting(), 1u);
      });
    }
    ASSERT_TRUE(ready_within(cancelled.result));
    // aborted checks for an operation_aborted failure.
    EXPECT_TRUE(aborted(cancelled.result.get()));
    ASSERT_TRUE(ready_within(next));
    take(next);
    // Only waiter 2 appears in both cases, so waiter 1 never got past its acquire.
    EXPECT_EQ(ledger.read(), std::vector<int>{2});
    EXPECT_EQ(semaphore.available(), 1u);
  }
}

TEST(Semaphore, PermitsOutliveTheSemaphoreAndItsWaitersAreFailed) {
  Runtime rt(2, 1);
  auto semaphore = std::make_unique<Semaphore>(1);
  std::optional<Permit> permit = semaphore->try_acquire();
  ASSERT_TRUE(permit);
  Ledger ledger;
  auto waiter = start(rt, acquire_and_note(*semaphore, ledger, 1));
  ASSERT_TRUE(eventually([&] { return semaphore->waiting() == 1; }));
  // Destroying the semaphore while a caller is queued fails that caller with operation_aborted.
  semaphore.reset();
  ASSERT_TRUE(ready_within(waiter));
  EXPECT_TRUE(aborted(waiter.get()));
  // The permit outlives the semaphore: moving it leaves the source holding nothing, and release
  // still works on the moved one.
  Permit moved = std::move(*permit);
  EXPECT_FALSE(permit->holds());
  moved.release();
  EXPECT_FALSE(moved.holds());
}

TEST(Semaphore, StressNeverExceedsItsPermits) {
  Runtime rt(8, 1);
  constexpr std::size_t kPermits = 3;
  Semaphore semaphore(kPermits);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> served{0};
  auto work = [&](int task) -> Task<void> {
    const Executor executor = co_await boost::asio::this_coro::executor;
    for (int round = 0; round < 500; ++round) {
      std::optional<Permit> permit;
      // About every third round, depending on task, the acquire has a timeout of 0 to 99
      // microseconds, so some callers give up while queued; for example, round 3 of task 0 waits
      // 39 microseconds.
      if ((round + task) % 3 == 0) {
        permit = co_await with_timeout(std::chrono::microseconds{(round * 13) % 100}, semaphore.acquire());
      } else {
        permit = co_await semaphore.acquire();
      }
      if (!permit) {
        continue;
      }
      // now counts this holder too, and the compare_exchange_weak loop raises most to now only
      // when now is larger; on failure it reloads seen.
      const int now = inside.fetch_add(1) + 1;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Yielding while the permit is held lets other tasks run and try to overlap inside, which is
      // what most would catch.
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
      inside.fetch_sub(1);
      ++served;
    }
  };
  std::vector<std::future<Settled<void>>> done;
  for (int task = 0; task < 16; ++task) {
    done.push_back(start(rt, work(task)));
  }
  for (auto& task : done) {
    // 16 tasks of 500 rounds each get a wider bound than kBound.
    ASSERT_TRUE(ready_within(task, std::chrono::seconds{120}));
    take(task);
  }
  EXPECT_LE(most.load(), static_cast<int>(kPermits));
  EXPECT_GT(served.load(), 0);
  // Queue and pool must both end up back at their starting state, including after the timed-out
  // acquires.
  EXPECT_EQ(semaphore.waiting(), 0u);
  EXPECT_EQ(semaphore.available(), kPermits);
}

}  // namespace
}  // namespace tamzo::runtime::testing
