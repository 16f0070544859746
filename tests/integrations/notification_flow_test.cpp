// The road of a system notification, with real peers: a signed-in session
// against the gateway double, libnotify talking to a notification server on
// the test's own bus (the click comes from that server, as from a real one),
// and a page channel that records what reaches the page.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "integrations/native_integrations.hpp"
#include "messenger_routes.hpp"
#include "notification_server.hpp"
#include "platform/linux/libnotify_notifications.hpp"
#include "private_bus.hpp"
#include "service_fixture.hpp"
#include "shell/channel.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations {
namespace {

using namespace std::chrono_literals;
using session::testing::alice;
using session::testing::alice_password;
using tamzo::testing::NotificationServer;

constexpr auto bound = 20s;

// The main window as a task sees it: safe from any thread, its focus set by
// the test, its operations recorded.
class TestWindow final : public shell::Window {
 public:
  explicit TestWindow(std::shared_ptr<shell::Notifications> component) : component_(std::move(component)) {}

  const std::string& label() const override { return label_; }
  bool alive() const override { return true; }
  std::optional<std::string> url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  std::optional<bool> is_focused() const override {
    std::lock_guard lock(mutex_);
    return focused_;
  }
  std::optional<bool> is_maximized() const override { return false; }
  bool minimize() override { return record("minimize"); }
  bool maximize() override { return record("maximize"); }
  bool unmaximize() override { return record("unmaximize"); }
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool focus() override { return record("focus"); }
  bool request_close() override { return record("request_close"); }
  std::shared_ptr<shell::Notifications> notifications() const override { return component_; }
  // Nothing here waits for the window manager: every wait ends at once.
  void when_state(std::function<bool(const shell::ReportedState&)>, std::chrono::milliseconds,
                  std::function<void()> done) override {
    done();
  }

  void set_focused(std::optional<bool> focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
  }
  void set_url(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  bool record(const char* name) {
    std::lock_guard lock(mutex_);
    operations_.emplace_back(name);
    return true;
  }

  const std::string label_ = "main";
  std::shared_ptr<shell::Notifications> component_;
  mutable std::mutex mutex_;
  std::optional<std::string> url_ = local_document_url;
  std::optional<bool> focused_ = false;
  std::vector<std::string> operations_;
};

// The page end of the realtime channel: the texts of the messages it
// received, as they were written.
class RecordingPage final : public shell::PageTarget {
 public:
  bool deliver(std::uint64_t, std::string frame_json) override {
    // A frame is {"index": n, "message": <message>}.
    constexpr std::string_view key = "\"message\":";
    const auto at = frame_json.find(key);
    if (at == std::string::npos) return true;
    std::string text = frame_json.substr(at + key.size(), frame_json.size() - at - key.size() - 1);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(text));
    changed_.notify_all();
    return true;
  }
  // The first message of `kind` received (waiting for it, within the
  // bound); empty when none came.
  std::string wait_for_kind(const std::string& kind) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, bound, [&] {
      for (const auto& text : messages_) {
        if (kind_of(text) == kind) {
          found = text;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::size_t count_of_kind(const std::string& kind) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& text : messages_) count += kind_of(text) == kind ? 1 : 0;
    return count;
  }

 private:
  static std::string kind_of(const std::string& text) {
    auto value = json::parse(text);
    return value && value->is_object() ? value->value("kind", "") : "";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

json::Json message_created(const std::string& chat_id, const std::string& message_id, std::int64_t sequence,
                           const std::string& sender = "bob") {
  return {{"type", "message.created"},
          {"chat_id", chat_id},
          {"message_id", message_id},
          {"sequence", sequence},
          {"sender_user_id", sender}};
}

class NotificationFlowTest : public session::testing::ServiceTest {
 protected:
  explicit NotificationFlowTest(NotificationLimits limits = {})
      : bus_(testing::process_session_bus()),
        server_(bus_),
        component_(std::make_shared<platform::LibnotifyNotifications>("Тамзо")),
        window_(std::make_shared<TestWindow>(component_)),
        page_(std::make_shared<RecordingPage>()),
        channel_(page_, 1),
        integrations_(NativeIntegrations::create({}, limits)) {
    auth_->websocket("/v1/ws");
    // Bob writes alice nine messages, sequences 1 to 9, in their direct chat.
    tamzo::testing::install_messenger_routes(*auth_, messenger_);
    chat_ = messenger_->direct_open("bob", {{"peer_user_id", "alice"}}).body.value("chat_id", "");
    for (int sequence = 1; sequence <= 9; ++sequence) {
      auto sent = messenger_->message_send("bob", chat_, {{"body", "message " + std::to_string(sequence)}});
      ids_.push_back(sent.body.value("message_id", ""));
      EXPECT_EQ(sent.body.value("sequence", 0), sequence);
    }
    sign_in();
  }

  // The id of bob's message at `sequence`.
  const std::string& id(int sequence) const { return ids_.at(static_cast<std::size_t>(sequence - 1)); }
  // Bob's message at `sequence` as the gateway announces it.
  json::Json created(int sequence) const { return message_created(chat_, id(sequence), sequence); }

  ~NotificationFlowTest() override {
    // Tasks still waiting for a click end before the peers they use.
    runtime_.stop();
  }

  void sign_in() {
    ASSERT_TRUE(login(alice, alice_password, std::nullopt));
    auto scope = run(service_->scope());
    ASSERT_TRUE(scope);
    scope_ = *scope;
    set_context({std::nullopt, false, true, false});
  }

  void set_context(DesktopContext context) {
    ASSERT_TRUE(run(integrations_->set_context(*service_, std::move(context))));
  }

  bool notify(const json::Json& event) {
    return integrations_->notify(runtime_, window_, service_, scope_, channel_, event);
  }

  // A realtime subscription of the page whose epoch the page acknowledged,
  // so that a click can open its message; its epoch.
  std::uint64_t subscribe() {
    auto started = run(integrations_->start(window_, service_, channel_, runtime_));
    EXPECT_TRUE(started);
    auto reconcile = json::parse(page_->wait_for_kind("reconcile"));
    EXPECT_TRUE(reconcile && reconcile->contains("epoch"));
    const std::uint64_t epoch = reconcile ? reconcile->value("epoch", std::uint64_t{0}) : 0;
    EXPECT_TRUE(integrations_->acknowledge_reconciliation(epoch));
    EXPECT_FALSE(page_->wait_for_kind("status").empty());
    return epoch;
  }

  // Waits until no notification task runs.
  void settle(std::chrono::milliseconds within = bound) {
    auto settled =
        boost::asio::co_spawn(runtime_.executor(), integrations_->notifications_settled(), boost::asio::use_future);
    ASSERT_EQ(settled.wait_for(within), std::future_status::ready);
  }

  // Clicks the body of the server's `index`th notification.
  void tap(std::size_t index) {
    ASSERT_TRUE(server_.wait_for_shown(index + 1, bound));
    server_.invoke_action(server_.shown()[index].id, "default");
  }

  std::vector<tamzo::testing::RecordedRequest> context_requests() const {
    std::vector<tamzo::testing::RecordedRequest> found;
    for (auto& request : gateway_->requests()) {
      if (request.path.ends_with("/messages/context")) found.push_back(request);
    }
    return found;
  }

  std::string bus_;
  NotificationServer server_;
  std::shared_ptr<platform::LibnotifyNotifications> component_;
  std::shared_ptr<TestWindow> window_;
  std::shared_ptr<RecordingPage> page_;
  shell::Channel channel_;
  std::shared_ptr<NativeIntegrations> integrations_;
  std::shared_ptr<tamzo::testing::MessengerState> messenger_ = std::make_shared<tamzo::testing::MessengerState>();
  std::string chat_;
  std::vector<std::string> ids_;
  session::SessionScope scope_;
};

TEST_F(NotificationFlowTest, OnlyNewMessagesFromOthersAreAnnounced) {
  struct Case {
    const char* name;
    json::Json event;
    bool announced;
  };
  json::Json no_sender = created(3);
  no_sender.erase("sender_user_id");
  json::Json numeric_sender = created(4);
  numeric_sender["sender_user_id"] = 7;
  json::Json edited = created(5);
  edited["type"] = "message.updated";
  const Case cases[] = {
      {"from the signed-in account itself", message_created(chat_, id(1), 1, "alice"), false},
      {"without a sender", no_sender, false},
      {"with a sender that is not text", numeric_sender, false},
      {"another event type", edited, false},
      {"sequence zero", message_created(chat_, id(6), 0), false},
      {"a message id that is not an identifier", message_created(chat_, "m 6", 6), false},
      {"from somebody else", created(2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(notify(c.event), c.announced);
  }
  ASSERT_TRUE(server_.wait_for_shown(1, bound));
  auto shown = server_.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Тамзо");
  EXPECT_EQ(shown[0].body, "Новое сообщение");
}

TEST_F(NotificationFlowTest, TheChatOnScreenIsNotAnnouncedWhileTheWindowHasTheFocus) {
  set_context({chat_, false, true, false});
  struct Case {
    const char* name;
    std::optional<bool> focused;
    bool chat_on_screen;
    bool announced;
  };
  const Case cases[] = {
      {"focused, the chat on screen", true, true, false},
      {"focus unknown, the chat on screen", std::nullopt, true, false},
      {"focused, another chat", true, false, true},
      {"not focused, the chat on screen", false, true, true},
  };
  int sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_->set_focused(c.focused);
    ++sequence;
    const std::string chat = c.chat_on_screen ? chat_ : "chat-2";
    EXPECT_EQ(notify(message_created(chat, id(sequence), sequence)), c.announced);
  }
  ASSERT_TRUE(server_.wait_for_shown(2, bound));
  EXPECT_EQ(server_.shown().size(), 2u);
}

TEST_F(NotificationFlowTest, NothingIsAnnouncedUnlessThePageAskedForNotificationsInThisSession) {
  set_context({std::nullopt, false, false, false});
  EXPECT_FALSE(notify(created(1)));
  // A context stored for another scope counts as none.
  set_context({std::nullopt, false, true, false});
  session::SessionScope other = scope_;
  other.account_id = "someone-else";
  EXPECT_FALSE(integrations_->notify(runtime_, window_, service_, other, channel_, created(2)));
  EXPECT_TRUE(notify(created(3)));
}

TEST_F(NotificationFlowTest, FiveMessagesShowFourAndTheFifthIsDroppedNotQueued) {
  std::vector<bool> announced;
  for (int sequence = 1; sequence <= 5; ++sequence) {
    announced.push_back(notify(created(sequence)));
  }
  EXPECT_EQ(announced, (std::vector<bool>{true, true, true, true, false}));
  ASSERT_TRUE(server_.wait_for_shown(4, bound));
  // Tapping the four lets their tasks finish; nothing shows up for the fifth.
  for (std::size_t i = 0; i < 4; ++i) tap(i);
  settle();
  EXPECT_EQ(context_requests().size(), 4u);
  EXPECT_EQ(server_.shown().size(), 4u);
}

TEST_F(NotificationFlowTest, TheSameMessageIsAnnouncedOncePerSession) {
  EXPECT_TRUE(notify(created(1)));
  EXPECT_FALSE(notify(created(1)));
  // Shown before the session ends: a task whose session is gone shows nothing.
  ASSERT_TRUE(server_.wait_for_shown(1, bound));
  // The session's end ends the wait for the click at once, well before the
  // click limit; a sign-in starts a new generation, in which the message is
  // new again.
  ASSERT_TRUE(logout());
  settle(notifications::click_limit / 2);
  sign_in();
  EXPECT_TRUE(notify(created(1)));
  ASSERT_TRUE(server_.wait_for_shown(2, bound));
  EXPECT_EQ(server_.shown().size(), 2u);
}

TEST_F(NotificationFlowTest, AMessagePushedByTheGatewayIsAnnouncedAndItsTapOpensIt) {
  const std::uint64_t epoch = subscribe();
  ASSERT_EQ(gateway_->push_text_to_all(created(3).dump()), 1u);
  ASSERT_TRUE(server_.wait_for_shown(1, bound));
  auto shown = server_.shown()[0];
  EXPECT_EQ(shown.summary, "Тамзо");
  EXPECT_EQ(shown.body, "Новое сообщение");
  tap(0);

  const std::string opened = page_->wait_for_kind("notification_open");
  EXPECT_EQ(opened, R"({"realm":")" + scope_.realm + R"(","account_id":")" + scope_.account_id +
                        R"(","kind":"notification_open","epoch":)" + std::to_string(epoch) + R"(,"chat_id":")" + chat_ +
                        R"(","message_id":")" + id(3) + R"(","around_sequence":3})");
  auto asked = context_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].path, "/v1/chats/" + chat_ + "/messages/context");
  EXPECT_EQ(asked[0].query, "after=0&around_sequence=3&before=0");
  EXPECT_EQ(window_->operations(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  // The event itself reached the page as well.
  EXPECT_EQ(page_->count_of_kind("event"), 1u);
}

TEST_F(NotificationFlowTest, ATapOnADeletedMessageOpensNothing) {
  subscribe();
  struct Case {
    const char* name;
    int sequence;
    bool deleted_before_shown;  // else between the show and the tap
  };
  const Case cases[] = {
      {"deleted before it was announced", 2, true},
      {"deleted while its notification waited", 5, false},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.deleted_before_shown) ASSERT_TRUE(messenger_->message_delete("bob", chat_, id(c.sequence)).success());
    ASSERT_TRUE(notify(created(c.sequence)));
    ASSERT_TRUE(server_.wait_for_shown(index + 1, bound));
    if (!c.deleted_before_shown) ASSERT_TRUE(messenger_->message_delete("bob", chat_, id(c.sequence)).success());
    tap(index++);
    settle();
  }
  EXPECT_EQ(context_requests().size(), 2u);
  EXPECT_TRUE(window_->operations().empty());
  EXPECT_EQ(page_->count_of_kind("notification_open"), 0u);
}

TEST_F(NotificationFlowTest, ATapOnceTheSubscriptionStoppedConfirmsButOpensNothing) {
  subscribe();
  ASSERT_TRUE(notify(created(4)));
  ASSERT_TRUE(server_.wait_for_shown(1, bound));
  integrations_->stop();
  tap(0);
  settle();
  EXPECT_EQ(context_requests().size(), 1u);
  EXPECT_TRUE(window_->operations().empty());
  EXPECT_EQ(page_->count_of_kind("notification_open"), 0u);
}

TEST_F(NotificationFlowTest, ADialogClosedSoonAfterTheTapLetsItThrough) {
  subscribe();
  set_context({std::nullopt, false, true, true});
  ASSERT_TRUE(notify(created(3)));
  tap(0);
  // The task looks again every half second, for five seconds.
  set_context({std::nullopt, false, true, false});
  EXPECT_FALSE(page_->wait_for_kind("notification_open").empty());
  EXPECT_EQ(context_requests().size(), 1u);
}

class DialogTest : public NotificationFlowTest {
 protected:
  DialogTest() : NotificationFlowTest(NotificationLimits{.dialog_pause = 10ms}) {}
};

TEST_F(DialogTest, ADialogKeptOpenAbandonsTheTap) {
  set_context({std::nullopt, false, true, true});
  ASSERT_TRUE(notify(created(3)));
  tap(0);
  settle();
  EXPECT_TRUE(context_requests().empty());
  EXPECT_TRUE(window_->operations().empty());
}

class LateTapTest : public NotificationFlowTest {
 protected:
  // Long enough for a tap made at once to arrive in time on a loaded machine.
  LateTapTest() : NotificationFlowTest(NotificationLimits{.click = 3s}) {}
};

TEST_F(LateTapTest, ATapAfterTheLimitDoesNothing) {
  subscribe();
  ASSERT_TRUE(notify(created(1)));
  ASSERT_TRUE(server_.wait_for_shown(1, bound));
  // The task gives up once the limit has passed without a click.
  settle();
  tap(0);
  // A later notification tapped in time opens its own message, and only it.
  ASSERT_TRUE(notify(created(2)));
  tap(1);
  settle();
  auto asked = context_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "after=0&around_sequence=2&before=0");
  EXPECT_EQ(page_->count_of_kind("notification_open"), 1u);
}

}  // namespace
}  // namespace tamzo::integrations
