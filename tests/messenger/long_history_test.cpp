// The demo gateway's long conversation: every message can be paged through
// from the newest to the first, in order of time, and the same group can be
// made empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "demo_messenger.hpp"
#include "messenger_state.hpp"

namespace tamzo::testing {
namespace {

TEST(LongConversation, PagesFromTheNewestToTheFirst) {
  for (const std::int64_t count : {0, 1, 10'000}) {
    MessengerState state;
    seed_demo_messenger(state, "demo", "demo@tamzo.local");
    seed_long_conversation(state, "demo", static_cast<std::size_t>(count));
    std::int64_t expected = count;
    std::string later;  // creation time of the message after the page
    Query query{{"limit", "45"}};
    for (;;) {
      const auto answer = state.message_list("demo", long_conversation_id, query);
      ASSERT_EQ(answer.status, 200u) << count;
      const auto& messages = answer.body["messages"];
      if (messages.empty()) break;
      for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        ASSERT_EQ((*it)["sequence"].get<std::int64_t>(), expected) << count;
        const auto created = (*it)["created_at"].get<std::string>();
        if (!later.empty()) {
          EXPECT_LT(created, later) << "message " << expected;
        }
        later = created;
        --expected;
      }
      query["before_sequence"] = std::to_string(messages.front()["sequence"].get<std::int64_t>());
    }
    EXPECT_EQ(expected, 0) << count;
  }
}

}  // namespace
}  // namespace tamzo::testing
