/*
 * Checks how a realtime event becomes a NotificationTarget and what that target then does with the
 * gateway. from_event turns an event object into a chat id, a message id and a sequence, or
 * nothing. confirmation_request builds the gateway request that fetches that one message, and it
 * is prepared against a trusted origin. listed_undeleted then judges the gateway's reply. Each
 * test is table driven, and SCOPED_TRACE names the failing case.
 */
#include <gtest/gtest.h>

#include <string>

#include "gateway/operation/prepare.hpp"
#include "integrations/notification_target.hpp"
#include "trusted_origin.hpp"

namespace tamzo::integrations::realtime {
namespace {

// Records a failure when the text is not JSON, but still returns a Json value, so the rest of the
// case runs and reports its own mismatch.
json::Json parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Json());
}

TEST(NotificationTarget, FromEventTakesIdentifiersAndAPositiveSignedSequence) {
  struct Case {
    const char* name;
    std::string event;
    std::optional<NotificationTarget> target;
  };
  // One byte past the 128-byte identifier limit that the cases below probe on both sides.
  const std::string long_id(129, 'a');
  const std::string longest_id(128, 'a');
  // The sequence must be a JSON integer literal from 1 to 9223372036854775807. Integral floats
  // such as 2.0 and 1e3 are refused, and so is 9223372036854775808, one past the signed 64-bit
  // maximum. Identifiers must be strings that are non-empty, at most 128 bytes long and free of a
  // slash.
  const Case cases[] = {
      {"plain", R"({"type":"message.created","chat_id":"c-1","message_id":"m_1","sequence":1})",
       NotificationTarget{"c-1", "m_1", 1}},
      {"largest sequence", R"({"chat_id":"c","message_id":"m","sequence":9223372036854775807})",
       NotificationTarget{"c", "m", 9223372036854775807}},
      {"identifiers of 128 bytes",
       R"({"chat_id":")" + longest_id + R"(","message_id":")" + longest_id + R"(","sequence":3})",
       NotificationTarget{longest_id, longest_id, 3}},
      {"sequence zero", R"({"chat_id":"c","message_id":"m","sequence":0})", std::nullopt},
      {"negative sequence", R"({"chat_id":"c","message_id":"m","sequence":-1})", std::nullopt},
      {"fractional sequence", R"({"chat_id":"c","message_id":"m","sequence":1.5})", std::nullopt},
      {"integral float sequence", R"({"chat_id":"c","message_id":"m","sequence":2.0})", std::nullopt},
      {"exponent sequence", R"({"chat_id":"c","message_id":"m","sequence":1e3})", std::nullopt},
      {"sequence past the signed range", R"({"chat_id":"c","message_id":"m","sequence":9223372036854775808})",
       std::nullopt},
      {"sequence as text", R"({"chat_id":"c","message_id":"m","sequence":"5"})", std::nullopt},
      {"no sequence", R"({"chat_id":"c","message_id":"m"})", std::nullopt},
      {"no chat", R"({"message_id":"m","sequence":5})", std::nullopt},
      {"chat as number", R"({"chat_id":5,"message_id":"m","sequence":5})", std::nullopt},
      {"no message id", R"({"chat_id":"c","sequence":5})", std::nullopt},
      {"empty message id", R"({"chat_id":"c","message_id":"","sequence":5})", std::nullopt},
      {"message id of 129 bytes", R"({"chat_id":"c","message_id":")" + long_id + R"(","sequence":5})", std::nullopt},
      {"chat id with a slash", R"({"chat_id":"c/../x","message_id":"m","sequence":5})", std::nullopt},
      {"not an object", R"(["c","m",5])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals means a rejection must yield nullopt, and an acceptance must carry
    // exactly the expected three fields.
    EXPECT_EQ(NotificationTarget::from_event(parsed(c.event)), c.target);
  }
}

TEST(NotificationTarget, TheConfirmationAsksForTheMessageAlone) {
  NotificationTarget target{"chat-7", "msg-9", 42};
  // Parsed once for the test binary. The dereference needs the literal origin to parse.
  static const TrustedOrigin origin = *origin::parse_origin("https://gateway.example:8443");
  auto prepared = target.confirmation_request().prepare(origin);
  ASSERT_TRUE(prepared) << prepared.error().code();
  EXPECT_EQ(prepared->operation, gateway::operation::Operation::message_context);
  EXPECT_EQ(prepared->method, boost::beast::http::verb::get);
  // The target's sequence 42 becomes around_sequence, with zero messages before and after, so the
  // window holds the message alone.
  EXPECT_EQ(prepared->url.href(),
            "https://gateway.example:8443/v1/chats/chat-7/messages/context?after=0&around_sequence=42&before=0");
  // A GET carries no body.
  EXPECT_FALSE(prepared->body);
}

TEST(NotificationTarget, ListedUndeletedNeedsASuccessAndAnUndeletedMatchingMessage) {
  const NotificationTarget target{"c", "m", 5};
  const std::string match = R"({"chat_id":"c","message_id":"m","sequence":5})";
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    bool listed;
  };
  // Only statuses from 200 to 299 count, so 300 and 404 fail. Any element of messages may match,
  // and non-objects such as 7 are passed over. A match needs string ids equal to the target's and
  // the integer sequence 5; 5.0 does not match. The message counts as deleted when deleted is the
  // boolean true, or when deleted_at is a non-empty string other than exactly
  // 0001-01-01T00:00:00Z. A string "true" is not deleted, while the zero time written with
  // milliseconds is.
  const Case cases[] = {
      {"the message", 200, R"({"messages":[)" + match + "]}", true},
      {"any 2xx status", 299, R"({"messages":[)" + match + "]}", true},
      {"among others, not first", 200,
       R"({"messages":[7,{"chat_id":"c","message_id":"x","sequence":4},)" + match + "]}", true},
      {"deleted false", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted":false}]})", true},
      {"deleted_at null", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted_at":null}]})",
       true},
      {"deleted as text", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted":"true"}]})",
       true},
      {"deleted true", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted":true}]})", false},
      {"deleted_at the gateway's zero time", 200,
       R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted_at":"0001-01-01T00:00:00Z"}]})", true},
      {"deleted_at empty", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted_at":""}]})",
       true},
      {"deleted_at a time", 200,
       R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted_at":"2026-01-01T00:00:00Z"}]})", false},
      {"deleted_at the zero time written otherwise", 200,
       R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted_at":"0001-01-01T00:00:00.000Z"}]})",
       false},
      {"deleted true beside the zero time", 200,
       R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5,"deleted":true,)"
       R"("deleted_at":"0001-01-01T00:00:00Z"}]})",
       false},
      {"a failure status", 404, R"({"messages":[)" + match + "]}", false},
      {"a redirect status", 300, R"({"messages":[)" + match + "]}", false},
      {"no messages", 200, R"({"messages":[]})", false},
      {"messages not a list", 200, R"({"messages":)" + match + "}", false},
      {"body not an object", 200, "[" + match + "]", false},
      {"another sequence", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":6}]})", false},
      {"sequence as float", 200, R"({"messages":[{"chat_id":"c","message_id":"m","sequence":5.0}]})", false},
      {"another chat", 200, R"({"messages":[{"chat_id":"d","message_id":"m","sequence":5}]})", false},
      {"another message", 200, R"({"messages":[{"chat_id":"c","message_id":"n","sequence":5}]})", false},
      {"message id as number", 200, R"({"messages":[{"chat_id":"c","message_id":5,"sequence":5}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The response is built straight from the case's status and parsed body, with no transport
    // involved.
    EXPECT_EQ(target.listed_undeleted(gateway::GatewayResponse{c.status, parsed(c.body)}), c.listed);
  }
}

}  // namespace
}  // namespace tamzo::integrations::realtime
