#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamzo::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

namespace detail {

// Co_spawn needs a default value for a task that threw; an optional gives
// one for every T.
template <class T>
Task<std::optional<T>> boxed(Task<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}

}  // namespace detail

// Worker threads running one io_context, a lane (one thread with a context of
// its own, for tasks that hand work along in small steps), plus a separate
// pool for blocking work.
//
// `executor()` hands out a new strand on the workers each time it is called: a
// task started on it runs as one logical thread (its `||` branches and its
// cancellation handlers never run at the same time), while different tasks run
// in parallel on the workers.
//
// Tasks started through `spawn` and `block_on` are known to the run time:
// `stop()` cancels them and lets them unwind, so the locks and permits they
// hold are released and nothing of theirs stays parked in a primitive that
// outlives the run time. Start long-lived work through `spawn`.
//
// Asio's cancellation signals are not thread-safe: a task's cancellation is
// emitted on that task's strand. `with_timeout`, `select` and `||` do so by
// construction; `stop()` posts its cancellations to each task's strand.
class Runtime {
  struct Started;

 public:
  // Stops one task started by `spawn_abortable`. Copies refer to the same
  // task; a default-made handle refers to none.
  class AbortHandle {
   public:
    AbortHandle() = default;

    // Asks the task to stop at its next suspension point, at once when it
    // is waiting: what it awaits is cancelled and it unwinds. Never waits
    // for the task; does nothing once the task has ended.
    void abort() const;

   private:
    friend class Runtime;
    explicit AbortHandle(std::shared_ptr<Started> started) : started_(std::move(started)) {}
    std::shared_ptr<Started> started_;
  };

  // How long stop() waits for cancelled tasks to unwind before it stops
  // the workers regardless.
  static constexpr std::chrono::milliseconds stop_grace{5'000};

  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor();
  Executor blocking_executor();

  // Starts a detached task on its own strand. An exception escaping it ends
  // that task only. A coroutine lambda's captures die with the lambda object,
  // usually before the task runs: pass what the task needs as parameters.
  void spawn(Task<void> task);
  // As `spawn`, with a handle that can abort the task later.
  AbortHandle spawn_abortable(Task<void> task);
  // As `spawn_abortable`, on the run time's lane: one thread of its own
  // that runs only the tasks started here. A step that such a task starts
  // (a read, a post, a timer) completes on that same thread, back to back
  // with the next, instead of waking an idle worker for every step: for a
  // task that handles a long stream of small steps, such as the reader of
  // a socket that never stops. A step on the lane must not take long: the
  // other lane tasks wait for it.
  AbortHandle spawn_on_lane(Task<void> task);

  // Runs `task` on the workers and waits for its result on the calling thread
  // (a blocking-pool thread or a thread outside the run time). Refused on a
  // worker thread, where waiting could starve the very task waited for.
  template <class T>
  T block_on(Task<T> task) {
    if (io_.get_executor().running_in_this_thread() || lane_.get_executor().running_in_this_thread()) {
      throw std::logic_error("block_on called on a worker thread");
    }
    auto result = std::make_shared<std::promise<T>>();
    std::future<T> future = result->get_future();
    auto deliver = [result](std::exception_ptr error, auto... value) {
      if (error) {
        result->set_exception(std::move(error));
      } else if constexpr (std::is_void_v<T>) {
        result->set_value();
      } else {
        result->set_value(std::move(*(value, ...)));
      }
    };
    if constexpr (std::is_void_v<T>) {
      start(std::move(task), std::move(deliver));
    } else {
      start(detail::boxed(std::move(task)), std::move(deliver));
    }
    return future.get();
  }

  // Lets running blocking jobs finish, then stops and joins the workers.
  // Tasks still suspended are destroyed with the run time. Idempotent.
  void stop();

  bool stopped() const;

 private:
  struct Started {
    Executor strand;
    boost::asio::cancellation_signal signal;
    // Touched on `strand` only.
    bool begun = false;
    bool cancel_before_begun = false;
    bool finished = false;
  };

  // Asks the task to stop; called on its strand. Asio's co_spawn entry
  // point posts once more after a body that never suspended, and that post
  // throws when the cancellation is already set, outside every handler and
  // so out of the worker. A body that has not begun has not suspended: it
  // is told through a flag instead of the signal and ends at its first
  // step. Once it has begun, the strand runs this only while it is
  // suspended.
  static void cancel_on_strand(const std::shared_ptr<Started>& started);

  // Runs on the task's strand, after co_spawn has bound the cancellation
  // slot.
  template <class T>
  static Task<T> begin(std::shared_ptr<Started> started, Task<T> task) {
    started->begun = true;
    if (started->cancel_before_begun) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      co_return co_await std::move(task);
    }
  }

  // Null once stop() has begun: the task is then not started.
  std::shared_ptr<Started> enter(Executor strand);
  void leave(const std::shared_ptr<Started>& started);

  // The task's record, or null when the run time had stopped.
  template <class T, class Handler>
  std::shared_ptr<Started> start(Task<T> task, Handler handler) {
    return start_on(executor(), std::move(task), std::move(handler));
  }

  template <class T, class Handler>
  std::shared_ptr<Started> start_on(Executor strand, Task<T> task, Handler handler) {
    std::shared_ptr<Started> started = enter(std::move(strand));
    if (!started) {
      if constexpr (std::is_void_v<T>) {
        handler(std::make_exception_ptr(std::logic_error("run time stopped")));
      } else {
        handler(std::make_exception_ptr(std::logic_error("run time stopped")), T{});
      }
      return nullptr;
    }
    boost::asio::co_spawn(started->strand, begin(started, std::move(task)),
                          boost::asio::bind_cancellation_slot(started->signal.slot(),
                                                              [this, started, handler = std::move(handler)](
                                                                  std::exception_ptr error, auto&&... value) mutable {
                                                                // On the task's strand, like every emit of its signal.
                                                                started->finished = true;
                                                                started->signal.slot().clear();
                                                                handler(std::move(error), std::move(value)...);
                                                                leave(started);
                                                              }));
    return started;
  }

  // Declared first so that it is destroyed last: jobs abandoned in the
  // blocking pool may still post to it while they are destroyed.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Run by one thread: told so, the context keeps the work that its own
  // handlers post on that thread instead of waking another for it.
  boost::asio::io_context lane_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> lane_work_;
  std::thread lane_thread_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  mutable std::mutex stop_mutex_;
  bool stopped_ = false;
  std::condition_variable all_left_;
  std::list<std::shared_ptr<Started>> started_;
};

}  // namespace tamzo::runtime
