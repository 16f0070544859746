// The gateway confirmation of a notification's message, over a real session
// against the gateway double.

#include <gtest/gtest.h>

#include "integrations/notification_target.hpp"
#include "message_routes.hpp"
#include "service_fixture.hpp"

namespace tamzo::integrations::realtime {
namespace {

using session::testing::alice;
using session::testing::alice_password;

class ConfirmTest : public session::testing::ServiceTest {
 protected:
  ConfirmTest() : messages_(*auth_) {
    messages_.add({{"chat_id", "chat-1"}, {"message_id", "m-41"}, {"sequence", 41}, {"sender_user_id", "bob"}});
    messages_.add({{"chat_id", "chat-1"}, {"message_id", "m-42"}, {"sequence", 42}, {"sender_user_id", "bob"}});
    messages_.add({{"chat_id", "chat-1"}, {"message_id", "m-43"}, {"sequence", 43}, {"sender_user_id", "bob"}});
  }

  bool confirm(const NotificationTarget& target) { return run(target.confirm(*service_)); }

  testing::MessageRoutes messages_;
};

TEST_F(ConfirmTest, AsksForTheMessageAloneAndFindsIt) {
  ASSERT_TRUE(login(alice, alice_password, std::nullopt));
  EXPECT_TRUE(confirm({"chat-1", "m-42", 42}));
  auto requests = gateway_->requests();
  const auto& asked = requests.back();
  EXPECT_EQ(asked.method, "GET");
  EXPECT_EQ(asked.path, "/v1/chats/chat-1/messages/context");
  EXPECT_EQ(asked.query, "after=0&around_sequence=42&before=0");
  EXPECT_TRUE(asked.header("authorization").value_or("").starts_with("Bearer "));
}

TEST_F(ConfirmTest, IsFalseForAMessageGoneDeletedOrElsewhere) {
  ASSERT_TRUE(login(alice, alice_password, std::nullopt));
  messages_.update("chat-1", "m-41", {{"deleted", true}});
  messages_.update("chat-1", "m-43", {{"deleted_at", "2026-05-04T10:00:00Z"}});
  struct Case {
    const char* name;
    NotificationTarget target;
  };
  const Case cases[] = {
      {"deleted", {"chat-1", "m-41", 41}},
      {"deleted at a time", {"chat-1", "m-43", 43}},
      {"another message at that sequence", {"chat-1", "m-99", 42}},
      {"no message at that sequence", {"chat-1", "m-44", 44}},
      {"a chat the gateway does not know", {"chat-2", "m-42", 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(confirm(c.target));
  }
}

TEST_F(ConfirmTest, IsFalseWithoutASession) {
  EXPECT_FALSE(confirm({"chat-1", "m-42", 42}));
  EXPECT_EQ(gateway_->request_count(), 0u);
}

}  // namespace
}  // namespace tamzo::integrations::realtime
