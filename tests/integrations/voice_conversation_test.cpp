// The check that a chat may receive voice, against the gateway double.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "integrations/voice_commands.hpp"
#include "service_fixture.hpp"

namespace tamzo::integrations {
namespace {

using session::testing::alice;
using session::testing::alice_password;
using session::testing::ServiceTest;
using tamzo::testing::Reply;

// Serves the scripted pages of the conversation list in order; a request
// past the script is answered with an empty list.
class ConversationPages {
 public:
  // The pages are moved into a deque so that next() can hand them out from the front in the order
  // the test gave them.
  explicit ConversationPages(std::vector<Reply> pages) : pages_(pages.begin(), pages.end()) {}
  Reply next() {
    // The lock guards the queue, since the route that calls next() holds the same object for every
    // request it answers.
    std::lock_guard lock(mutex_);
    // Past the script, a page brings no entries and no cursor, so a check that asks for one page
    // too many sees nothing more to follow.
    if (pages_.empty()) return Reply::json(200, R"({"conversations":[]})");
    Reply reply = pages_.front();
    pages_.pop_front();
    return reply;
  }

 private:
  std::mutex mutex_;
  std::deque<Reply> pages_;
};

class ConversationCheck : public ServiceTest {
 protected:
  // Each call replaces the /v1/chats route with a fresh script; the lambda captures the shared
  // pointer by value, which keeps the pages alive after serve returns.
  void serve(std::vector<Reply> pages) {
    auto served = std::make_shared<ConversationPages>(std::move(pages));
    auth_->bearer_route("GET", "/v1/chats",
                        [served](const tamzo::testing::RecordedRequest&) { return served->next(); });
  }
  // An ok result carries the verdict for the chat, while an error means the check itself could not
  // be made.
  Result<bool> check(const std::string& chat_id) { return run(open_conversation_for_voice(service_, chat_id)); }
  // The queries pile up over the whole fixture, in request order; a request without a query counts
  // as an empty string.
  std::vector<std::string> list_queries() const {
    std::vector<std::string> queries;
    for (const auto& request : gateway_->requests()) {
      if (request.path == "/v1/chats") queries.push_back(request.query.value_or(""));
    }
    return queries;
  }
};

Reply page(const std::string& body) { return Reply::json(200, body); }

// All rows share one login, and each row serves a single page with no cursor, so that page alone
// decides.
TEST_F(ConversationCheck, TheFirstListedEntryOfTheChatDecides) {
  ASSERT_TRUE(login(alice, alice_password, false).ok());
  struct Case {
    const char* name;
    std::string body;
    bool expected;
  };
  const Case cases[] = {
      {"active_direct", R"({"conversations":[{"chat_id":"c1","type":"direct","lifecycle_state":"active"}]})", true},
      {"group_without_state", R"({"conversations":[{"chat_id":"c1","type":"group"}]})", true},
      {"channel_with_null_state", R"({"conversations":[{"chat_id":"c1","type":"channel","lifecycle_state":null}]})",
       true},
      {"state_that_is_not_text", R"({"conversations":[{"chat_id":"c1","type":"direct","lifecycle_state":3}]})", true},
      {"closed", R"({"conversations":[{"chat_id":"c1","type":"direct","lifecycle_state":"closed"}]})", false},
      {"secret_even_when_active", R"({"conversations":[{"chat_id":"c1","type":"secret","lifecycle_state":"active"}]})",
       false},
      {"type_that_is_not_text", R"({"conversations":[{"chat_id":"c1","type":["direct"]}]})", false},
      {"first_entry_wins", R"({"conversations":[{"chat_id":"c1","type":"secret"},{"chat_id":"c1","type":"direct"}]})",
       false},
      {"other_entries_are_passed_over",
       R"({"conversations":[7,{"chat_id":1,"type":"direct"},{"chat_id":"c2","type":"direct"},)"
       R"({"chat_id":"c1","type":"group"}]})",
       true},
      {"not_listed_and_no_cursor", R"({"conversations":[{"chat_id":"c2","type":"direct"}]})", false},
      {"conversations_not_a_list", R"({"conversations":{"chat_id":"c1","type":"direct"}})", false},
      {"body_not_an_object", R"([{"chat_id":"c1","type":"direct"}])", false},
  };
  // Every row expects an ok answer: a malformed body or entry yields false, never an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve({page(c.body)});
    auto answer = check("c1");
    ASSERT_TRUE(answer.ok()) << answer.error().code();
    EXPECT_EQ(*answer, c.expected);
  }
}

// The second page lists nothing but moves the cursor, so the check must still ask for the third
// page, where c1 is found.
TEST_F(ConversationCheck, PagesOnWhileTheCursorMoves) {
  ASSERT_TRUE(login(alice, alice_password, false).ok());
  serve({page(R"({"conversations":[{"chat_id":"c2","type":"direct"}],)"
              R"("next_before_created_at":"2026-05-04T10:20:30Z","next_before_conversation_id":"c2"})"),
         page(R"({"conversations":[],"next_before_created_at":"2026-05-01T00:00:00Z",)"
              R"("next_before_conversation_id":"c5"})"),
         page(R"({"conversations":[{"chat_id":"c1","type":"channel","lifecycle_state":"active"}]})")});
  auto answer = check("c1");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(*answer);
  // The first request sends only the limit; each later one carries the cursor from the page
  // before, with the colons of the time percent-encoded.
  EXPECT_EQ(list_queries(),
            (std::vector<std::string>{
                "limit=100", "before_conversation_id=c2&before_created_at=2026-05-04T10%3A20%3A30Z&limit=100",
                "before_conversation_id=c5&before_created_at=2026-05-01T00%3A00%3A00Z&limit=100"}));
}

// None of these rows lists c1, so each answer is false; what differs is how many requests are made
// before the paging stops.
TEST_F(ConversationCheck, StopsWhereTheCursorEndsOrStandsStill) {
  ASSERT_TRUE(login(alice, alice_password, false).ok());
  const std::string cursor = R"("next_before_created_at":"2026-05-04T10:20:30Z","next_before_conversation_id":"c2")";
  struct Case {
    const char* name;
    std::vector<Reply> pages;
    std::size_t requests;
  };
  // In the first row, the second page repeats the cursor of the first, so paging stops after two
  // requests rather than looping; every other row stops after its first page.
  const Case cases[] = {
      {"cursor_did_not_move",
       {page(R"({"conversations":[],)" + cursor + "}"), page(R"({"conversations":[],)" + cursor + "}")},
       2},
      {"empty_time",
       {page(R"({"conversations":[],"next_before_created_at":"","next_before_conversation_id":"c2"})")},
       1},
      {"identifier_not_valid",
       {page(R"({"conversations":[],"next_before_created_at":"t","next_before_conversation_id":"c 2"})")},
       1},
      {"identifier_missing", {page(R"({"conversations":[],"next_before_created_at":"t"})")}, 1},
      {"non_success_status", {Reply::json(404, R"({"error":"not_found"})")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request log is never cleared between rows, so each row counts its requests from this
    // baseline.
    const std::size_t before = list_queries().size();
    serve(c.pages);
    auto answer = check("c1");
    ASSERT_TRUE(answer.ok()) << answer.error().code();
    EXPECT_FALSE(*answer);
    EXPECT_EQ(list_queries().size() - before, c.requests);
  }
}

TEST_F(ConversationCheck, AFailingRequestAnswersItsOwnCode) {
  // The page served would allow c1, so the error can only come from the missing session.
  serve({page(R"({"conversations":[{"chat_id":"c1","type":"direct"}]})")});
  // Not signed in: the bearer call cannot be made.
  auto answer = check("c1");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), "session_expired");
}

}  // namespace
}  // namespace tamzo::integrations
