/*
 * Checks AttachmentRequest::from_json. It accepts either an object with the keys asset_id,
 * conversation_id and filename in any order, or an array holding exactly those three texts in that
 * order. Each case either expects the fields a1, c1 and f.pdf, or expects the error text to
 * contain a given fragment.
 */
#include "integrations/files/attachment_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamzo::integrations::files {
namespace {

using json::OrderedJson;

TEST(AttachmentRequest, ObjectOrArrayOfExactlyThreeTexts) {
  struct Case {
    const char* shows;
    OrderedJson value;
    const char* refusal;  // a fragment of the message; nullptr: accepted
    // Keys the object's text gave twice (its reader kept the last value).
    std::vector<std::string> repeated = {};
  };
  // The duplicate cases hold ordinary valid objects and fail only because of the repeated list. A
  // repeated unknown key is still reported as unknown, not as duplicate.
  const Case cases[] = {
      {"object", {{"asset_id", "a1"}, {"conversation_id", "c1"}, {"filename", "f.pdf"}}, nullptr},
      {"object_in_another_order", {{"filename", "f.pdf"}, {"asset_id", "a1"}, {"conversation_id", "c1"}}, nullptr},
      {"array", OrderedJson::array({"a1", "c1", "f.pdf"}), nullptr},
      {"unknown_key",
       {{"asset_id", "a1"}, {"conversation_id", "c1"}, {"filename", "f.pdf"}, {"path", "/etc"}},
       "unknown field `path`"},
      {"missing_filename", {{"asset_id", "a1"}, {"conversation_id", "c1"}}, "missing field `filename`"},
      {"number_for_a_text",
       {{"asset_id", 5}, {"conversation_id", "c1"}, {"filename", "f.pdf"}},
       "field `asset_id` of struct AttachmentRequest: invalid type: number"},
      {"null_for_a_text",
       {{"asset_id", "a1"}, {"conversation_id", nullptr}, {"filename", "f.pdf"}},
       "invalid type: null"},
      {"short_array", OrderedJson::array({"a1", "c1"}), "expected struct AttachmentRequest with 3 elements"},
      {"long_array", OrderedJson::array({"a1", "c1", "f.pdf", "x"}), "invalid length 4"},
      {"array_with_a_number", OrderedJson::array({"a1", 2, "f.pdf"}), "field `conversation_id`"},
      {"a_text", "a1", "expected struct AttachmentRequest"},
      {"null", nullptr, "invalid type: null"},
      {"filename_given_twice",
       {{"asset_id", "a1"}, {"conversation_id", "c1"}, {"filename", "f.pdf"}},
       "duplicate field `filename` in struct AttachmentRequest",
       {"filename"}},
      {"asset_given_twice",
       {{"asset_id", "a1"}, {"conversation_id", "c1"}, {"filename", "f.pdf"}},
       "duplicate field `asset_id` in struct AttachmentRequest",
       {"asset_id"}},
      {"unknown_key_given_twice_is_unknown",
       {{"asset_id", "a1"}, {"conversation_id", "c1"}, {"filename", "f.pdf"}, {"path", "/etc"}},
       "unknown field `path`",
       {"path"}},
  };
  for (const auto& c : cases) {
    // Repeated keys are passed alongside the value, because the value itself holds only one entry
    // per key.
    const auto decoded = AttachmentRequest::from_json(c.value, c.repeated);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(decoded) << c.shows << ": " << decoded.error();
      EXPECT_EQ(decoded->asset_id, "a1") << c.shows;
      EXPECT_EQ(decoded->conversation_id, "c1") << c.shows;
      EXPECT_EQ(decoded->filename, "f.pdf") << c.shows;
    } else {
      ASSERT_FALSE(decoded) << c.shows;
      // Only a fragment of the message has to match. The full error is printed when it does not.
      EXPECT_NE(decoded.error().find(c.refusal), std::string::npos) << c.shows << ": " << decoded.error();
    }
  }
}

}  // namespace
}  // namespace tamzo::integrations::files
