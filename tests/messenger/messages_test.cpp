// History, context, search, sending with idempotency, replies, forwards,
// edits, deletions and who may do what.

#include "messenger_fixture.hpp"

namespace tamzo::testing::messenger_tests {
namespace {

// Collects each message's sequence in the order given, so a whole page can be compared with one
// vector equality.
std::vector<std::int64_t> sequences(const Json& messages) {
  std::vector<std::int64_t> out;
  for (const auto& m : messages) out.push_back(m["sequence"].get<std::int64_t>());
  return out;
}

// Builds the inclusive run first..last. For example, range(56, 100) has 45 entries, and first
// greater than last gives an empty vector.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> out;
  for (auto s = first; s <= last; ++s) out.push_back(s);
  return out;
}

// Before each test, fills a direct chat between alice and bob with 100 messages, sequences 1 to
// 100.
class HistoryTest : public MessengerTest {
 protected:
  HistoryTest() {
    chat_ = direct("alice", "bob");
    // Odd i is sent by alice and even i by bob. Message i has body "m" plus i and, in a fresh
    // chat, gets sequence i.
    for (int i = 1; i <= 100; ++i)
      state_->message_send(i % 2 ? "alice" : "bob", chat_, {{"body", "m" + std::to_string(i)}});
  }
  std::string chat_;
};

// A page holds the newest messages below the cursor, listed oldest first.
TEST_F(HistoryTest, PagesGoBackFromTheCursor) {
  struct Case {
    const char* name;
    Json query;
    std::vector<std::int64_t> expected;
  };
  // With limit 45, the newest page is 56..100. Its first sequence, 56, is the cursor for the next
  // page, 11..55, and 11 then gives the short page 1..10. A cursor of 1 has nothing below it, a
  // cursor of 1000 acts like no cursor, and no limit gives 50.
  const Case cases[] = {
      {"latest page", {{"limit", 45}}, range(56, 100)},
      {"the page before", {{"limit", 45}, {"before_sequence", 56}}, range(11, 55)},
      {"the oldest page is short", {{"limit", 45}, {"before_sequence", 11}}, range(1, 10)},
      {"nothing before the first", {{"limit", 45}, {"before_sequence", 1}}, {}},
      {"a cursor past the end", {{"limit", 3}, {"before_sequence", 1000}}, range(98, 100)},
      {"default size", Json::object(), range(51, 100)},
  };
  for (const auto& c : cases) {
    // Each query runs as bob, the other member, so paging does not depend on who sent the
    // messages.
    auto answer = ok("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat_}}}, {"query", c.query}});
    EXPECT_EQ(sequences(answer["messages"]), c.expected) << c.name;
  }
  // A limit of 0 or 101, a cursor of 0 and a non-numeric cursor are each refused as invalid.
  for (const Json& query :
       {Json{{"limit", 0}}, Json{{"limit", 101}}, Json{{"before_sequence", 0}}, Json{{"before_sequence", "x"}}})
    EXPECT_EQ(outcome("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat_}}}, {"query", query}}),
              "400 invalid_request")
        << query;
}

// Context returns the anchor message with up to "before" older and "after" newer messages, oldest
// first.
TEST_F(HistoryTest, ContextSurroundsAMessage) {
  struct Case {
    const char* name;
    Json query;
    std::vector<std::int64_t> expected;
  };
  // Around 50 with before 2 and after 3 gives 48..53, six messages. Near either end the window is
  // cut, not shifted: anchor 2 with before 20 gives only 1..3. The default of 20 each way gives
  // 30..70, 41 messages.
  const Case cases[] = {
      {"both sides", {{"around_sequence", 50}, {"before", 2}, {"after", 3}}, range(48, 53)},
      {"the message alone", {{"around_sequence", 7}, {"before", 0}, {"after", 0}}, {7}},
      {"cut at the start", {{"around_sequence", 2}, {"before", 20}, {"after", 1}}, range(1, 3)},
      {"cut at the end", {{"around_sequence", 99}, {"before", 1}, {"after", 20}}, range(98, 100)},
      {"twenty each by default", {{"around_sequence", 50}}, range(30, 70)},
  };
  for (const auto& c : cases) {
    auto answer = ok("alice", {{"operation", "message_context"}, {"params", {{"chat_id", chat_}}}, {"query", c.query}});
    EXPECT_EQ(sequences(answer["messages"]), c.expected) << c.name;
  }
  const auto context = [&](const Json& query) {
    return outcome("alice", {{"operation", "message_context"}, {"params", {{"chat_id", chat_}}}, {"query", query}});
  };
  // 101 is past the last message, so the anchor is not found.
  EXPECT_EQ(context({{"around_sequence", 101}}), "404 message_not_found");
  // Without around_sequence the request is invalid, even with a side count given.
  EXPECT_EQ(context({{"before", 1}}), "400 invalid_request");
  // A side count of 101 is refused even though the anchor exists.
  EXPECT_EQ(context({{"around_sequence", 5}, {"after", 101}}), "400 invalid_request");
}

TEST_F(MessengerTest, TheSameKeyGivesTheSameMessage) {
  const auto chat = direct("alice", "bob");
  const auto other = direct("alice", "carol");
  // Sends through call rather than ok, so the status can be checked as 201 or 200.
  const auto send_with = [&](const std::string& account, const std::string& to, const std::string& text,
                             const char* key) {
    return call(account, {{"operation", "message_send"},
                          {"params", {{"chat_id", to}}},
                          {"body", {{"body", text}, {"idempotency_key", key}}}});
  };
  // Clearing here makes bob's event count below cover only the sends that follow.
  events_->clear();
  auto first = send_with("alice", chat, "hello", "desktop_0001");
  ASSERT_EQ(first.status, 201);
  const std::string id = first.body["message_id"];

  struct Case {
    const char* name;
    std::string account, chat, text;
    const char* key;
    unsigned status;
    bool same;
  };
  // Reusing a key from the same sender in the same chat answers 200 with the first message, even
  // with another body. A new key, another chat or another sender makes a new message with 201.
  const Case cases[] = {
      {"retried as it was", "alice", chat, "hello", "desktop_0001", 200, true},
      {"retried with another body", "alice", chat, "hello again", "desktop_0001", 200, true},
      {"a new key", "alice", chat, "hello", "desktop_0002", 201, false},
      {"the key in another chat", "alice", other, "hello", "desktop_0001", 201, false},
      {"the key of another sender", "bob", chat, "hello", "desktop_0001", 201, false},
  };
  for (const auto& c : cases) {
    auto answer = send_with(c.account, c.chat, c.text, c.key);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Comparing ids shows whether the answer is the first message or a new one.
    EXPECT_EQ(answer.body["message_id"] == id, c.same) << c.name;
    if (c.same) {
      // A replay returns the stored body "hello", not the retried text.
      EXPECT_EQ(answer.body["body"], "hello") << c.name;
    }
  }
  auto history = ok("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"];
  // In this chat, the first send plus the sends with a new key and from bob make three messages;
  // the two replays add none.
  EXPECT_EQ(sequences(history), range(1, 3)) << "a retry makes no second message";
  // bob is not in the alice and carol chat, so he hears exactly the three new messages of this
  // chat.
  EXPECT_EQ(events_->of("bob").size(), 3u) << "nor a second event";

  ok("alice", {{"operation", "message_edit"},
               {"params", {{"chat_id", chat}, {"message_id", id}}},
               {"body", {{"body", "hello, edited"}}}});
  // After an edit, a replay of the old key returns the message as it now stands, not the answer of
  // the first send.
  EXPECT_EQ(send_with("alice", chat, "hello", "desktop_0001").body["body"], "hello, edited");
  // A key containing a space is refused.
  EXPECT_EQ(outcome("alice", {{"operation", "message_send"},
                              {"params", {{"chat_id", chat}}},
                              {"body", {{"body", "x"}, {"idempotency_key", "bad key"}}}}),
            "400 invalid_request");
}

TEST_F(MessengerTest, RepliesAndForwardsCarryAReference) {
  const auto chat = direct("alice", "bob");
  const auto other = group("alice", "grp_fw", {"carol"});
  // The original is the first message of the direct chat, hence sequence 1 in the reply's
  // reference.
  const std::string original = send("bob", chat, "Встречаемся в 7")["message_id"];

  auto reply = ok("alice", {{"operation", "message_send"},
                            {"params", {{"chat_id", chat}}},
                            {"body", {{"body", "ок"}, {"reply_to_message_id", original}}}});
  // A reply reference carries the target's id, chat, sequence and a preview of its body. This body
  // is short, so the preview is the whole text.
  EXPECT_EQ(reply["reply_to"],
            (Json{{"message_id", original}, {"chat_id", chat}, {"sequence", 1}, {"body_preview", "Встречаемся в 7"}}));

  // A forward is accepted with an empty body of its own. It lands in the target chat and shows the
  // source message's preview.
  auto forward =
      ok("alice", {{"operation", "message_send"},
                   {"params", {{"chat_id", other}}},
                   {"body", {{"body", ""}, {"forward_from_chat_id", chat}, {"forward_from_message_id", original}}}});
  EXPECT_EQ(forward["forwarded_from"]["body_preview"], "Встречаемся в 7");
  EXPECT_EQ(forward["chat_id"], other);

  struct Case {
    const char* name;
    std::string account;
    std::string chat;
    Json body;
    const char* expected;
  };
  // A reply must target a message in the same chat. A forward needs membership in the source chat
  // and both source ids. A whitespace-only body counts as empty, 12001 characters is over the
  // limit, and ciphertext is refused outside a secret chat.
  const Case cases[] = {
      {"reply to a message of another chat",
       "alice",
       other,
       {{"body", "x"}, {"reply_to_message_id", original}},
       "404 message_not_found"},
      {"forward from a chat the sender is not in",
       "carol",
       other,
       {{"forward_from_chat_id", chat}, {"forward_from_message_id", original}},
       "403 membership_required"},
      {"forward without its message", "alice", other, {{"forward_from_chat_id", chat}}, "400 invalid_request"},
      {"nothing to send", "alice", chat, {{"body", " \n "}}, "400 empty_message"},
      {"a body of 12001 characters", "alice", chat, {{"body", std::string(12001, 'x')}}, "400 invalid_request"},
      {"ciphertext outside a secret chat",
       "alice",
       chat,
       {{"body", "x"}, {"ciphertext", "abc"}},
       "400 invalid_request"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.account, {{"operation", "message_send"}, {"params", {{"chat_id", c.chat}}}, {"body", c.body}}),
              c.expected)
        << c.name;

  // Once the original is deleted, the references stay but show nothing of it.
  ok("bob", {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", original}}}});
  // The failed cases added nothing and the forward went to the other chat, so this chat holds the
  // original at index 0 and the reply at index 1.
  auto history = ok("alice", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"];
  // The reply keeps its reference to the deleted original, but with an empty preview.
  EXPECT_EQ(history[1]["reply_to"]["body_preview"], "");
  // A new reply to the deleted message is refused as not found.
  EXPECT_EQ(outcome("alice", {{"operation", "message_send"},
                              {"params", {{"chat_id", chat}}},
                              {"body", {{"body", "x"}, {"reply_to_message_id", original}}}}),
            "404 message_not_found");
}

TEST_F(MessengerTest, OnlyTheSenderEditsOrDeletes) {
  // alice creates the group and bob is its member; every case below runs as alice.
  const auto chat = group("alice", "grp_rules", {"bob"});
  const std::string mine = send("alice", chat, "first")["message_id"];
  const std::string theirs = send("bob", chat, "second")["message_id"];
  const auto edit = [&](const std::string& id, const Json& body) {
    return Json{{"operation", "message_edit"}, {"params", {{"chat_id", chat}, {"message_id", id}}}, {"body", body}};
  };
  const auto remove = [&](const std::string& id) {
    return Json{{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", id}}}};
  };
  struct Case {
    const char* name;
    Json request;
    const char* expected;
  };
  // Order matters here: mine is edited before it is deleted, a repeated deletion still answers
  // 200, and any edit after deletion is a conflict.
  const Case cases[] = {
      {"edit another's message", edit(theirs, {{"body", "mine now"}}), "403 forbidden"},
      {"delete another's message, even as admin", remove(theirs), "403 forbidden"},
      {"edit to nothing", edit(mine, {{"body", "  "}}), "400 empty_message"},
      {"edit an unknown message", edit("msg_404", {{"body", "x"}}), "404 message_not_found"},
      {"edit own", edit(mine, {{"body", "first, fixed"}}), "200"},
      {"delete own", remove(mine), "200"},
      {"delete it again", remove(mine), "200"},
      {"edit it after", edit(mine, {{"body", "back"}}), "409 message_deleted"},
  };
  events_->clear();
  // Each request runs as alice, so even the group's creator may neither edit nor delete bob's
  // message.
  for (const auto& c : cases) EXPECT_EQ(outcome("alice", c.request), c.expected) << c.name;

  // The gateway's zero time: the deletion time of a message never deleted.
  const std::string zero_time = "0001-01-01T00:00:00Z";
  // bob reads the history: index 0 is alice's deleted message and index 1 is his own.
  auto history = ok("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"];
  ASSERT_EQ(history.size(), 2u);
  // The deleted message keeps its place and the edit_version of 1 from its one edit, with an empty
  // body and a real deletion time.
  EXPECT_EQ(history[0]["deleted"], true);
  EXPECT_EQ(history[0]["body"], "");
  EXPECT_EQ(history[0]["edit_version"], 1);
  EXPECT_TRUE(history[0]["deleted_at"].is_string());
  EXPECT_NE(history[0]["deleted_at"], zero_time);
  // A live message still has the field, set to the zero time, rather than leaving it out.
  EXPECT_EQ(history[1]["deleted_at"], zero_time) << "a live message carries the gateway's zero time";

  // Events were cleared before the cases, so only the one edit and the first deletion appear;
  // failed requests and the repeated deletion raised none.
  auto seen = events_->of("bob");
  ASSERT_EQ(seen.size(), 2u) << "one edit and one deletion; the repeated deletion is silent";
  EXPECT_EQ(seen[0]["type"], "message.updated");
  EXPECT_EQ(seen[0]["body"], "first, fixed");
  EXPECT_EQ(seen[0]["edit_version"], 1);
  // The update carries body, edit_version and deleted_at, which is still the zero time because the
  // message was not yet deleted.
  EXPECT_FALSE(seen[0].contains("attachments")) << "an update carries what changed";
  EXPECT_EQ(seen[0]["deleted_at"], zero_time);
  EXPECT_EQ(seen[1]["type"], "message.deleted");
  EXPECT_EQ(seen[1]["message_id"], mine);
  EXPECT_EQ(seen[1]["deleted"], true);
}

TEST_F(MessengerTest, SearchFindsWordsInTheCallersChats) {
  const auto chat = direct("alice", "bob");
  const auto group_chat = group("alice", "grp_search", {"carol"});
  const auto foreign = group("dave", "grp_foreign", {});
  send("alice", chat, "Купить МОЛОКО и хлеб");
  send("bob", chat, "молоко уже есть");
  send("alice", group_chat, "Молоко на завтра");
  send("dave", foreign, "молоко");
  const std::string gone = send("bob", chat, "молоко скисло")["message_id"];
  ok("bob", {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", gone}}}});
  // The word sits between 300 x's and 300 y's, more than 600 bytes of body, so the snippet has to
  // be cut around the match.
  send("alice", chat, std::string(300, 'x') + " молоко " + std::string(300, 'y'));

  const auto search = [&](Json query) { return ok("alice", {{"operation", "message_search"}, {"query", query}}); };
  // Matching ignores case and takes a word prefix. alice's results leave out dave's chat and the
  // deleted message, so four remain.
  auto all = search({{"q", "молок"}});
  EXPECT_EQ(all["estimated_total_hits"], 4) << "the deleted message and other people's chats are not searched";
  std::vector<std::int64_t> order;
  for (const auto& hit : all["hits"]) order.push_back(hit["sequence"].get<std::int64_t>());
  // In time order, the sends were chat 1, chat 2, group 1, foreign, chat 3 and chat 4. Dropping
  // foreign and the deleted chat 3, then reversing, gives 4, 1 (group), 2, 1 (chat).
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 1, 2, 1})) << "newest first";
  const std::string long_snippet = all["hits"][0]["snippet"];
  EXPECT_NE(long_snippet.find("молоко"), std::string::npos);
  // size counts bytes, so under 400 means the snippet is cut from the longer body yet still holds
  // the word.
  EXPECT_LT(long_snippet.size(), 400u);

  auto in_chat = search({{"q", "МОЛОКО"}, {"chat_id", chat}, {"limit", 2}});
  EXPECT_EQ(in_chat["hits"].size(), 2u);
  // Three messages match in the direct chat, so limit 2 returns two while the estimated total
  // stays 3.
  EXPECT_EQ(in_chat["estimated_total_hits"], 3);
  auto rest = search({{"q", "МОЛОКО"}, {"chat_id", chat}, {"limit", 2}, {"offset", 2}});
  ASSERT_EQ(rest["hits"].size(), 1u);
  // Offset 2 reaches the oldest match, whose snippet is its whole short body.
  EXPECT_EQ(rest["hits"][0]["snippet"], "Купить МОЛОКО и хлеб");

  // Naming a chat the caller is not in is refused, rather than returning no hits.
  EXPECT_EQ(outcome("alice", {{"operation", "message_search"}, {"query", {{"q", "молоко"}, {"chat_id", foreign}}}}),
            "403 membership_required");
  // A whitespace-only query is refused as invalid.
  EXPECT_EQ(outcome("alice", {{"operation", "message_search"}, {"query", {{"q", " "}}}}), "400 invalid_request");
}

TEST_F(MessengerTest, OutsidersReadNothing) {
  const auto chat = direct("alice", "bob");
  const std::string id = send("alice", chat, "private")["message_id"];
  struct Case {
    const char* name;
    Json request;
  };
  // The cases cover every message and receipt operation, reads and writes alike.
  const Case cases[] = {
      {"history", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}}},
      {"context",
       {{"operation", "message_context"}, {"params", {{"chat_id", chat}}}, {"query", {{"around_sequence", 1}}}}},
      {"send", {{"operation", "message_send"}, {"params", {{"chat_id", chat}}}, {"body", {{"body", "hi"}}}}},
      {"edit",
       {{"operation", "message_edit"}, {"params", {{"chat_id", chat}, {"message_id", id}}}, {"body", {{"body", "x"}}}}},
      {"delete", {{"operation", "message_delete"}, {"params", {{"chat_id", chat}, {"message_id", id}}}}},
      {"receipts", {{"operation", "receipts_summary"}, {"params", {{"chat_id", chat}}}}},
      {"read", {{"operation", "receipt_read"}, {"params", {{"chat_id", chat}}}, {"body", {{"sequence", 1}}}}},
  };
  for (const auto& c : cases) {
    // carol is in no chat here, so each operation on the existing chat gives 403.
    EXPECT_EQ(outcome("carol", c.request), "403 membership_required") << c.name;
    Json unknown = c.request;
    // Only the chat id changes, so the answer depends on whether that chat exists; an unknown id
    // gives 404, not 403.
    unknown["params"]["chat_id"] = "dch_404";
    EXPECT_EQ(outcome("carol", unknown), "404 conversation_not_found") << c.name;
  }
}

TEST_F(MessengerTest, SecretChatsAreListedAndReadButNotWrittenHere) {
  // The secret chat is opened and written through the state directly, and its id starts with
  // "sch_".
  const auto chat = state_->open_secret_chat("alice", "bob");
  ASSERT_TRUE(chat.starts_with("sch_"));
  ASSERT_TRUE(state_->post_secret_message("bob", chat, "b64-ciphertext").success());

  auto listed = ok("alice", {{"operation", "conversations_list"}})["conversations"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["type"], "secret");
  // bob's single ciphertext message counts as one unread message for alice.
  EXPECT_EQ(listed[0]["unread_count"], 1);
  auto history = ok("alice", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["ciphertext"], "b64-ciphertext");
  // A secret chat's message carries its ciphertext and has no body field.
  EXPECT_FALSE(history[0].contains("body"));

  // The client refuses these before sending; the gateway refuses them too.
  const std::string message = history[0]["message_id"];
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::optional<std::string> body;
  };
  // These go as raw method and path requests. Each one, including a forward from the secret chat
  // into the direct chat, must get 403 secret_chat_unavailable.
  const Case cases[] = {
      {"send", "POST", "/v1/chats/" + chat + "/messages", R"({"body":"plain"})"},
      {"edit", "PATCH", "/v1/chats/" + chat + "/messages/" + message, R"({"body":"plain"})"},
      {"search", "GET", "/v1/search/messages?q=x&chat_id=" + chat, std::nullopt},
      {"media", "GET", "/v1/media/assets/ast_1?conversation_id=" + chat, std::nullopt},
      {"forward out of it", "POST", "/v1/chats/" + direct("alice", "bob") + "/messages",
       R"({"forward_from_chat_id":")" + chat + R"(","forward_from_message_id":")" + message + R"("})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_of(raw("alice", c.method, c.target, c.body)), "403 secret_chat_unavailable") << c.name;
  // Sent as an operation with an empty body object, a message to the secret chat makes call throw
  // std::runtime_error.
  EXPECT_THROW(
      call("alice", {{"operation", "message_send"}, {"params", {{"chat_id", chat}}}, {"body", Json::object()}}),
      std::runtime_error);
}

}  // namespace
}  // namespace tamzo::testing::messenger_tests
