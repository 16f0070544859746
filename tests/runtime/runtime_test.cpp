/*
 * Tests the Runtime that runs Task coroutines on worker threads, together with its lanes, its
 * blocking_executor used by run_blocking, and the timing helpers. Tasks enter through spawn,
 * spawn_abortable, spawn_on_lane or block_on, and the tests learn where and how they ran through
 * promises, thread ids and atomics. stop() and AbortHandle must unwind suspended tasks so that
 * their guards unlock and no waiter stays parked. block_on is refused on workers, on lanes and
 * after stop. The timing tests check that with_timeout cancels its task and waits for it to end,
 * tells its own time-out apart from cancellation of its caller, and passes on exceptions and
 * results that have no default value.
 */
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace tamzo::runtime::testing {
namespace {

TEST(Runtime, SeveralRunTimesRunTasksOnTheirOwnWorkers) {
  Runtime first(2, 1);
  Runtime second(3, 1);
  std::promise<std::thread::id> on_first;
  std::promise<std::thread::id> on_second;
  // Captureless: a spawned coroutine outlives the statement that made it.
  auto report = [](std::promise<std::thread::id>* where) -> Task<void> {
    where->set_value(std::this_thread::get_id());
    co_return;
  };
  // Each run time's task reports the thread it ran on; both threads must differ from the test
  // thread.
  first.spawn(report(&on_first));
  second.spawn(report(&on_second));
  auto a = on_first.get_future();
  auto b = on_second.get_future();
  ASSERT_TRUE(ready_within(a));
  ASSERT_TRUE(ready_within(b));
  EXPECT_NE(a.get(), std::this_thread::get_id());
  EXPECT_NE(b.get(), std::this_thread::get_id());
}

TEST(Runtime, WorkersRunTasksInParallel) {
  // Each task waits until all four have started: only four threads at once
  // can get there. The tasks may still be running when the test ends, so
  // what they read lives longer than the runtime, whose end joins its
  // workers: `started`, and the lambda too, since a coroutine lambda's
  // frame reads its captures through the lambda object.
  std::atomic<int> started{0};
  std::promise<void> all_met;
  auto meet = [&]() -> Task<void> {
    // fetch_add returns the count from before this task, so the fourth task to start sees 3 + 1 ==
    // 4 and sets the promise exactly once.
    if (started.fetch_add(1) + 1 == 4) {
      all_met.set_value();
    }
    // Holds this worker while it waits, so each of the four tasks needs a thread of its own.
    eventually([&] { return started.load() == 4; });
    co_return;
  };
  Runtime rt(4, 1);
  for (int i = 0; i < 4; ++i) {
    rt.spawn(meet());
  }
  auto met = all_met.get_future();
  EXPECT_TRUE(ready_within(met));
}

TEST(Runtime, AnExceptionEscapingASpawnedTaskEndsOnlyThatTask) {
  Runtime rt(2, 1);
  std::promise<void> thrown;
  auto fail = [&]() -> Task<void> {
    thrown.set_value();
    // The throw escapes the coroutine body; the co_return is there only to make the lambda a
    // coroutine.
    throw std::runtime_error("escapes the task");
    co_return;
  };
  rt.spawn(fail());
  auto thrown_future = thrown.get_future();
  ASSERT_TRUE(ready_within(thrown_future));
  // The run time keeps serving other tasks on the same workers.
  EXPECT_EQ(finish(rt, []() -> Task<int> { co_return 7; }()), 7);
}

TEST(Runtime, StopCancelsSuspendedTasksAndIsIdempotent) {
  AsyncMutex<int> mutex(0);
  Notify never;
  auto rt = std::make_unique<Runtime>(2, 1);
  std::promise<void> holding;
  auto hold = [&]() -> Task<void> {
    // The guard lives in the coroutine frame, so it unlocks only when the frame unwinds.
    auto guard = co_await mutex.lock();
    holding.set_value();
    co_await never.notified();
  };
  rt->spawn(hold());
  auto holding_future = holding.get_future();
  ASSERT_TRUE(ready_within(holding_future));
  EXPECT_FALSE(mutex.try_lock());

  // Called while the task is parked on never and holds the lock.
  rt->stop();
  // The suspended task was cancelled and unwound: its guard unlocked, and
  // nothing of it is left parked in `never`, which outlives the run time.
  EXPECT_TRUE(mutex.try_lock());
  // A second stop must change nothing.
  rt->stop();
  EXPECT_TRUE(rt->stopped());
  // A stopped run time starts nothing more.
  bool ran = false;
  auto late = [&]() -> Task<void> {
    ran = true;
    co_return;
  };
  // After stop, spawn never runs its task and block_on throws logic_error. ran is read only after
  // the run time is destroyed, so a late run would still be seen.
  rt->spawn(late());
  EXPECT_THROW(rt->block_on(late()), std::logic_error);
  rt.reset();
  EXPECT_FALSE(ran);
}

TEST(Runtime, AbortStopsAWaitingTaskWithoutWaitingForIt) {
  Runtime rt(2, 1);
  AsyncMutex<int> mutex(0);
  Notify never;
  std::promise<void> holding;
  std::promise<void> unwound;
  auto hold = [&]() -> Task<void> {
    // Its destructor sets unwound, which shows that the frame was destroyed and not just left
    // suspended.
    struct Unwound {
      std::promise<void>& done;
      ~Unwound() { done.set_value(); }
    } mark{unwound};
    auto guard = co_await mutex.lock();
    holding.set_value();
    co_await never.notified();
  };
  Runtime::AbortHandle handle = rt.spawn_abortable(hold());
  auto holding_future = holding.get_future();
  ASSERT_TRUE(ready_within(holding_future));
  EXPECT_FALSE(mutex.try_lock());

  handle.abort();
  auto unwound_future = unwound.get_future();
  ASSERT_TRUE(ready_within(unwound_future));
  // The task unwound: its guard unlocked and nothing is left parked.
  EXPECT_TRUE(mutex.try_lock());
  // The aborted wait removed itself from never.
  EXPECT_EQ(never.waiting(), 0u);

  // Aborting again, or through a handle of no task, does nothing.
  handle.abort();
  Runtime::AbortHandle{}.abort();
  std::promise<void> ran;
  auto once = [&]() -> Task<void> {
    ran.set_value();
    co_return;
  };
  Runtime::AbortHandle finished = rt.spawn_abortable(once());
  auto ran_future = ran.get_future();
  ASSERT_TRUE(ready_within(ran_future));
  // Aborting a task that has already finished must also do nothing.
  finished.abort();
}

TEST(Runtime, BlockOnIsRefusedOnAWorker) {
  Runtime rt(2, 1);
  const bool refused = finish(rt, [&]() -> Task<bool> {
    try {
      // Called from inside a task on a worker, block_on must throw logic_error instead of waiting.
      rt.block_on([]() -> Task<int> { co_return 1; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST(Runtime, ALaneTaskRunsEveryStepOnTheLanesOwnThread) {
  Runtime rt(4, 1);
  // Thread of each step of two lane tasks, across a post, a timer, a job
  // of the blocking pool and a task of the workers awaited in between.
  std::mutex mutex;
  std::set<std::thread::id> lane_threads;
  std::thread::id worker_thread;
  std::promise<void> done_a;
  std::promise<void> done_b;
  auto note = [&] {
    std::lock_guard lock(mutex);
    lane_threads.insert(std::this_thread::get_id());
  };
  auto steps = [&](std::promise<void>* done) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      note();
      // Reschedules through the task's own executor; the next step must still run on the lane
      // thread.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      note();
      co_await sleep(std::chrono::milliseconds(1));
      note();
      // The job runs on the blocking executor, but the task must resume on its lane.
      co_await run_blocking(rt.blocking_executor(), [] { return 1; });
      note();
    }
    done->set_value();
  };
  auto on_worker = [&]() -> Task<void> {
    std::lock_guard lock(mutex);
    worker_thread = std::this_thread::get_id();
    co_return;
  };
  rt.spawn_on_lane(steps(&done_a));
  rt.spawn_on_lane(steps(&done_b));
  // Runs on the workers and records a worker's thread id to compare with.
  rt.block_on(on_worker());
  auto a = done_a.get_future();
  auto b = done_b.get_future();
  ASSERT_TRUE(ready_within(a));
  ASSERT_TRUE(ready_within(b));
  std::lock_guard lock(mutex);
  // Every step of both lane tasks ran on one thread, which is neither the test thread nor that
  // worker.
  ASSERT_EQ(lane_threads.size(), 1u);
  EXPECT_NE(*lane_threads.begin(), std::this_thread::get_id());
  EXPECT_NE(*lane_threads.begin(), worker_thread);
}

TEST(Runtime, ALaneTaskIsAbortedAndStoppedLikeAnyOther) {
  AsyncMutex<int> mutex(0);
  Notify never;
  auto rt = std::make_unique<Runtime>(2, 1);
  std::promise<void> holding_a;
  std::promise<void> holding_b;
  std::promise<bool> refused;
  auto hold = [&](std::promise<void>* holding) -> Task<void> {
    auto guard = co_await mutex.lock();
    holding->set_value();
    co_await never.notified();
  };
  auto try_block_on = [&]() -> Task<void> {
    try {
      rt->block_on([]() -> Task<int> { co_return 1; }());
      refused.set_value(false);
    } catch (const std::logic_error&) {
      refused.set_value(true);
    }
    co_return;
  };
  // A task on a lane is refused block_on just like a task on a worker.
  rt->spawn_on_lane(try_block_on());
  auto refused_future = refused.get_future();
  ASSERT_TRUE(ready_within(refused_future));
  EXPECT_TRUE(refused_future.get());

  Runtime::AbortHandle handle = rt->spawn_on_lane(hold(&holding_a));
  auto a = holding_a.get_future();
  ASSERT_TRUE(ready_within(a));
  handle.abort();
  // Unwound: its guard unlocked, so the next holder gets the mutex.
  rt->spawn_on_lane(hold(&holding_b));
  auto b = holding_b.get_future();
  ASSERT_TRUE(ready_within(b));
  // The second holder could only lock once the aborted task had unlocked.
  EXPECT_FALSE(mutex.try_lock());

  rt->stop();
  // stop() unwound the lane task that was parked while holding the lock.
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_EQ(never.waiting(), 0u);
  // A handle holds the task's strand, which belongs to the run time: it
  // goes first.
  handle = Runtime::AbortHandle{};
  rt.reset();
}

TEST(Runtime, BlockingThreadsCanWaitOnTasksOfTheWorkers) {
  Runtime rt(1, 2);
  const int value = finish(rt, [&]() -> Task<int> {
    co_return co_await run_blocking(rt.blocking_executor(), [&] {
      // A blocking job calls block_on for a task on the workers. The only worker is free, because
      // the outer task is suspended on run_blocking.
      return rt.block_on([]() -> Task<int> {
        co_await sleep(1ms);
        co_return 42;
      }());
    });
  }());
  EXPECT_EQ(value, 42);
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  Runtime rt(2, 2);
  struct Seen {
    std::thread::id caller;
    std::thread::id job;
    bool back_on_caller_executor;
    int value;
  };
  const Seen seen = finish(rt, [&]() -> Task<Seen> {
    Seen seen{};
    seen.caller = std::this_thread::get_id();
    seen.value = co_await run_blocking(rt.blocking_executor(), [&] {
      seen.job = std::this_thread::get_id();
      return 5;
    });
    const Executor executor = co_await boost::asio::this_coro::executor;
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    // The resumed executor has to be a strand over an io_context, and running_in_this_thread
    // confirms the task came back onto it.
    seen.back_on_caller_executor =
        executor.target<Strand>() != nullptr && executor.target<Strand>()->running_in_this_thread();
    co_return seen;
  }());
  EXPECT_EQ(seen.value, 5);
  EXPECT_NE(seen.job, seen.caller);
  EXPECT_NE(seen.job, std::this_thread::get_id());
  EXPECT_TRUE(seen.back_on_caller_executor);
}

TEST(RunBlocking, ExceptionsReachTheAwaitingTask) {
  Runtime rt(2, 1);
  const std::string message = finish(rt, [&]() -> Task<std::string> {
    try {
      // The job's exception is rethrown at the co_await in the awaiting task.
      co_await run_blocking(rt.blocking_executor(), []() -> int { throw std::runtime_error("disk full"); });
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(message, "disk full");
}

TEST(RunBlocking, CarriesMoveOnlyResultsAndVoid) {
  Runtime rt(2, 1);
  bool ran = false;
  const int value = finish(rt, [&]() -> Task<int> {
    // A void job; the co_await yields nothing.
    co_await run_blocking(rt.blocking_executor(), [&] { ran = true; });
    // unique_ptr can only be moved, so this checks that results can be moved through run_blocking.
    auto owned = co_await run_blocking(rt.blocking_executor(), [] { return std::make_unique<int>(9); });
    co_return *owned;
  }());
  EXPECT_TRUE(ran);
  EXPECT_EQ(value, 9);
}

TEST(Timing, SleepIsCancellable) {
  Runtime rt(2, 1);
  // Finishes only if the hour-long sleep gives way to cancellation; the false result is the
  // time-out.
  EXPECT_FALSE(finish(rt, with_timeout(10ms, sleep(std::chrono::hours{1}))));
}

// What an inner task saw of its own end.
enum class InnerEnd { returned, cancelled, still_running };

// Records in end how the sleep ended: cancelled on operation_aborted, returned on completion, and
// unchanged for any other error. Errors are rethrown.
Task<int> observed_sleep(Duration length, std::atomic<InnerEnd>& end) {
  try {
    co_await sleep(length);
  } catch (const boost::system::system_error& error) {
    if (error.code() == boost::asio::error::operation_aborted) {
      end = InnerEnd::cancelled;
    }
    throw;
  }
  end = InnerEnd::returned;
  co_return 3;
}

TEST(Timing, WithTimeoutCancelsTheTaskAndWaitsForItToUnwind) {
  struct Case {
    const char* name;
    Duration task_length;
    Duration limit;
    std::optional<int> result;
    InnerEnd end;
  };
  const Case cases[] = {
      {"task finishing in time gives its value", 1ms, std::chrono::hours{1}, 3, InnerEnd::returned},
      {"task past the limit is cancelled, not abandoned", std::chrono::hours{1}, 10ms, std::nullopt,
       InnerEnd::cancelled},
  };
  Runtime rt(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<InnerEnd> end{InnerEnd::still_running};
    // The result is an optional that is empty on time-out.
    const std::optional<int> result = finish(rt, with_timeout(c.limit, observed_sleep(c.task_length, end)));
    EXPECT_EQ(result, c.result);
    // Read right after with_timeout returned: the task has already ended.
    EXPECT_EQ(end.load(), c.end);
  }
}

// A result type without a default value still travels through every helper.
struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

TEST(Timing, ResultsNeedNoDefaultValue) {
  Runtime rt(2, 1);
  auto make = []() -> Task<NoDefault> { co_return NoDefault(3); };
  EXPECT_EQ(finish(rt, make()).value, 3);
  // with_timeout has to build its optional result without a default NoDefault.
  const auto timed = finish(rt, with_timeout(std::chrono::hours{1}, make()));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->value, 3);
}

TEST(Timing, WithTimeoutRethrowsTheTasksExceptionAtOnce) {
  Runtime rt(2, 1);
  const std::string message = finish(rt, []() -> Task<std::string> {
    try {
      co_await with_timeout(std::chrono::hours{1}, []() -> Task<void> {
        // Throws at once, long before the hour-long limit.
        throw std::runtime_error("failed early");
        co_return;
      }());
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(message, "failed early");
}

TEST(Timing, CancellingTheCallerOfWithTimeoutIsNotATimeOut) {
  Runtime rt(2, 1);
  std::atomic<InnerEnd> end{InnerEnd::still_running};
  enum class Outcome { value, timed_out, aborted };
  std::atomic<Outcome> inner{Outcome::value};
  auto middle = [&]() -> Task<void> {
    try {
      // The inner limit is an hour, so only the outer 10 ms limit can end this call.
      auto result = co_await with_timeout(std::chrono::hours{1}, observed_sleep(std::chrono::hours{1}, end));
      inner = result ? Outcome::value : Outcome::timed_out;
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::operation_aborted) {
        inner = Outcome::aborted;
      }
      throw;
    }
  };
  EXPECT_FALSE(finish(rt, with_timeout(10ms, middle())));
  // The middle with_timeout saw operation_aborted thrown instead of returning nullopt, so
  // cancellation from outside is not reported as its own time-out.
  EXPECT_EQ(inner.load(), Outcome::aborted);
  // The cancellation reached the innermost sleep as well.
  EXPECT_EQ(end.load(), InnerEnd::cancelled);
}

}  // namespace
}  // namespace tamzo::runtime::testing
