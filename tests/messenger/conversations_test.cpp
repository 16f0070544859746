// The conversation list and its cursor, discovery, direct chats, groups and
// channels with their roles and lifecycle.

#include <algorithm>

#include "messenger_fixture.hpp"

namespace tamzo::testing::messenger_tests {
namespace {

// Collects each entry's chat_id, or an empty string where it has none, in list order.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const auto& c : list) ids.push_back(c.value("chat_id", ""));
  return ids;
}

// Every test on this fixture starts from the constructor's eleven groups, so the page counts and
// orders below depend on exactly that set.
class ConversationListTest : public MessengerTest {
 protected:
  // Eleven groups of alice: three created at one instant, then eight in
  // turn; the list order is newest first, ids ascending at equal times.
  ConversationListTest() {
    *step_ = 0;
    // The groups are created as t2, t0, t1, yet expected_ lists t0, t1, t2, so the order among
    // tied times comes from the ids, not from the order of creation.
    for (const char* id : {"grp_t2", "grp_t0", "grp_t1"}) group("alice", id, {});
    *now_ += 1;
    *step_ = 1;
    for (int i = 0; i < 8; ++i) group("alice", "grp_n" + std::to_string(i), {});
    // Newest first: the eight grp_n groups in reverse order of creation, then the three tied
    // groups in ascending id order.
    expected_ = {"grp_n7", "grp_n6", "grp_n5", "grp_n4", "grp_n3", "grp_n2",
                 "grp_n1", "grp_n0", "grp_t0", "grp_t1", "grp_t2"};
  }

  // Every page of the list at `limit`, following the cursor.
  std::vector<std::vector<std::string>> walk(int limit) {
    std::vector<std::vector<std::string>> pages;
    Json query = {{"limit", limit}};
    // The cap of 50 rounds turns a cursor that never runs out into a failed comparison instead of
    // a hang.
    for (int guard = 0; guard < 50; ++guard) {
      auto answer = ok("alice", {{"operation", "conversations_list"}, {"query", query}});
      pages.push_back(ids_of(answer["conversations"]));
      // The last page carries no next cursor.
      if (!answer.contains("next_before_created_at")) break;
      EXPECT_EQ(answer["next_before_conversation_id"], pages.back().back()) << "the cursor names the last entry";
      // Both halves of the cursor are copied into the next query, so each page starts strictly
      // after the previous page's last entry.
      query["before_created_at"] = answer["next_before_created_at"];
      query["before_conversation_id"] = answer["next_before_conversation_id"];
    }
    return pages;
  }

  std::vector<std::string> expected_;
};

TEST_F(ConversationListTest, PagesFollowTheExclusiveCursor) {
  struct Case {
    int limit;
    std::size_t pages;
  };
  // Page counts are ceil(11 / limit): 1 gives 11 pages, 2 gives 6, 3 gives 4 (3, 3, 3, 2) and 10
  // gives 2. Limits 11 and 40 fit in one page with no cursor, so a page ending exactly at the last
  // entry is not followed by an empty one.
  for (const auto& c : {Case{1, 11}, Case{2, 6}, Case{3, 4}, Case{10, 2}, Case{11, 1}, Case{40, 1}}) {
    auto pages = walk(c.limit);
    std::vector<std::string> joined;
    for (const auto& page : pages) {
      EXPECT_LE(page.size(), static_cast<std::size_t>(c.limit));
      joined.insert(joined.end(), page.begin(), page.end());
    }
    // The joined pages must equal the full order, so no entry is skipped or repeated across page
    // boundaries.
    EXPECT_EQ(joined, expected_) << "limit " << c.limit;
    EXPECT_EQ(pages.size(), c.pages) << "limit " << c.limit;
  }
}

TEST_F(ConversationListTest, CursorJustBeforeAConversationFindsIt) {
  // The page finds a conversation again from its creation time and its id
  // without the last character: the page starting there holds it, and
  // nothing created after it.
  auto all = ok("alice", {{"operation", "conversations_list"}, {"query", {{"limit", 40}}}})["conversations"];
  for (const auto& target : all) {
    const std::string id = target["chat_id"];
    // Cutting the last character gives a text that sorts just below the id, and ids ascend at
    // equal times, so the target sits directly after the exclusive cursor.
    auto page = ok("alice", {{"operation", "conversations_list"},
                             {"query",
                              {{"limit", 3},
                               {"before_created_at", target["created_at"]},
                               {"before_conversation_id", id.substr(0, id.size() - 1)}}}})["conversations"];
    auto ids = ids_of(page);
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    for (const auto& entry : page) EXPECT_LE(entry["created_at"], target["created_at"]) << id;
    // A grp_n group shares its time with no other, so nothing precedes it on the page; a tied
    // grp_t group may be preceded by a tied neighbour with a lower id.
    if (id.starts_with("grp_n")) {
      EXPECT_EQ(ids.front(), id) << "alone at its time, it opens the page";
    }
  }
}

TEST_F(ConversationListTest, MalformedQueriesAreRefused) {
  struct Case {
    const char* name;
    Json query;
  };
  // Both cursor fields must come together, the time must be a readable and real calendar date, and
  // limit must be a number from 1 to 100; each breach answers 400 invalid_request.
  const Case cases[] = {
      {"time without id", {{"before_created_at", "2026-05-28T00:00:00.000Z"}}},
      {"id without time", {{"before_conversation_id", "grp_t0"}}},
      {"unreadable time", {{"before_created_at", "yesterday"}, {"before_conversation_id", "grp_t0"}}},
      {"impossible date", {{"before_created_at", "2026-02-30T00:00:00Z"}, {"before_conversation_id", "grp_t0"}}},
      {"limit 0", {{"limit", 0}}},
      {"limit 101", {{"limit", 101}}},
      {"limit not a number", {{"limit", "ten"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome("alice", {{"operation", "conversations_list"}, {"query", c.query}}), "400 invalid_request")
        << c.name;
  // An offset other than Z is read as the same instant.
  auto answer =
      ok("alice",
         {{"operation", "conversations_list"},
          {"query", {{"before_created_at", "2026-05-28T23:46:40.000+03:00"}, {"before_conversation_id", "grp_t0"}}}});
  // Only the answer's shape is checked here, not which conversations the cursor lets through.
  EXPECT_TRUE(answer["conversations"].is_array());
}

TEST_F(MessengerTest, DirectChatIsSharedHiddenAndBroughtBack) {
  auto opened = call("alice", {{"operation", "direct_open"}, {"body", {{"peer_user_id", "bob"}}}});
  // Opening a new direct chat answers 201.
  ASSERT_EQ(opened.status, 201);
  const std::string chat = opened.body["chat_id"];
  EXPECT_EQ(opened.body["type"], "direct");
  EXPECT_EQ(opened.body["participant_a_user_id"], "alice");
  EXPECT_EQ(opened.body["participant_b_user_id"], "bob");
  // Direct chats carry no name field.
  EXPECT_FALSE(opened.body.contains("name"));
  // Opening from bob's side must return alice's chat rather than a second one.
  EXPECT_EQ(direct("bob", "alice"), chat) << "one direct chat per pair";
  // Opening a chat with oneself is refused as 422, and one with an unknown user as 404.
  EXPECT_EQ(outcome("alice", {{"operation", "direct_open"}, {"body", {{"peer_user_id", "alice"}}}}),
            "422 invalid_peer");
  EXPECT_EQ(outcome("alice", {{"operation", "direct_open"}, {"body", {{"peer_user_id", "zed"}}}}),
            "404 user_not_found");

  // Clearing first keeps only the events the hide causes.
  events_->clear();
  ok("alice", {{"operation", "direct_hide"}, {"params", {{"chat_id", chat}}}});
  EXPECT_EQ(events_->of("alice"), (std::vector<Json>{{{"type", "conversation.removed"}, {"chat_id", chat}}}));
  EXPECT_TRUE(events_->of("bob").empty()) << "hiding is the caller's own business";
  EXPECT_TRUE(ids_of(ok("alice", {{"operation", "conversations_list"}})["conversations"]).empty());
  EXPECT_EQ(ids_of(ok("bob", {{"operation", "conversations_list"}})["conversations"]), std::vector<std::string>{chat});
  // A user outside the chat gets 404 conversation_not_found rather than a forbidden answer.
  EXPECT_EQ(outcome("carol", {{"operation", "direct_hide"}, {"params", {{"chat_id", chat}}}}),
            "404 conversation_not_found");

  // A message from the other side returns the hidden chat to alice's list.
  send("bob", chat, "are you there?");
  EXPECT_EQ(ids_of(ok("alice", {{"operation", "conversations_list"}})["conversations"]), std::vector<std::string>{chat})
      << "a new message brings a hidden chat back";
}

TEST_F(MessengerTest, GroupRolesDecideWhoManagesIt) {
  // member_user_ids repeats bob and names the creator, yet memberships lists each person once,
  // with alice as admin.
  auto created = call("alice", {{"operation", "group_create"},
                                {"body",
                                 {{"chat_id", "grp_book"},
                                  {"name", "Книжный"},
                                  {"description", "по средам\nв 19:00"},
                                  {"member_user_ids", {"bob", "alice", "bob"}}}}});
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.body["owner_user_id"], "alice");
  EXPECT_EQ(created.body["participation"], "admin");
  EXPECT_EQ(created.body["memberships"],
            (Json{{{"user_id", "alice"}, {"role", "admin"}}, {{"user_id", "bob"}, {"role", "member"}}}));
  // The multi-line, non-ASCII description comes back unchanged.
  EXPECT_EQ(created.body["description"], "по средам\nв 19:00");
  EXPECT_TRUE(created.body["created_at"].is_string());

  struct Case {
    const char* name;
    std::string account;
    Json request;
    const char* expected;
  };
  const Json add_carol = {
      {"operation", "group_member_add"}, {"params", {{"group_id", "grp_book"}}}, {"body", {{"user_id", "carol"}}}};
  // The cases run in order and build on each other: carol is added before "added twice", and the
  // admin's rename sets the name checked after the loop. A repeated group_create by its creator
  // answers 200, but the same id from anyone else answers 409.
  const Case cases[] = {
      {"creation repeated by its creator",
       "alice",
       {{"operation", "group_create"}, {"body", {{"chat_id", "grp_book"}, {"name", "Книжный"}}}},
       "200"},
      {"the same id taken by another",
       "bob",
       {{"operation", "group_create"}, {"body", {{"chat_id", "grp_book"}, {"name", "Mine"}}}},
       "409 conversation_exists"},
      {"an id without the group prefix",
       "bob",
       {{"operation", "group_create"}, {"body", {{"chat_id", "chn_x"}, {"name", "X"}}}},
       "400 invalid_request"},
      {"a name of 65 characters",
       "bob",
       {{"operation", "group_create"}, {"body", {{"chat_id", "grp_x"}, {"name", std::string(65, 'n')}}}},
       "400 invalid_request"},
      {"an unknown member",
       "bob",
       {{"operation", "group_create"}, {"body", {{"chat_id", "grp_y"}, {"name", "Y"}, {"member_user_ids", {"zed"}}}}},
       "404 user_not_found"},
      {"a plain member adds someone", "bob", add_carol, "403 forbidden"},
      {"an outsider adds someone", "carol", add_carol, "403 membership_required"},
      {"the admin adds someone", "alice", add_carol, "200"},
      {"added twice", "alice", add_carol, "409 already_member"},
      {"an unknown person added",
       "alice",
       {{"operation", "group_member_add"}, {"params", {{"group_id", "grp_book"}}}, {"body", {{"user_id", "zed"}}}},
       "404 user_not_found"},
      {"a plain member renames it",
       "bob",
       {{"operation", "group_update"}, {"params", {{"group_id", "grp_book"}}}, {"body", {{"name", "Ours"}}}},
       "403 forbidden"},
      {"the admin renames it",
       "alice",
       {{"operation", "group_update"}, {"params", {{"group_id", "grp_book"}}}, {"body", {{"name", "Читальня"}}}},
       "200"},
      {"a plain member closes it",
       "bob",
       {{"operation", "group_close"}, {"params", {{"group_id", "grp_book"}}}},
       "403 forbidden"},
      {"a plain member removes it",
       "bob",
       {{"operation", "group_remove"}, {"params", {{"group_id", "grp_book"}}}},
       "403 forbidden"},
      {"an unknown group",
       "alice",
       {{"operation", "group_close"}, {"params", {{"group_id", "grp_none"}}}},
       "404 conversation_not_found"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.account, c.request), c.expected) << c.name;
  // Carol sees only the group she was added to, under the admin's new name, with alice, bob and
  // herself counted.
  auto seen = ok("carol", {{"operation", "conversations_list"}})["conversations"];
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["name"], "Читальня");
  EXPECT_EQ(seen[0]["participation"], "member");
  EXPECT_EQ(seen[0]["member_count"], 3);
}

TEST_F(MessengerTest, ClosedGroupIsReadOnlyAndRemovedGroupIsGone) {
  const auto chat = group("alice", "grp_club", {"bob"});
  send("bob", chat, "before closing");
  events_->clear();
  EXPECT_EQ(ok("alice", {{"operation", "group_close"}, {"params", {{"group_id", chat}}}})["lifecycle_state"], "closed");
  // A second close still succeeds but, as the events below show, announces nothing more.
  ok("alice", {{"operation", "group_close"}, {"params", {{"group_id", chat}}}});
  const Json closed = {{"type", "conversation.closed"}, {"chat_id", chat}, {"lifecycle_state", "closed"}};
  EXPECT_EQ(events_->of("alice"), std::vector<Json>{closed}) << "announced once";
  EXPECT_EQ(events_->of("bob"), std::vector<Json>{closed});

  // Once a group is closed, sending, adding and joining all answer 409 conversation_closed, while
  // its history and its place in the list stay readable.
  EXPECT_EQ(outcome("bob", {{"operation", "message_send"},
                            {"params", {{"chat_id", chat}}},
                            {"body", {{"body", "after"}, {"idempotency_key", "k1"}}}}),
            "409 conversation_closed");
  EXPECT_EQ(
      outcome("alice",
              {{"operation", "group_member_add"}, {"params", {{"group_id", chat}}}, {"body", {{"user_id", "carol"}}}}),
      "409 conversation_closed");
  EXPECT_EQ(outcome("carol", {{"operation", "group_join"}, {"params", {{"group_id", chat}}}}),
            "409 conversation_closed");
  EXPECT_EQ(ok("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}})["messages"].size(), 1u)
      << "history stays readable";
  EXPECT_EQ(ok("bob", {{"operation", "conversations_list"}})["conversations"][0]["lifecycle_state"], "closed");

  events_->clear();
  // Removal answers with the id and state only, tells every member, and makes the chat unknown
  // even to them.
  EXPECT_EQ(ok("alice", {{"operation", "group_remove"}, {"params", {{"group_id", chat}}}}),
            (Json{{"chat_id", chat}, {"lifecycle_state", "removed"}}));
  const Json removed = {{"type", "conversation.removed"}, {"chat_id", chat}};
  EXPECT_EQ(events_->of("bob"), std::vector<Json>{removed});
  EXPECT_EQ(events_->of("alice"), std::vector<Json>{removed});
  EXPECT_TRUE(ok("bob", {{"operation", "conversations_list"}})["conversations"].empty());
  EXPECT_EQ(outcome("bob", {{"operation", "message_list"}, {"params", {{"chat_id", chat}}}}),
            "404 conversation_not_found");
}

TEST_F(MessengerTest, ChannelPublishersPostAndEveryoneComments) {
  auto created = ok("alice", {{"operation", "channel_create"},
                              {"body",
                               {{"channel_id", "chn_news"},
                                {"name", "Новости"},
                                {"description", "коротко"},
                                {"publisher_user_ids", {"bob"}}}}});
  EXPECT_EQ(created["type"], "channel");
  // The creator holds the owner role.
  EXPECT_EQ(created["participation"], "owner");
  EXPECT_EQ(ok("dave", {{"operation", "channel_subscribe"}, {"params", {{"channel_id", "chn_news"}}}})["participation"],
            "subscriber");

  const auto post = [](const char* text) {
    return Json{{"operation", "channel_post"}, {"params", {{"channel_id", "chn_news"}}}, {"body", {{"body", text}}}};
  };
  // The owner and a listed publisher may post; a subscriber is refused with 403 forbidden, and a
  // non-member with 403 membership_required.
  EXPECT_EQ(outcome("alice", post("от владельца")), "201");
  auto by_publisher = ok("bob", post("от автора"));
  EXPECT_EQ(outcome("dave", post("от подписчика")), "403 forbidden");
  EXPECT_EQ(outcome("carol", post("со стороны")), "403 membership_required");

  const std::string post_id = by_publisher["message_id"];
  const auto comment = [&](const std::string& on) {
    return Json{{"operation", "channel_comment"},
                {"params", {{"channel_id", "chn_news"}, {"message_id", on}}},
                {"body", {{"body", "комментарий"}}}};
  };
  auto reply = ok("dave", comment(post_id));
  // A comment records the post it hangs from.
  EXPECT_EQ(reply["root_post_id"], post_id);
  // Commenting on a comment is refused as if the message did not exist.
  EXPECT_EQ(outcome("dave", comment(reply["message_id"])), "404 message_not_found") << "comments hang off posts";
  EXPECT_EQ(outcome("dave",
                    {{"operation", "message_send"}, {"params", {{"chat_id", "chn_news"}}}, {"body", {{"body", "x"}}}}),
            "403 forbidden")
      << "a channel takes posts and comments only";

  // A publisher may post but only the owner may close; after closing, comments answer 409.
  EXPECT_EQ(outcome("bob", {{"operation", "channel_close"}, {"params", {{"channel_id", "chn_news"}}}}),
            "403 forbidden");
  ok("alice", {{"operation", "channel_close"}, {"params", {{"channel_id", "chn_news"}}}});
  EXPECT_EQ(outcome("dave", comment(post_id)), "409 conversation_closed");
}

TEST_F(MessengerTest, DiscoveryFindsGroupsAndChannelsToJoin) {
  group("alice", "grp_chess", {});
  ok("alice", {{"operation", "channel_create"}, {"body", {{"channel_id", "chn_chess"}, {"name", "Шахматы"}}}});
  ok("alice", {{"operation", "group_create"},
               {"body", {{"chat_id", "grp_cooking"}, {"name", "Kitchen"}, {"description", "шахматная кухня"}}}});
  group("alice", "grp_closed", {});
  // grp_closed is renamed to contain "chess" and then closed, so its absence from the results
  // comes from its closed state and not from its name.
  ok("alice",
     {{"operation", "group_update"}, {"params", {{"group_id", "grp_closed"}}}, {"body", {{"name", "chess-old"}}}});
  ok("alice", {{"operation", "group_close"}, {"params", {{"group_id", "grp_closed"}}}});

  // type is sent only when given, so one helper can also search every kind at once.
  const auto search = [&](const char* q, std::optional<const char*> type) {
    Json query = {{"q", q}};
    if (type) query["type"] = *type;
    return ids_of(ok("bob", {{"operation", "conversations_search"}, {"query", query}})["results"]);
  };
  // The upper-case query still finds grp_chess, so matching ignores case.
  EXPECT_EQ(search("CHESS", "group"), std::vector<std::string>{"grp_chess"}) << "closed groups are not offered";
  EXPECT_EQ(search("шахмат", "channel"), std::vector<std::string>{"chn_chess"});
  // "шахмат" matches the channel name and grp_cooking's description; grp_cooking was created
  // later, so it comes first.
  EXPECT_EQ(search("шахмат", std::nullopt), (std::vector<std::string>{"grp_cooking", "chn_chess"}))
      << "names and descriptions, newest first";
  // Direct chats are not a searchable type.
  EXPECT_EQ(outcome("bob", {{"operation", "conversations_search"}, {"query", {{"q", "x"}, {"type", "direct"}}}}),
            "400 invalid_request");

  auto found = ok("bob", {{"operation", "conversations_search"}, {"query", {{"q", "chess"}, {"type", "group"}}}});
  // Search results report the caller's own participation, none before joining.
  EXPECT_EQ(found["results"][0]["participation"], "none");
  EXPECT_EQ(ok("bob", {{"operation", "group_join"}, {"params", {{"group_id", "grp_chess"}}}})["participation"],
            "member");
  // Joining a group one already belongs to answers 200 instead of an error.
  EXPECT_EQ(outcome("bob", {{"operation", "group_join"}, {"params", {{"group_id", "grp_chess"}}}}), "200");
  // A channel id given to group_join is not found as a group.
  EXPECT_EQ(outcome("bob", {{"operation", "group_join"}, {"params", {{"group_id", "chn_chess"}}}}),
            "404 conversation_not_found");
  // bob's list holds only the group he joined; finding chn_chess did not subscribe him to it.
  EXPECT_EQ(ids_of(ok("bob", {{"operation", "conversations_list"}})["conversations"]),
            std::vector<std::string>{"grp_chess"});
}

}  // namespace
}  // namespace tamzo::testing::messenger_tests
