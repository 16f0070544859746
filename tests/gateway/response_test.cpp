/*
 * Checks how gateway answers are shaped for the page. It covers the success range, the JSON text
 * with status first and sorted body keys, and binary bytes written as Base64 beside their content
 * type. It also covers credential redaction at any depth, the filtering of upstream error codes by
 * public_error, the strict health check, the locally built registration offer, and which requests
 * local_response answers without preparation.
 */
#include "gateway/response.hpp"

#include <gtest/gtest.h>

#include "gateway/operation/request.hpp"

namespace tamzo::gateway {
namespace {

// The same text-parsing helper as the request tests: a bad text fails the test and yields a
// default value.
json::Json parsed(std::string_view text) {
  auto value = json::parse<json::Json>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

// Success is status 200 through 299 inclusive; 199, 300 and 0 are not.
TEST(GatewayResponse, SuccessIsTheTwoHundredRange) {
  const std::pair<std::uint16_t, bool> cases[] = {{199, false}, {200, true},  {204, true}, {299, true},
                                                  {300, false}, {401, false}, {0, false}};
  for (const auto& [status, expected] : cases)
    EXPECT_EQ((GatewayResponse{status, nullptr}.success()), expected) << status;
}

// Status is written before body, and an object body comes out with its keys sorted, z after a.
// Given bytes as a third argument, the body becomes bytes_base64 beside the content_type from the
// second. The bytes 0x61 0x62 group into the six-bit values 24, 22 and 8, written YWI with one
// padding sign; no bytes give an empty string.
TEST(GatewayResponse, JsonFormPutsStatusFirst) {
  const std::pair<GatewayResponse, std::string_view> cases[] = {
      {{200, nullptr}, R"({"status":200,"body":null})"},
      {{401, parsed(R"({"error":"x"})")}, R"({"status":401,"body":{"error":"x"}})"},
      {{200, parsed(R"({"z":1,"a":{"b":[1,"s"]}})")}, R"({"status":200,"body":{"a":{"b":[1,"s"]},"z":1}})"},
      // A binary answer's bytes, every value of them, reach the page as
      // Base64 beside the type the transport kept.
      {{200, parsed(R"({"content_type":"image/png"})"), std::string("\x89PNG\0\xFF", 6)},
       R"({"status":200,"body":{"bytes_base64":"iVBORwD/","content_type":"image/png"}})"},
      {{200, parsed(R"({"content_type":"a\"b"})"), std::string("ab")},
       R"({"status":200,"body":{"bytes_base64":"YWI=","content_type":"a\"b"}})"},
      {{206, parsed(R"({"content_type":"application/pdf"})"), std::string()},
       R"({"status":206,"body":{"bytes_base64":"","content_type":"application/pdf"}})"},
  };
  for (const auto& [response, text] : cases) EXPECT_EQ(response.to_json_text(), text);
}

TEST(GatewayResponse, ExposePublicRedactsTheBody) {
  GatewayResponse response{200, parsed(R"({"access_token":"a","account":{"refresh_token":"r"}})")};
  // expose_public consumes the response and strips credential keys at any depth, here leaving
  // account as an empty object while the status stays 200.
  const auto exposed = std::move(response).expose_public();
  EXPECT_EQ(exposed.status, 200);
  EXPECT_EQ(exposed.body, parsed(R"({"account":{}})"));
}

// public_error keeps the upstream code only when the body is exactly one JSON object whose error
// is a string of 1 to 80 lowercase ASCII letters, digits or underscores. Any other body gives
// gateway_request_failed, including empty, non-JSON, trailing text or nesting too deep to read.
// Members such as message are dropped, and a given retry_after is added in either case.
TEST(PublicError, KeepsOnlyAUsableGatewayCode) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::uint32_t> retry_after;
    const char* expected;
  };
  // 80 bytes is the longest code accepted; one byte more falls back to the generic code.
  const std::string longest(80, 'a');
  const Case cases[] = {
      {"code_and_message", R"({"error":"rate_limited","message":"slow down"})", {}, R"({"error":"rate_limited"})"},
      {"kept_retry_after", R"({"error":"rate_limited"})", 30, R"({"error":"rate_limited","retry_after":30})"},
      {"digits_and_underscore", R"({"error":"e_404"})", {}, R"({"error":"e_404"})"},
      {"eighty_bytes", R"({"error":")" + longest + "\"}", {}, nullptr},  // filled below: the code itself
      {"capital_letter", R"({"error":"Rate_limited"})", {}, R"({"error":"gateway_request_failed"})"},
      {"hyphen", R"({"error":"rate-limited"})", {}, R"({"error":"gateway_request_failed"})"},
      {"space", R"({"error":"rate limited"})", {}, R"({"error":"gateway_request_failed"})"},
      {"eighty_one_bytes", R"({"error":")" + longest + "a\"}", {}, R"({"error":"gateway_request_failed"})"},
      {"empty_code", R"({"error":""})", {}, R"({"error":"gateway_request_failed"})"},
      {"number_code", R"({"error":5})", {}, R"({"error":"gateway_request_failed"})"},
      {"empty_body", "", {}, R"({"error":"gateway_request_failed"})"},
      {"not_json", "<html>busy</html>", 7, R"({"error":"gateway_request_failed","retry_after":7})"},
      {"array_body", R"(["rate_limited"])", {}, R"({"error":"gateway_request_failed"})"},
      {"trailing_text", R"({"error":"rate_limited"} x)", {}, R"({"error":"gateway_request_failed"})"},
      {"deep_nesting", std::string(5000, '[') + std::string(5000, ']'), {}, R"({"error":"gateway_request_failed"})"},
  };
  for (const auto& c : cases) {
    // The 80-byte case's expected text is composed here from the same string, since the table's
    // field is a plain character pointer.
    const std::string expected = c.expected ? c.expected : R"({"error":")" + longest + "\"}";
    EXPECT_EQ(json::write(public_error(c.body, c.retry_after)), expected) << c.name;
  }
}

// health_response accepts only status 200 with one of two bodies. One is an application/json
// object whose status member is the exact string ok, extra members allowed. The other is a
// text/plain body of exactly ok with at most one line feed. A carriage return, trailing space,
// other media type or other status is refused.
TEST(HealthResponse, OnlyAPlainOkIsHealthy) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string_view media_type;
    std::string_view body;
    bool healthy;
  };
  // The NUL case is a string_view of explicit length 18, so the bytes after the NUL reach the
  // reader and must be refused as trailing text.
  const Case cases[] = {
      {"json_with_more_members", 200, "application/json", R"({"status":"ok","version":3})", true},
      {"text_ok", 200, "text/plain", "ok", true},
      {"text_ok_line_feed", 200, "text/plain", "ok\n", true},
      {"json_capital_ok", 200, "application/json", R"({"status":"OK"})", false},
      {"json_trailing_text", 200, "application/json", R"({"status":"ok"} x)", false},
      {"json_nul_then_text", 200, "application/json", std::string_view("{\"status\":\"ok\"}\0{}", 18), false},
      {"json_not_object", 200, "application/json", R"(["ok"])", false},
      {"json_status_not_string", 200, "application/json", R"({"status":1})", false},
      {"text_carriage_return", 200, "text/plain", "ok\r\n", false},
      {"text_trailing_space", 200, "text/plain", "ok ", false},
      {"status_204", 204, "text/plain", "ok", false},
      {"status_500_json", 500, "application/json", R"({"status":"ok"})", false},
      {"octet_stream_ok", 200, "application/octet-stream", "ok", false},
      {"text_body_under_json", 200, "application/json", "ok", false},
  };
  for (const auto& c : cases) {
    const auto health = health_response(c.status, c.media_type, c.body);
    EXPECT_EQ(health.ok(), c.healthy) << c.name;
    // A healthy answer is reduced to the bare status object, dropping members such as version; a
    // refusal carries the code invalid_gateway_response.
    if (health)
      EXPECT_EQ(*health, parsed(R"({"status":"ok"})")) << c.name;
    else
      EXPECT_EQ(health.error().code(), "invalid_gateway_response") << c.name;
  }
}

// Only keys named exactly access_token, refresh_token or binary_upload_url are removed, from
// objects at every depth and whatever their value. Other letter cases, string values equal to
// those names and non-object roots stay as they are.
TEST(RedactCredentialFields, RemovesOnlyTheThreeKeysAtAnyDepth) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"session":{"access_token":"a","id":"s"}})", R"({"session":{"id":"s"}})"},
      {R"([{"refresh_token":"r","n":1},{"refresh_token":"q"}])", R"([{"n":1},{}])"},
      {R"({"binary_upload_url":"https://x","upload":{"binary_upload_url":{"nested":1}}})", R"({"upload":{}})"},
      {R"({"Access_Token":"kept","ACCESS_TOKEN":"kept"})", R"({"Access_Token":"kept","ACCESS_TOKEN":"kept"})"},
      {R"({"kind":"access_token","list":["refresh_token"]})", R"({"kind":"access_token","list":["refresh_token"]})"},
      {R"("access_token")", R"("access_token")"},
      {"null", "null"},
  };
  for (const auto& [input, expected] : cases) {
    json::Json value = parsed(input);
    redact_credential_fields(value);
    EXPECT_EQ(value, parsed(expected)) << input;
  }
}

TEST(RedactCredentialFields, ReachesTheDeepestLevelTheReaderAccepts) {
  // 63 object/array pairs and one more object put the credential's object at
  // level 128, the deepest the reader accepts.
  std::string text;
  for (int i = 0; i < 63; ++i) text += R"({"a":[)";
  text += R"({"k":{"access_token":"t","keep":1}})";
  for (int i = 0; i < 63; ++i) text += "]}";
  ASSERT_TRUE(json::parse<json::Json>(text));
  ASSERT_FALSE(json::parse<json::Json>("[" + text + "]"));
  json::Json value = parsed(text);
  redact_credential_fields(value);
  // Once written out, the credential key must be gone while its sibling in the same deepest object
  // survives.
  const std::string written = json::write(value);
  EXPECT_EQ(written.find("access_token"), std::string::npos);
  EXPECT_NE(written.find(R"({"keep":1})"), std::string::npos);
}

TEST(RedactCredentialFields, SurvivesNestingFarBeyondTheReaderLimit) {
  // The 100,000-level array is built in memory, far past what the reader accepts, so redaction
  // must reach the innermost object at a depth no parse could deliver.
  json::Json value = json::Json::array();
  json::Json* inner = &value;
  for (int i = 0; i < 100'000; ++i) {
    inner->push_back(json::Json::array());
    // inner keeps pointing at the innermost array, which after the loop receives the credential
    // object as its only element.
    inner = &inner->back();
  }
  inner->push_back(json::Json{{"refresh_token", "r"}});
  redact_credential_fields(value);
  EXPECT_TRUE(inner->back().empty());
  // Taken apart level by level: the library's own destructor recurses.
  while (!value.empty()) value = std::move(value.back());
}

TEST(RegistrationOffer, TextsHaveSixParagraphsAndNoLinks) {
  // The offer is built locally: status 200 and exactly three members, the Russian text, the
  // English text_en and a version pinned to one exact string.
  const auto offer = registration_offer();
  EXPECT_EQ(offer.status, 200);
  ASSERT_TRUE(offer.body.is_object());
  EXPECT_EQ(offer.body.size(), 3u);
  EXPECT_EQ(offer.body.at("version"), "registration-liability-rf-2026-05-04-v1");
  // Matching at position 0 pins status first and text as the body's first key.
  EXPECT_EQ(offer.to_json_text().rfind(R"({"status":200,"body":{"text":)", 0), 0u);
  for (const char* key : {"text", "text_en"}) {
    SCOPED_TRACE(key);
    const std::string text = offer.body.at(key).get<std::string>();
    std::vector<std::string> paragraphs;
    // Paragraphs are split at each blank line. When no further one is found, end is npos and
    // substr takes the rest, so n separators give n+1 paragraphs.
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find("\n\n", start);
      paragraphs.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    ASSERT_EQ(paragraphs.size(), 6u);
    // Each paragraph must be non-empty, single-line and free of edge spaces, which refuses triple
    // line feeds and padded breaks.
    for (const auto& paragraph : paragraphs) {
      EXPECT_FALSE(paragraph.empty());
      EXPECT_EQ(paragraph.find('\n'), std::string::npos);
      EXPECT_NE(paragraph.front(), ' ');
      EXPECT_NE(paragraph.back(), ' ');
    }
    // Fragments that would mark a web address, mail address or domain must not appear in either
    // language.
    for (const char* link : {"http", "www.", "@", ".ru", ".com"}) EXPECT_EQ(text.find(link), std::string::npos) << link;
  }
  // Russian first: Cyrillic text takes about two bytes a character.
  const std::string russian = offer.body.at("text").get<std::string>();
  EXPECT_GT(russian.size(), 2500u);
  EXPECT_NE(russian.find("\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD0\xB9\xD1\x81\xD0\xBA"),
            std::string::npos);  // "Российск"
  EXPECT_GT(offer.body.at("text_en").get<std::string>().size(), 1100u);
  // A second call yields an identical body.
  EXPECT_EQ(registration_offer().body, offer.body);
}

// local_response answers only registration_offer. With nothing but the operation, positional nulls
// included, it yields the offer. Any params, query, body or remember, even an empty object or
// false, yields invalid_request. For every other operation it yields nothing.
TEST(LocalResponse, OnlyABareRegistrationOfferIsAnsweredLocally) {
  struct Case {
    const char* name;
    const char* request;
    const char* outcome;  // "none", "offer" or an error code
  };
  const Case cases[] = {
      {"bare_offer", R"({"operation":"registration_offer"})", "offer"},
      {"offer_positional_nulls", R"(["registration_offer",{},{},null,null])", "offer"},
      {"offer_with_empty_body", R"({"operation":"registration_offer","body":{}})", "invalid_request"},
      {"offer_with_remember_false", R"({"operation":"registration_offer","remember":false})", "invalid_request"},
      {"offer_with_params", R"({"operation":"registration_offer","params":{"a":"b"}})", "invalid_request"},
      {"offer_with_query", R"({"operation":"registration_offer","query":{"a":"b"}})", "invalid_request"},
      {"health", R"({"operation":"health"})", "none"},
      {"login", R"({"operation":"login","body":{}})", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = operation::GatewayRequest::from_json(parsed(c.request));
    ASSERT_TRUE(request) << request.error();
    // The answer is an optional around a result: empty means no local answer, otherwise it holds
    // either the response or an error.
    const auto answer = request->local_response();
    if (std::string_view(c.outcome) == "none") {
      EXPECT_FALSE(answer);
    } else if (std::string_view(c.outcome) == "offer") {
      ASSERT_TRUE(answer && answer->ok());
      EXPECT_EQ((*answer)->to_json_text(), registration_offer().to_json_text());
    } else {
      ASSERT_TRUE(answer && !answer->ok());
      EXPECT_EQ((*answer).error().code(), c.outcome);
    }
  }
  // Every other operation goes on to preparation.
  for (const auto operation : operation::all_operations()) {
    if (operation == operation::Operation::registration_offer) continue;
    // A default-built request carries only the operation, the barest form any operation can take.
    operation::GatewayRequest request;
    request.operation = operation;
    EXPECT_FALSE(request.local_response()) << operation::operation_name(operation);
  }
}

}  // namespace
}  // namespace tamzo::gateway
