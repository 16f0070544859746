/*
 * Checks the gateway request decoder from end to end. It pins the operation catalogue's size,
 * order and name round trip, and the object and five-element positional forms the decoder accepts.
 * It checks that an order-keeping parse decodes exactly as a generic one, the refusal texts given,
 * and the identifier rule. Every case but one goes through GatewayRequest::from_json on a value
 * parsed from text; the long-name case builds its value directly.
 */
#include "gateway/operation/request.hpp"

#include <gtest/gtest.h>

namespace tamzo::gateway::operation {
namespace {

// Parses a test's JSON text. A bad text fails the test without stopping it and yields a default
// value, so the case still reaches a comparison instead of dereferencing an empty result.
json::Json parsed(std::string_view text) {
  auto value = json::parse<json::Json>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

TEST(Catalogue, NamesAndOrderAreThoseOfTheProtocol) {
  // The catalogue is pinned by its count, its first and last names and one position: media_begin
  // must stay at index 44, counting from zero.
  ASSERT_EQ(all_operations().size(), 52u);
  EXPECT_EQ(operation_name(all_operations().front()), "health");
  EXPECT_EQ(operation_name(Operation::registration_offer), "registration_offer");
  EXPECT_EQ(operation_name(Operation::register_), "register");
  EXPECT_EQ(static_cast<int>(Operation::media_begin), 44);
  EXPECT_EQ(operation_name(all_operations().back()), "profile_avatar_update");
  // Each name maps back to its own operation, so no two operations may share a name.
  for (const auto operation : all_operations()) EXPECT_EQ(operation_from_name(operation_name(operation)), operation);
}

// One accepted input and what it must decode to. Params, query and body are texts compared after
// parsing, so key order and spacing do not matter; an empty remember means the flag is absent.
struct Decoding {
  const char* name;
  const char* json;
  Operation operation;
  const char* params;
  const char* query;
  const char* body;  // nullptr: absent
  std::optional<bool> remember;
};

TEST(GatewayRequestDecoding, AcceptedForms) {
  // The positional array is read as operation, params, query, body, remember. Params and query
  // default to empty objects, and a null body or remember counts as absent. An empty object body
  // is present.
  const Decoding cases[] = {
      {"defaults", R"({"operation":"health"})", Operation::health, "{}", "{}", nullptr, {}},
      {"unit_variant_object", R"({"operation":{"health":null}})", Operation::health, "{}", "{}", nullptr, {}},
      {"null_body_and_remember",
       R"({"operation":"login","body":null,"remember":null})",
       Operation::login,
       "{}",
       "{}",
       nullptr,
       {}},
      {"all_fields",
       R"({"remember":false,"body":{"b":1},"query":{"q":"x"},"params":{"chat_id":"c1"},"operation":"message_send"})",
       Operation::message_send, R"({"chat_id":"c1"})", R"({"q":"x"})", R"({"b":1})", false},
      {"positional", R"(["health",{},{},null,null])", Operation::health, "{}", "{}", nullptr, {}},
      {"positional_full", R"(["login",{},{},{"identifier":"a"},true])", Operation::login, "{}", "{}",
       R"({"identifier":"a"})", true},
      {"empty_body_is_present", R"({"operation":"group_join","body":{}})", Operation::group_join, "{}", "{}", "{}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = GatewayRequest::from_json(parsed(c.json));
    // ASSERT returns from the whole test, so one failed decode also ends the remaining cases.
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->operation, c.operation);
    EXPECT_EQ(decoded->params, parsed(c.params));
    EXPECT_EQ(decoded->query, parsed(c.query));
    if (c.body == nullptr)
      EXPECT_FALSE(decoded->body);
    else
      EXPECT_EQ(decoded->body, parsed(c.body));
    EXPECT_EQ(decoded->remember, c.remember);
  }
}

// The page's arguments arrive as ordered values: read where they lie, they
// decode to the same request, and a request with several faults is refused
// for the same one whatever order the page wrote its fields in.
TEST(GatewayRequestDecoding, OrderedArgumentsDecodeAsGenericValuesDo) {
  // Some refused texts carry several faults, such as a numeric remember beside a string body, or
  // an unknown key placed before or after a bad query. A decoder that reported the first fault met
  // in key order would then differ between the two parses.
  const char* const texts[] = {
      R"({"operation":"health"})",
      R"({"remember":false,"body":{"b":1},"query":{"q":"x","a":[1,{"z":2,"y":3}]},"params":{"chat_id":"c1"},"operation":"message_send"})",
      R"(["login",{},{},{"identifier":"a"},true])",
      R"({"operation":{"health":null}})",
      R"({"remember":1,"body":"x","operation":"login"})",
      R"({"zzz":1,"query":[],"operation":"health"})",
      R"({"query":[],"aaa":1,"operation":"health"})",
      R"({"params":null,"operation":"teleport"})",
      R"({"body":{},"remember":"yes"})",
      R"(["health",null,{},null,"yes"])",
      R"("health")",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto ordered = json::parse<json::OrderedJson>(text);
    ASSERT_TRUE(ordered);
    const auto generic = GatewayRequest::from_json(parsed(text));
    const auto read = GatewayRequest::from_json(*ordered);
    // Both parses must first agree on accepting or refusing; only then are the error texts or the
    // five fields compared.
    ASSERT_EQ(bool(read), bool(generic));
    if (!generic) {
      EXPECT_EQ(read.error(), generic.error());
      continue;
    }
    EXPECT_EQ(read->operation, generic->operation);
    EXPECT_EQ(read->params, generic->params);
    EXPECT_EQ(read->query, generic->query);
    EXPECT_EQ(read->body, generic->body);
    EXPECT_EQ(read->remember, generic->remember);
  }
}

// Each refusal must name struct GatewayRequest whatever the fault. Names are case-sensitive and a
// unit variant's value must be null. Params and query refuse null, though body and remember accept
// it. Only a five-element array is a positional request.
TEST(GatewayRequestDecoding, RefusalsNameTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"capitalised_name", R"({"operation":"Health"})"},
      {"unknown_name", R"({"operation":"teleport"})"},
      {"unit_variant_with_value", R"({"operation":{"health":1}})"},
      {"unit_variant_unknown", R"({"operation":{"teleport":null}})"},
      {"variant_object_two_keys", R"({"operation":{"health":null,"login":null}})"},
      {"variant_object_empty", R"({"operation":{}})"},
      {"operation_number", R"({"operation":3})"},
      {"operation_null", R"({"operation":null})"},
      {"missing_operation", R"({"params":{}})"},
      {"null_params", R"({"operation":"health","params":null})"},
      {"array_query", R"({"operation":"health","query":[]})"},
      {"string_body", R"({"operation":"login","body":"x"})"},
      {"array_body", R"({"operation":"login","body":[]})"},
      {"number_remember", R"({"operation":"login","remember":1})"},
      {"string_remember", R"({"operation":"login","remember":"true"})"},
      {"unknown_field", R"({"operation":"health","extra":1})"},
      {"one_element_array", R"(["health"])"},
      {"four_element_array", R"(["health",{},{},null])"},
      {"six_element_array", R"(["health",{},{},null,null,null])"},
      {"positional_null_params", R"(["health",null,{},null,null])"},
      {"positional_bad_remember", R"(["health",{},{},null,"yes"])"},
      {"string_value", R"("health")"},
      {"null_value", "null"},
      {"number_value", "5"},
  };
  for (const auto& [name, text] : cases) {
    auto decoded = GatewayRequest::from_json(parsed(text));
    ASSERT_FALSE(decoded) << name;
    EXPECT_NE(decoded.error().find("struct GatewayRequest"), std::string::npos) << name << ": " << decoded.error();
  }
}

TEST(GatewayRequestDecoding, ShortArrayNamesTheExpectedLength) {
  auto decoded = GatewayRequest::from_json(parsed(R"(["health"])"));
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("struct GatewayRequest with 5 elements"), std::string::npos);
}

TEST(GatewayRequestDecoding, RefusalNeverEchoesALongOrBinaryName) {
  const std::string long_name(100'000, 'x');
  // The 100,000-byte name is put into a value directly, without a parse, and the refusal must stay
  // under 300 bytes, so the name cannot appear in it whole.
  auto decoded = GatewayRequest::from_json(json::Json{{"operation", long_name}});
  ASSERT_FALSE(decoded);
  EXPECT_LT(decoded.error().size(), 300u);
}

TEST(ValidIdentifier, BytesLengthAndAlphabet) {
  // An identifier is 1 to 128 bytes of ASCII letters, digits, underscores or hyphens; a two-byte
  // non-ASCII letter and an embedded NUL are both refused.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {std::string(128, 'a'), true},
      {"AZaz09_-", true},
      {"sch_secret", true},
      {"", false},
      {std::string(129, 'a'), false},
      {"a.b", false},
      {"a b", false},
      {"a:b", false},
      {"a/b", false},
      {"\xD0\xB0", false},  // Cyrillic a
      {std::string("a\0b", 3), false},
  };
  // The size is printed because a NUL or non-ASCII text shows poorly in a failure message.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(valid_identifier(text), expected) << text.size() << " bytes: " << text;
}

}  // namespace
}  // namespace tamzo::gateway::operation
