#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app_context.hpp"
#include "desktop_runtime.hpp"
#include "fake_window.hpp"
#include "setup.hpp"
#include "shell/application.hpp"
#include "window_policy.hpp"

namespace tamzo {
namespace {

// An application shell without a toolkit: private folders under a fresh
// temporary folder, fake windows, and the window-event hook kept for the
// test to call as the toolkit would.
class HeadlessApplication final : public shell::Application {
 public:
  explicit HeadlessApplication(std::filesystem::path root) : root_(std::move(root)) {}

  const shell::AppContext& context() const override { return context_; }
  shell::StateStore& state() override { return state_; }
  std::optional<std::filesystem::path> local_data_folder() const override { return root_ / "data" / "app"; }
  std::optional<std::filesystem::path> configuration_folder() const override { return root_ / "config"; }

  std::variant<std::shared_ptr<shell::Window>, shell::Failure> create_window(
      const shell::WindowConfig& config) override {
    window = std::make_shared<testing::FakeWindow>(config.label, config.url);
    return window;
  }
  void on_window_event(const std::shared_ptr<shell::Window>& target,
                       std::function<void(shell::WindowEvent)> event_hook) override {
    if (target == window) hook = std::move(event_hook);
  }
  void use_notifications(std::shared_ptr<shell::Notifications> given) override { notifications = std::move(given); }

  std::shared_ptr<testing::FakeWindow> window;
  std::function<void(shell::WindowEvent)> hook;
  std::shared_ptr<shell::Notifications> notifications;

 private:
  std::filesystem::path root_;
  shell::AppContext context_ = build_app_context();
  shell::StateStore state_;
};

// The setup hook hands every backend in: the windows' notification component
// among them.
TEST(Setup, TheMainWindowsEventsReachTheMicrophone) {
  char pattern[] = "/tmp/tamzo-setup-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  HeadlessApplication app(root);

  const auto failure = setup(app);
  ASSERT_FALSE(failure) << failure->message;
  ASSERT_TRUE(app.window && app.hook);
  EXPECT_EQ(app.window->label(), main_window_label);
  EXPECT_TRUE(app.notifications);
  auto desktop = app.state().get<DesktopRuntime>();
  ASSERT_TRUE(desktop && desktop->integrations);
  const auto& integrations = *desktop->integrations;

  // Gaining the focus leaves a recording alone; losing it, or the window
  // going away, drops it (its capture then discards the audio).
  struct Case {
    const char* name;
    shell::WindowEvent event;
    std::uint64_t cancellations;
  };
  const Case cases[] = {
      {"focus_gained", shell::WindowEvent::focus_gained, 0},
      {"focus_lost", shell::WindowEvent::focus_lost, 1},
      {"destroyed", shell::WindowEvent::destroyed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = integrations.microphone_cancellations();
    app.hook(c.event);
    EXPECT_EQ(integrations.microphone_cancellations() - before, c.cancellations);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tamzo
