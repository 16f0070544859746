// The gateway confirmation of a notification's message, over a real session
// against the gateway double and its messenger.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integrations/notification_target.hpp"
#include "messenger_routes.hpp"
#include "service_fixture.hpp"

namespace tamzo::integrations::realtime {
namespace {

using session::testing::alice;
using session::testing::alice_password;

class ConfirmTest : public session::testing::ServiceTest {
 protected:
  // Bob writes alice three messages, sequences 1 to 3, in their direct chat.
  ConfirmTest() {
    tamzo::testing::install_messenger_routes(*auth_, messenger_);
    auto chat = messenger_->direct_open("bob", {{"peer_user_id", "alice"}});
    chat_ = chat.body.value("chat_id", "");
    for (int i = 1; i <= 3; ++i) {
      auto sent = messenger_->message_send("bob", chat_, {{"body", "message " + std::to_string(i)}});
      ids_.push_back(sent.body.value("message_id", ""));
      EXPECT_EQ(sent.body.value("sequence", 0), i);
    }
  }

  // The id of the message at `sequence`.
  const std::string& id(int sequence) const { return ids_.at(static_cast<std::size_t>(sequence - 1)); }

  bool confirm(const NotificationTarget& target) { return run(target.confirm(*service_)); }

  std::shared_ptr<tamzo::testing::MessengerState> messenger_ = std::make_shared<tamzo::testing::MessengerState>();
  std::string chat_;
  std::vector<std::string> ids_;
};

// The double, like the gateway, writes its zero time as the deletion time of
// every message never deleted.
TEST_F(ConfirmTest, AsksForTheMessageAloneAndFindsIt) {
  ASSERT_TRUE(login(alice, alice_password, std::nullopt));
  EXPECT_TRUE(confirm({chat_, id(2), 2}));
  auto requests = gateway_->requests();
  const auto& asked = requests.back();
  EXPECT_EQ(asked.method, "GET");
  EXPECT_EQ(asked.path, "/v1/chats/" + chat_ + "/messages/context");
  EXPECT_EQ(asked.query, "after=0&around_sequence=2&before=0");
  EXPECT_TRUE(asked.header("authorization").value_or("").starts_with("Bearer "));
}

TEST_F(ConfirmTest, IsFalseForAMessageGoneDeletedOrElsewhere) {
  ASSERT_TRUE(login(alice, alice_password, std::nullopt));
  ASSERT_TRUE(messenger_->message_delete("bob", chat_, id(1)).success());
  struct Case {
    const char* name;
    NotificationTarget target;
  };
  const Case cases[] = {
      {"deleted", {chat_, id(1), 1}},
      {"another message at that sequence", {chat_, "m-99", 2}},
      {"no message at that sequence", {chat_, "m-4", 4}},
      {"a chat the gateway does not know", {"chat-2", id(2), 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(confirm(c.target));
  }
}

TEST_F(ConfirmTest, IsFalseWithoutASession) {
  EXPECT_FALSE(confirm({chat_, id(2), 2}));
  EXPECT_EQ(gateway_->request_count(), 0u);
}

}  // namespace
}  // namespace tamzo::integrations::realtime
