/*
 * Tests parse_event and write_event directly, without a gateway. parse_event accepts one JSON
 * object whose type is exactly one of six names, in the same case. Its chat_id must be a string of
 * 1 to 128 characters; a slash or a space refuses it. On acceptance it removes the listed
 * credential members at the top level only, and json::write then emits the members in sorted key
 * order. write_event writes realm, account_id and kind first, followed by the fields of the kind.
 */
#include <gtest/gtest.h>

#include <string>

#include "integrations/realtime.hpp"

namespace tamzo::integrations::realtime {
namespace {

TEST(RealtimeParseEvent, AcceptsTheSixTypesWithAnIdentifierChatAndRemovesTopLevelCredentials) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> accepted;  // the accepted object's text; nothing when refused
  };
  // The input carries top-level access_token, refresh_token and android_notification_event_key.
  // All three are gone from the output, while copies nested in an object or an array stay.
  const Case cases[] = {
      {"created_with_credentials",
       R"({"type":"message.created","chat_id":"chat_1","access_token":"a","refresh_token":"r",)"
       R"("android_notification_event_key":"k","message":{"access_token":"nested"},"list":[{"refresh_token":"x"}]})",
       R"({"chat_id":"chat_1","list":[{"refresh_token":"x"}],"message":{"access_token":"nested"},"type":"message.created"})"},
      {"updated", R"({"type":"message.updated","chat_id":"c"})", R"({"chat_id":"c","type":"message.updated"})"},
      {"deleted", R"({"type":"message.deleted","chat_id":"c"})", R"({"chat_id":"c","type":"message.deleted"})"},
      {"receipt", R"({"type":"receipt.updated","chat_id":"c"})", R"({"chat_id":"c","type":"receipt.updated"})"},
      {"closed", R"({"type":"conversation.closed","chat_id":"c"})", R"({"chat_id":"c","type":"conversation.closed"})"},
      {"removed", R"({"type":"conversation.removed","chat_id":"c-_9"})",
       R"({"chat_id":"c-_9","type":"conversation.removed"})"},
      {"chat_of_128", R"({"type":"message.created","chat_id":")" + std::string(128, 'a') + R"("})",
       R"({"chat_id":")" + std::string(128, 'a') + R"(","type":"message.created"})"},
      {"type_in_other_case", R"({"type":"Message.Created","chat_id":"c"})", std::nullopt},
      {"unknown_type", R"({"type":"message.read","chat_id":"c"})", std::nullopt},
      {"type_prefix", R"({"type":"message.create","chat_id":"c"})", std::nullopt},
      {"type_not_text", R"({"type":1,"chat_id":"c"})", std::nullopt},
      {"no_type", R"({"chat_id":"c"})", std::nullopt},
      {"receipt_without_chat", R"({"type":"receipt.updated"})", std::nullopt},
      {"chat_of_129", R"({"type":"message.created","chat_id":")" + std::string(129, 'a') + R"("})", std::nullopt},
      {"empty_chat", R"({"type":"message.created","chat_id":""})", std::nullopt},
      {"chat_with_a_slash", R"({"type":"message.created","chat_id":"a/b"})", std::nullopt},
      {"chat_as_number", R"({"type":"message.created","chat_id":7})", std::nullopt},
      {"array", R"([{"type":"message.created","chat_id":"c"}])", std::nullopt},
      {"not_json", R"({"type":"message.created","chat_id":"c")", std::nullopt},
      {"trailing_text", R"({"type":"message.created","chat_id":"c"} x)", std::nullopt},
      {"nul_then_another_event",
       std::string(R"({"type":"message.created","chat_id":"c"})") + '\0' + R"({"type":"message.deleted"})",
       std::nullopt},
      {"too_deep",
       R"({"type":"message.created","chat_id":"c","d":)" + std::string(200, '[') + std::string(200, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto event = parse_event(c.text);
    if (c.accepted) {
      ASSERT_TRUE(event) << c.name;
      EXPECT_EQ(json::write(*event), *c.accepted) << c.name;
    } else {
      EXPECT_FALSE(event) << c.name;
    }
  }
}

TEST(RealtimeEventJson, RealmAccountAndKindComeFirstThenTheKindsFields) {
  // The scope's third value, 7, does not appear in any expected text; only the realm and the
  // account do.
  const session::SessionScope scope{"origin-ab", "alice", 7};
  auto gateway_event = parse_event(R"({"type":"message.created","chat_id":"c","b":2,"a":"\u2028"})");
  ASSERT_TRUE(gateway_event);
  struct Case {
    const char* name;
    DesktopEvent event;
    const char* text;
  };
  const Case cases[] = {
      {"status", Status{State::reconnecting},
       R"({"realm":"origin-ab","account_id":"alice","kind":"status","state":"reconnecting"})"},
      {"connected", Status{State::connected},
       R"({"realm":"origin-ab","account_id":"alice","kind":"status","state":"connected"})"},
      {"signed_out", Status{State::signed_out},
       R"({"realm":"origin-ab","account_id":"alice","kind":"status","state":"signed_out"})"},
      {"reconcile", Reconcile{18446744073709551615u},
       R"({"realm":"origin-ab","account_id":"alice","kind":"reconcile","epoch":18446744073709551615})"},
      {"event", Event{3, 1, *gateway_event},
       "{\"realm\":\"origin-ab\",\"account_id\":\"alice\",\"kind\":\"event\",\"epoch\":3,\"order\":1,"
       "\"event\":{\"a\":\"\xE2\x80\xA8\",\"b\":2,\"chat_id\":\"c\",\"type\":\"message.created\"}}"},
      {"notification_open", NotificationOpen{4, "chat_1", "msg_9", -2},
       R"({"realm":"origin-ab","account_id":"alice","kind":"notification_open","epoch":4,"chat_id":"chat_1",)"
       R"("message_id":"msg_9","around_sequence":-2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_event(scope, c.event), c.text) << c.name;
}

}  // namespace
}  // namespace tamzo::integrations::realtime
