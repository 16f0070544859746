#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/notifications.hpp"

namespace tamzo::shell {

// A window's state as the window manager last reported it.
struct ReportedState {
  bool maximized = false;
  bool minimized = false;
};

// A window as native code sees it, from any thread.
//
// Queries read a snapshot that the main thread keeps current, so a task on a
// worker thread never waits for the event loop. Operations touch the toolkit
// only on the main thread: called there they act at once and report the
// toolkit's answer; called elsewhere they are posted to the main thread and
// report only whether the window still existed when they were posted.
// Once the window is destroyed every query answers nullopt and every
// operation false; nothing ever reaches freed toolkit objects.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual bool alive() const = 0;
  virtual std::optional<std::string> url() const = 0;
  virtual std::optional<bool> is_focused() const = 0;
  virtual std::optional<bool> is_maximized() const = 0;

  virtual bool minimize() = 0;
  virtual bool maximize() = 0;
  virtual bool unmaximize() = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool focus() = 0;
  // Posted to the event loop even from the main thread, so that a command that
  // closes its own window still answers first.
  virtual bool request_close() = 0;

  // The desktop-notification component of the window's application, or null
  // when it has none.
  virtual std::shared_ptr<Notifications> notifications() const { return nullptr; }

  // Minimise and maximise are requests that the window manager carries out in
  // its own time; this is how a caller learns that it has, without blocking
  // the event loop. Calls `done` once, on the main thread: as soon as
  // `reached` holds for the reported state (tested at once, then at every
  // report), when `limit` has passed, or when the window is destroyed.
  virtual void when_state(std::function<bool(const ReportedState&)> reached, std::chrono::milliseconds limit,
                          std::function<void()> done) = 0;
};

enum class WindowEvent {
  destroyed,
  focus_gained,
  focus_lost,
};

}  // namespace tamzo::shell
