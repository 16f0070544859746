#pragma once

// A GLib main loop on a thread of its own, standing in for the app's main
// thread: work handed to `dispatch` runs there in order, with the loop's
// context as that thread's default, so GLib clients created from it deliver
// their signals there too.

#include <functional>
#include <memory>
#include <thread>

namespace tamzo::testing {

class MainLoopThread {
 public:
  MainLoopThread();
  // Runs what is already dispatched, then stops the loop and joins it.
  ~MainLoopThread();
  MainLoopThread(const MainLoopThread&) = delete;
  MainLoopThread& operator=(const MainLoopThread&) = delete;

  void dispatch(std::function<void()> work);
  // A dispatcher to hand to components; it stays usable after the thread is
  // gone (work is then destroyed unrun).
  std::function<void(std::function<void()>)> dispatcher();

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

// The loop that stands for the app's main thread in this test process. GLib
// clients that keep process-wide state (libnotify's proxy delivers its signals
// to the context it was first used from) need the same loop in every test, so
// it lives as long as the process.
MainLoopThread& process_main_loop();

}  // namespace tamzo::testing
