// Realtime events: who hears of which change, in what order, and the
// account that answers.

#include <set>
#include <thread>

#include "messenger_fixture.hpp"
#include "messenger_responder.hpp"

namespace tamzo::testing::messenger_tests {
namespace {

// What the desktop accepts from the gateway's WebSocket: one of six types and
// a chat id of identifier characters; never a credential.
bool accepted(const Json& event) {
  // Exactly these six type strings pass. Any other type makes the event rejected, even when its
  // chat id is well formed.
  static const std::set<std::string> types = {"message.created", "message.updated",     "message.deleted",
                                              "receipt.updated", "conversation.closed", "conversation.removed"};
  // Each key is checked for presence and kind before it is read, so a malformed event returns
  // false instead of throwing from the JSON accessors.
  if (!event.is_object() || !event.contains("type") || !event["type"].is_string() ||
      !types.count(event["type"].get<std::string>()) || !event.contains("chat_id") || !event["chat_id"].is_string())
    return false;
  const std::string chat = event["chat_id"];
  // The chat id must be 1 to 128 characters, each an ASCII letter, digit, underscore or hyphen.
  // "grp_team" passes; an empty id, or one with a slash or a space, fails.
  if (chat.empty() || chat.size() > 128 ||
      chat.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != std::string::npos)
    return false;
  // A token under either key rejects an event whose type and chat id are otherwise valid.
  return !event.contains("access_token") && !event.contains("refresh_token");
}

TEST_F(MessengerTest, EveryMemberHearsOfEveryChangeWhoeverMadeIt) {
  const auto chat = group("alice", "grp_team", {"bob", "carol"});
  // Clearing here drops whatever was recorded while the group was set up, so each member's count
  // below covers only the send.
  events_->clear();
  const std::string id = send("bob", chat, "план на неделю")["message_id"];
  for (const char* account : {"alice", "bob", "carol"}) {
    auto heard = events_->of(account);
    ASSERT_EQ(heard.size(), 1u) << account;
    EXPECT_EQ(heard[0]["type"], "message.created");
    EXPECT_EQ(heard[0]["message_id"], id);
    EXPECT_EQ(heard[0]["sender_user_id"], "bob");
    // The first message of a fresh group carries sequence 1.
    EXPECT_EQ(heard[0]["sequence"], 1);
    EXPECT_EQ(heard[0]["body"], "план на неделю");
  }
  // dave is in none of these chats, so any event reaching him would be a leak across chats.
  EXPECT_TRUE(events_->of("dave").empty());

  // Each case pairs an acting account and its request with the one event type that every member
  // must then hear.
  struct Case {
    const char* name;
    std::string account;
    Json request;
    const char* type;
  };
  // The cases build on each other in this order. The edit and deletion act on the message sent
  // above, and the group is closed before it is removed.
  const Case cases[] = {
      {"a member reads",
       "carol",
       {{"operation", "receipt_read"}, {"params", {{"chat_id", chat}}}, {"body", {{"sequence", 1}}}},
       "receipt.updated"},
      {"the sender edits",
       "bob",
       {{"operation", "message_edit"},
        {"params", {{"chat_id", chat}, {"message_id", id}}},
        {"body", {{"body", "план"}}}},
       "message.updated"},
      {"the sender deletes",
       "bob",
       {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", id}}}},
       "message.deleted"},
      {"the admin closes",
       "alice",
       {{"operation", "group_close"}, {"params", {{"group_id", chat}}}},
       "conversation.closed"},
      {"the admin removes",
       "alice",
       {{"operation", "group_remove"}, {"params", {{"group_id", chat}}}},
       "conversation.removed"},
  };
  for (const auto& c : cases) {
    // Clearing before each case ties every recorded event to that case's request alone.
    events_->clear();
    ok(c.account, c.request);
    for (const char* account : {"alice", "bob", "carol"}) {
      auto heard = events_->of(account);
      ASSERT_EQ(heard.size(), 1u) << c.name << " / " << account;
      EXPECT_EQ(heard[0]["type"], c.type) << c.name;
      EXPECT_EQ(heard[0]["chat_id"], chat) << c.name;
      // Besides type and chat, each event must meet the desktop's acceptance rules, which includes
      // carrying no token.
      EXPECT_TRUE(accepted(heard[0])) << c.name << ": " << heard[0];
    }
    EXPECT_TRUE(events_->of("dave").empty()) << c.name;
  }
}

TEST_F(MessengerTest, EventsKeepTheOrderOfTheChanges) {
  const auto chat = group("alice", "grp_race", {"bob", "carol"});
  // Two writers of 25 make 50 messages, so every member must hear sequences 1 through 50.
  constexpr int each = 25;
  events_->clear();
  // Each send gets a distinct fourth argument built from the account and index, such as "alice0"
  // and "bob0", so no two sends share it.
  auto writer = [&](const char* account) {
    for (int i = 0; i < each; ++i)
      send(account, chat, std::string(account) + " " + std::to_string(i), std::string(account) + std::to_string(i));
  };
  // Both threads send into the same chat at once. The interleaving is left to the state, and only
  // the sequences it hands out are checked.
  std::thread a(writer, "alice"), b(writer, "bob");
  a.join();
  b.join();
  for (const char* account : {"alice", "bob", "carol"}) {
    std::vector<std::int64_t> order;
    // Sequences are kept in the order the account heard them. Comparing with 1..50 fails on a gap,
    // a duplicate or a swap.
    for (const auto& event : events_->of(account)) order.push_back(event["sequence"].get<std::int64_t>());
    std::vector<std::int64_t> expected;
    for (int s = 1; s <= 2 * each; ++s) expected.push_back(s);
    EXPECT_EQ(order, expected) << account;
  }
}

// bob's responder reads after 10ms and answers after 40ms. With no answer text given, the final
// check expects the body from default_answer.
TEST_F(MessengerTest, TheAnsweringAccountReadsAndAnswers) {
  MessengerResponder responder(state_, "bob", {.read_after = 10ms, .answer_after = 40ms, .answer = {}});
  const auto chat = direct("alice", "bob");
  send("alice", chat, "Привет, Боб!");
  // Only events delivered to alice count. The predicate holds once she has both bob's read receipt
  // at sequence 1 and a new message from bob, in either order.
  const auto answered = [&](const std::vector<std::pair<std::string, Json>>& all) {
    bool read = false, answer = false;
    for (const auto& [to, event] : all) {
      if (to != "alice") continue;
      read = read || (event["type"] == "receipt.updated" && event["user_id"] == "bob" && event["read_seq"] == 1);
      answer = answer || (event["type"] == "message.created" && event["sender_user_id"] == "bob");
    }
    return read && answer;
  };
  // Ten seconds leaves ample room over the 10ms and 40ms delays; running out fails the test with
  // the message shown.
  ASSERT_TRUE(events_->wait_until(answered, 10s)) << "no receipt and answer from bob";
  auto history = ok("alice", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"];
  // alice's greeting and bob's answer make exactly two messages, and the answer is the later one
  // at index 1.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1]["sender_user_id"], "bob");
  EXPECT_EQ(history[1]["body"], MessengerResponder::default_answer("Привет, Боб!"));
}

TEST_F(MessengerTest, TheAnsweringAccountStopsWithAnswersPending) {
  // Hour-long delays keep both the read and the answer pending when the responder is destroyed.
  auto responder = std::make_unique<MessengerResponder>(
      state_, "bob", MessengerResponder::Options{.read_after = 1h, .answer_after = 1h, .answer = {}});
  const auto chat = direct("alice", "bob");
  send("alice", chat, "later");
  // Destroying the responder with work still pending is the case under test.
  responder.reset();
  send("alice", chat, "the sink outlives the responder harmlessly");
  // Two messages means both of alice's sends succeeded and no answer from bob was posted.
  EXPECT_EQ(ok("alice", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"].size(), 2u);
}

}  // namespace
}  // namespace tamzo::testing::messenger_tests
