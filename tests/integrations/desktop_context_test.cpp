/*
 * Checks DesktopContext::from_json on order-keeping values. It accepts an object with keys in any
 * order or a four-element array, and treats an absent or null chat as none. Every other shape is
 * refused with a fixed message fragment. Duplicate keys come from the parser's repeated-key
 * report, filtered to the context's own keys before decoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/desktop_context.hpp"

namespace tamzo::integrations {
namespace {

// One input and its outcome: a context the decode must equal, or none, with a fragment the refusal
// text must contain.
struct DecodeCase {
  const char* name;
  std::string json;
  std::optional<DesktopContext> decoded;  // nothing: refused
  const char* refusal = "";               // a fragment of the refusal text
};

TEST(DesktopContextDecoding, ObjectOrFourElementArrayWithExactRefusals) {
  // The expected decode shared by the object, reordered-object and array forms.
  const DesktopContext chat{"chat_1", true, false, false};
  const DecodeCase cases[] = {
      {"object",
       R"({"active_chat_id":"chat_1","voice_allowed":true,"notifications_enabled":false,"dialog_open":false})", chat},
      {"keys_in_any_order",
       R"({"dialog_open":false,"notifications_enabled":false,"voice_allowed":true,"active_chat_id":"chat_1"})", chat},
      {"array", R"(["chat_1",true,false,false])", chat},
      {"chat_absent", R"({"voice_allowed":false,"notifications_enabled":true,"dialog_open":true})",
       DesktopContext{std::nullopt, false, true, true}},
      {"chat_null", R"({"active_chat_id":null,"voice_allowed":true,"notifications_enabled":true,"dialog_open":false})",
       DesktopContext{std::nullopt, true, true, false}},
      {"array_chat_null", R"([null,false,false,true])", DesktopContext{std::nullopt, false, false, true}},
      // The identifier rule is the command body's, not the decoder's.
      {"empty_chat_decodes", R"(["",false,false,false])", DesktopContext{"", false, false, false}},
      {"three_elements", R"(["chat_1",true,false])", std::nullopt,
       "invalid length 3, expected struct DesktopContext with 4 elements"},
      {"five_elements", R"(["chat_1",true,false,false,false])", std::nullopt,
       "invalid length 5, expected struct DesktopContext with 4 elements"},
      {"a_string", R"("chat_1")", std::nullopt, "invalid type: string, expected struct DesktopContext"},
      {"null", R"(null)", std::nullopt, "invalid type: null, expected struct DesktopContext"},
      {"unknown_key", R"({"voice_allowed":true,"notifications_enabled":true,"dialog_open":true,"theme":"dark"})",
       std::nullopt, "unknown field `theme`, expected one of `active_chat_id`, `voice_allowed`"},
      {"all_booleans_missing", R"({"active_chat_id":"chat_1"})", std::nullopt, "missing field `voice_allowed`"},
      {"missing_in_declared_order", R"({"dialog_open":true,"voice_allowed":true})", std::nullopt,
       "missing field `notifications_enabled`"},
      {"last_boolean_missing", R"({"voice_allowed":true,"notifications_enabled":true})", std::nullopt,
       "missing field `dialog_open`"},
      {"boolean_as_string", R"({"voice_allowed":"true","notifications_enabled":true,"dialog_open":true})", std::nullopt,
       "field `voice_allowed` of struct DesktopContext: invalid type: string, expected a boolean"},
      {"boolean_as_number_in_array", R"(["chat_1",1,false,false])", std::nullopt,
       "field `voice_allowed` of struct DesktopContext: invalid type: number, expected a boolean"},
      {"chat_as_number", R"({"active_chat_id":7,"voice_allowed":true,"notifications_enabled":true,"dialog_open":true})",
       std::nullopt,
       "field `active_chat_id` of struct DesktopContext: invalid type: number, expected a string or null"},
      {"long_unknown_key_not_echoed", std::string(R"({")") + std::string(200, 'k') + R"(":1})", std::nullopt,
       "unknown field (not shown)"},
      {"boolean_given_twice",
       R"({"voice_allowed":true,"voice_allowed":false,"notifications_enabled":true,"dialog_open":false})", std::nullopt,
       "duplicate field `voice_allowed`"},
      {"same_value_given_twice",
       R"({"voice_allowed":true,"notifications_enabled":true,"dialog_open":false,"dialog_open":false})", std::nullopt,
       "duplicate field `dialog_open`"},
      {"chat_given_twice",
       R"({"active_chat_id":"a","voice_allowed":true,"notifications_enabled":true,"dialog_open":false,"active_chat_id":null})",
       std::nullopt, "duplicate field `active_chat_id`"},
      // Only this object's own keys count: a repetition inside an array
      // element is that element's type error.
      {"repetition_below_the_context", R"([{"a":1,"a":2},true,false,false])", std::nullopt,
       "field `active_chat_id` of struct DesktopContext: invalid type: map"},
  };
  for (const auto& c : cases) {
    // The parser accepts repeated keys and reports a pointer to each repetition instead of
    // refusing the text.
    std::vector<json::Pointer> repeated;
    auto value = json::parse<json::OrderedJson>(c.json, {.repeated_keys = &repeated});
    ASSERT_TRUE(value) << c.name;
    std::vector<std::string> repeated_here;
    for (const auto& place : repeated) {
      // A pointer whose parent is the root names a key of the context object itself, and its last
      // token is that key. Deeper repetitions are dropped, so the array element's duplicate a is
      // not reported. That element is refused only for being an object where the chat should be.
      if (place.parent_pointer().empty()) repeated_here.push_back(place.back());
    }
    // The decoder gets the document and the names given more than once, and refuses with duplicate
    // field even when both values agree or one is null.
    auto decoded = DesktopContext::from_json(*value, repeated_here);
    if (c.decoded) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      EXPECT_EQ(*decoded, *c.decoded) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      // Refusals are matched as fragments. A missing field is reported by the first one absent in
      // declared order, voice_allowed before notifications_enabled before dialog_open. Type errors
      // name the field and the struct, an unknown key lists the expected ones, and a 200-byte
      // unknown key is not echoed.
      EXPECT_NE(decoded.error().find(c.refusal), std::string::npos) << c.name << ": " << decoded.error();
    }
  }
}

}  // namespace
}  // namespace tamzo::integrations
