/*
 * Runs a GLib main loop on a thread of its own and feeds it through a locked queue of callables.
 * Queue owns the context, the loop and the pending work; push attaches at most one idle source at
 * a time, and drain swaps the whole queue out under the lock and runs that batch outside it, so
 * work can dispatch more work without blocking on the mutex. The constructor returns only after
 * the thread has made the context its default. The destructor queues a step that closes the queue
 * and quits the loop, then joins the thread.
 */
#include "main_loop_thread.hpp"

#include <glib.h>

#include <deque>
#include <future>
#include <mutex>

namespace tamzo::testing {

struct MainLoopThread::Queue {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  // True while an idle source is attached and has not yet run, so a burst of pushes shares one
  // source and one drain.
  bool scheduled = false;
  // Set by the quitting step; pushes after it are dropped, so nothing is queued that no drain
  // would run.
  bool closed = false;

  ~Queue() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // One idle source drains the queue, so work runs in dispatch order.
  static gboolean drain(gpointer data) {
    auto* queue = static_cast<Queue*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue->mutex);
      // Clearing `scheduled` in the same locked step as the swap means work pushed while this
      // batch runs attaches a fresh source rather than waiting on one that has already fired.
      batch.swap(queue->work);
      queue->scheduled = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  void push(std::function<void()> item) {
    std::lock_guard lock(mutex);
    if (closed) return;
    work.push_back(std::move(item));
    if (scheduled) return;
    scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, drain, this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

MainLoopThread::MainLoopThread() : queue_(std::make_shared<Queue>()) {
  std::promise<void> running;
  auto started = running.get_future();
  // `running` is captured by reference; this works because the constructor blocks on `started`
  // until set_value has run, after which the thread no longer touches it.
  thread_ = std::thread([queue = queue_, &running] {
    g_main_context_push_thread_default(queue->context);
    running.set_value();
    g_main_loop_run(queue->loop);
    // What was dispatched before the stop still runs.
    Queue::drain(queue.get());
    g_main_context_pop_thread_default(queue->context);
  });
  started.wait();
}

MainLoopThread::~MainLoopThread() {
  // Quitting through the queue places the stop behind every item dispatched earlier, so those
  // items run before the loop ends.
  dispatch([queue = queue_.get()] {
    {
      std::lock_guard lock(queue->mutex);
      queue->closed = true;
    }
    g_main_loop_quit(queue->loop);
  });
  thread_.join();
  // Work left in the queue is destroyed unrun.
  std::lock_guard lock(queue_->mutex);
  queue_->work.clear();
}

void MainLoopThread::dispatch(std::function<void()> work) { queue_->push(std::move(work)); }

std::function<void(std::function<void()>)> MainLoopThread::dispatcher() {
  // The weak pointer lets a dispatcher outlive the thread without keeping the queue alive; once
  // the queue is gone, lock() fails and the work is dropped.
  return [queue = std::weak_ptr<Queue>(queue_)](std::function<void()> work) {
    if (auto alive = queue.lock()) alive->push(std::move(work));
  };
}

MainLoopThread& process_main_loop() {
  // Never destroyed: work may be dispatched to it until the process ends.
  static auto* loop = new MainLoopThread;
  return *loop;
}

}  // namespace tamzo::testing
