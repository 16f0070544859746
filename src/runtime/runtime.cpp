#include "runtime/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include <pthread.h>

#include <algorithm>

namespace tamzo::runtime {

namespace asio = boost::asio;

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : io_(static_cast<int>(std::max<std::size_t>(workers, 1))),
      work_(asio::make_work_guard(io_)),
      lane_work_(asio::make_work_guard(lane_)),
      blocking_(std::max<std::size_t>(blocking, 1)) {
  lane_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tamzo-lane");
    lane_.run();
  });
  const std::size_t count = std::max<std::size_t>(workers, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      // Named for profilers and per-thread CPU accounts.
      pthread_setname_np(pthread_self(), "tamzo-worker");
      io_.run();
    });
  }
}

Runtime::~Runtime() { stop(); }

// The strands submit to the workers as continuations: a strand that has
// more work when its handler returns (its task's next step, posted while the
// step before ran) is queued again by the thread that ran it, which usually
// takes it next, instead of waking an idle worker for it. Each wake-up costs
// tens of microseconds on a machine whose idle processors sleep. Work handed
// to a strand that is idle, or from outside the workers, still wakes one.
Executor Runtime::executor() {
  return asio::make_strand(asio::prefer(io_.get_executor(), asio::execution::relationship.continuation));
}

Executor Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::spawn(Task<void> task) {
  start(std::move(task), [](std::exception_ptr) noexcept {});
}

Runtime::AbortHandle Runtime::spawn_abortable(Task<void> task) {
  return AbortHandle(start(std::move(task), [](std::exception_ptr) noexcept {}));
}

Runtime::AbortHandle Runtime::spawn_on_lane(Task<void> task) {
  return AbortHandle(start_on(asio::make_strand(lane_), std::move(task), [](std::exception_ptr) noexcept {}));
}

void Runtime::AbortHandle::abort() const {
  if (!started_) {
    return;
  }
  // Emitted on the task's strand, like every emit of its signal; the
  // cancellation stays recorded, so a task that is between two waits stops
  // at the next one.
  asio::post(started_->strand, [started = started_] { cancel_on_strand(started); });
}

void Runtime::cancel_on_strand(const std::shared_ptr<Started>& started) {
  if (started->finished) {
    return;
  }
  if (!started->begun) {
    started->cancel_before_begun = true;
    return;
  }
  started->signal.emit(asio::cancellation_type::terminal);
}

std::shared_ptr<Runtime::Started> Runtime::enter(Executor strand) {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) {
    return nullptr;
  }
  auto started = std::make_shared<Started>();
  started->strand = std::move(strand);
  started_.push_back(started);
  return started;
}

void Runtime::leave(const std::shared_ptr<Started>& started) {
  std::lock_guard lock(stop_mutex_);
  started_.remove(started);
  if (started_.empty()) {
    all_left_.notify_all();
  }
}

void Runtime::stop() {
  {
    std::unique_lock lock(stop_mutex_);
    if (stopped_) {
      return;
    }
    stopped_ = true;
    for (const std::shared_ptr<Started>& started : started_) {
      asio::post(started->strand, [started] { cancel_on_strand(started); });
    }
    // A task stopping its own run time cannot unwind while it waits here.
    if (!io_.get_executor().running_in_this_thread() && !lane_.get_executor().running_in_this_thread()) {
      all_left_.wait_for(lock, stop_grace, [this] { return started_.empty(); });
    }
  }
  // Blocking jobs already running may be waiting on a task of the workers,
  // so the workers keep going until those jobs are done. Jobs not started
  // yet are abandoned.
  blocking_.stop();
  blocking_.join();
  work_.reset();
  io_.stop();
  lane_work_.reset();
  lane_.stop();
  if (lane_thread_.joinable()) {
    if (lane_thread_.get_id() == std::this_thread::get_id()) {
      lane_thread_.detach();
    } else {
      lane_thread_.join();
    }
  }
  for (std::thread& worker : workers_) {
    if (!worker.joinable()) {
      continue;
    }
    // A task may stop its own run time; its thread ends once it returns.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

bool Runtime::stopped() const {
  std::lock_guard lock(stop_mutex_);
  return stopped_;
}

}  // namespace tamzo::runtime
