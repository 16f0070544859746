#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/application.hpp"
#include "shell/argument_reader.hpp"
#include "shell/gtk/web_window.hpp"

namespace tamzo::shell::gtk {

class GtkShell final : public Application {
 public:
  explicit GtkShell(ApplicationOptions options);
  ~GtkShell() override;

  const AppContext& context() const override { return options_.context; }
  StateStore& state() override { return *options_.state; }
  std::optional<std::filesystem::path> local_data_folder() const override;
  std::optional<std::filesystem::path> configuration_folder() const override;
  std::variant<std::shared_ptr<Window>, Failure> create_window(const WindowConfig& config) override;
  void on_window_event(const std::shared_ptr<Window>& window, std::function<void(WindowEvent)> hook) override;
  void use_notifications(std::shared_ptr<Notifications> notifications) override {
    notifications_ = std::move(notifications);
  }
  const std::shared_ptr<Notifications>& notifications() const { return notifications_; }

  const ApplicationOptions& options() const { return options_; }
  bool is_local(const char* url) const { return url != nullptr && options_.is_local_document(url); }

  // Runs the setup hook; a failure ends the loop.
  void start();
  std::optional<Failure> take_failure() { return std::move(failure_); }

  // A command call whose arguments are still text: small ones are read here,
  // large ones off the main thread, after which the call comes back to the
  // main thread for the command handler. Calls reach the handler in their
  // order of arrival.
  void take_call(CallText call);

  void window_opened(std::shared_ptr<ViewState> state);
  void window_destroyed(const ViewState& state);
  // The first view, for a WebDriver session that asks for one.
  WebKitWebView* automation_view() const;

 private:
  WebKitWebContext* web_context();
  void dispatch(Invocation invocation);

  ApplicationOptions options_;
  CallIntake intake_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::shared_ptr<ViewState>> windows_;
  std::optional<Failure> failure_;
  std::shared_ptr<Notifications> notifications_;
};

}  // namespace tamzo::shell::gtk
