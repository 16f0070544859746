#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/application.hpp"
#include "shell/page_outbox.hpp"
#include "shell/window.hpp"

namespace tamzo::shell::gtk {

class GtkShell;

// Everything one window shares between the main thread and other threads.
// The toolkit pointers are used only on the main thread and only while
// `alive` is true; `alive` turns false on the main thread when the window is
// destroyed, before the toolkit frees anything.
struct ViewState {
  std::string label;
  GtkShell* shell = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  std::atomic<bool> alive{true};
  // One more for every document the view commits; frames for a document that
  // was replaced are not delivered.
  std::atomic<std::uint64_t> generation{0};
  // Channel frames on their way to the page, and the answers ordered behind
  // them. Set before the first command call can arrive.
  std::shared_ptr<PageOutbox> outbox;

  mutable std::mutex mutex;  // guards the snapshot below
  std::optional<std::string> url;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;

  std::vector<std::function<void(WindowEvent)>> hooks;  // main thread only

  // Callers of `when_state` still waiting (main thread only).
  struct StateWaiter {
    std::uint64_t id;
    std::function<bool(const ReportedState&)> reached;
    std::function<void()> done;
    guint timer;
  };
  std::vector<StateWaiter> state_waiters;
  std::uint64_t last_waiter = 0;
};

class WebWindow final : public Window {
 public:
  explicit WebWindow(std::shared_ptr<ViewState> state) : state_(std::move(state)) {}

  const std::string& label() const override { return state_->label; }
  bool alive() const override { return state_->alive.load(); }
  std::optional<std::string> url() const override;
  std::optional<bool> is_focused() const override;
  std::optional<bool> is_maximized() const override;

  bool minimize() override;
  bool maximize() override;
  bool unmaximize() override;
  bool unminimize() override;
  bool show() override;
  bool focus() override;
  bool request_close() override;
  std::shared_ptr<Notifications> notifications() const override;
  void when_state(std::function<bool(const ReportedState&)> reached, std::chrono::milliseconds limit,
                  std::function<void()> done) override;

  const std::shared_ptr<ViewState>& state() const { return state_; }

 private:
  bool perform(void (*operation)(GtkWindow*));

  std::shared_ptr<ViewState> state_;
};

// Builds the window and its web view on the main thread.
std::variant<std::shared_ptr<WebWindow>, Failure> build_web_window(GtkShell& shell, WebKitWebContext* context,
                                                                   const WindowConfig& config);

}  // namespace tamzo::shell::gtk
