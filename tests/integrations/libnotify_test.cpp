// The libnotify backend against a notification server on the test's own bus.
// Nothing in this process runs a GLib main loop for the backend: its clicks
// and answers arrive through the notification thread it keeps itself.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "notification_server.hpp"
#include "platform/linux/libnotify_notifications.hpp"
#include "private_bus.hpp"

namespace tamzo::platform {
namespace {

using namespace std::chrono_literals;
using testing::NotificationServer;

constexpr auto bound = 20s;

// The actions the backend reported, in order.
class ActionLog {
 public:
  void record(const shell::NotificationAction& action) {
    std::lock_guard lock(mutex_);
    actions_.push_back(action);
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return actions_.size() >= count; });
  }
  std::vector<shell::NotificationAction> actions() {
    std::lock_guard lock(mutex_);
    return actions_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<shell::NotificationAction> actions_;
};

class LibnotifyTest : public ::testing::Test {
 protected:
  LibnotifyTest() : bus_(testing::process_session_bus()) {}

  void start_server() { server_ = std::make_unique<NotificationServer>(bus_); }

  std::shared_ptr<LibnotifyNotifications> backend() {
    if (!backend_) {
      backend_ = std::make_shared<LibnotifyNotifications>("Тамзо", answer_limit_);
      EXPECT_TRUE(backend_->register_action_handler([log = log_](const auto& action) { log->record(action); }));
    }
    return backend_;
  }

  // Asks for a notification; the backend's verdict comes later.
  std::future<bool> ask(std::int32_t id) {
    auto verdict = std::make_shared<std::promise<bool>>();
    auto done = verdict->get_future();
    backend()->show(shell::Notification{id, "Тамзо", "Новое сообщение"},
                    [verdict](bool shown) { verdict->set_value(shown); });
    return done;
  }

  static std::optional<bool> verdict(std::future<bool>& done) {
    if (done.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return done.get();
  }

  // Shows a notification and waits for the backend's verdict.
  std::optional<bool> show(std::int32_t id) {
    auto done = ask(id);
    return verdict(done);
  }

  std::string bus_;
  std::chrono::milliseconds answer_limit_ = shell::show_answer_limit;
  std::shared_ptr<ActionLog> log_ = std::make_shared<ActionLog>();
  std::unique_ptr<NotificationServer> server_;
  std::shared_ptr<LibnotifyNotifications> backend_;
};

TEST_F(LibnotifyTest, ShowsTitleAndBodyWithADefaultAction) {
  start_server();
  EXPECT_EQ(show(7), true);
  ASSERT_TRUE(server_->wait_for_shown(1, bound));
  auto shown = server_->shown().front();
  EXPECT_EQ(shown.app_name, "Тамзо");
  EXPECT_EQ(shown.summary, "Тамзо");
  EXPECT_EQ(shown.body, "Новое сообщение");
  // The server finds the app's name and icon through its desktop entry.
  EXPECT_EQ(shown.desktop_entry, "ru.tamzo.desktop");
  ASSERT_GE(shown.actions.size(), 2u);
  EXPECT_EQ(shown.actions[0], "default");
}

TEST_F(LibnotifyTest, ActionsAreReportedWithTheIdTheNotificationWasShownWith) {
  start_server();
  ASSERT_EQ(show(41), true);
  ASSERT_EQ(show(42), true);
  ASSERT_TRUE(server_->wait_for_shown(2, bound));
  auto shown = server_->shown();
  // The server numbers its notifications itself; the report carries ours.
  // Only the click on the body is an action of ours; others are dropped.
  server_->invoke_action(shown[1].id, "other");
  server_->invoke_action(shown[1].id, "default");
  server_->invoke_action(shown[0].id, "default");
  ASSERT_TRUE(log_->wait_for(2));
  auto actions = log_->actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].notification, 42);
  EXPECT_EQ(actions[0].action, "tap");
  EXPECT_EQ(actions[1].notification, 41);
  EXPECT_EQ(actions[1].action, "tap");
}

TEST_F(LibnotifyTest, ANotificationClosedByItsServerIsReleasedAndOthersStillReport) {
  start_server();
  ASSERT_EQ(show(1), true);
  ASSERT_EQ(show(2), true);
  ASSERT_TRUE(server_->wait_for_shown(2, bound));
  auto shown = server_->shown();
  server_->close(shown[0].id, 2);
  server_->invoke_action(shown[1].id, "default");
  ASSERT_TRUE(log_->wait_for(1));
  EXPECT_EQ(log_->actions().back().notification, 2);
}

TEST_F(LibnotifyTest, AServerThatRefusesMakesTheShowFail) {
  start_server();
  server_->refuse_notify(true);
  EXPECT_EQ(show(1), false);
}

TEST_F(LibnotifyTest, AServerThatStopsAnsweringHoldsNoCallerAndShowsGivenUpMeanwhileAreNotSent) {
  answer_limit_ = 300ms;
  start_server();
  server_->hold_notify(true);
  // Asking returns at once, although the server never answers.
  auto first = ask(1);
  ASSERT_TRUE(server_->wait_for_held(1, bound));
  auto second = ask(2);
  EXPECT_EQ(second.wait_for(answer_limit_), std::future_status::timeout)
      << "no verdict while the server holds the show before it";

  // The server answers again: the held show failed, and the one behind it,
  // older than the limit by now, is dropped without reaching the server.
  server_->hold_notify(false);
  EXPECT_EQ(verdict(first), false);
  EXPECT_EQ(verdict(second), false);
  ASSERT_EQ(show(3), true);
  ASSERT_TRUE(server_->wait_for_shown(1, bound));
  auto shown = server_->shown();
  ASSERT_EQ(shown.size(), 1u) << "only the show asked after the server recovered reached it";
  server_->invoke_action(shown[0].id, "default");
  ASSERT_TRUE(log_->wait_for(1));
  EXPECT_EQ(log_->actions().front().notification, 3);
}

TEST_F(LibnotifyTest, WithNoServerOnTheBusTheShowFails) {
  EXPECT_EQ(show(1), false);
  // Start-up went on: a server that appears later is used.
  start_server();
  EXPECT_EQ(show(2), true);
}

TEST_F(LibnotifyTest, OnlyOneActionHandlerIsAccepted) {
  backend();
  EXPECT_FALSE(backend_->register_action_handler([](const auto&) {}));
}

}  // namespace
}  // namespace tamzo::platform
