/*
 * Tests of read_claims, which checks a three-segment token string and either returns its claims or
 * refuses it with session_unavailable. The token_maker helpers build tokens from a claims payload,
 * and the helpers here change one property at a time: length, base64url form, a single claim, or
 * the expected use. The ReadClaims table runs each case against the fixed clock value now with
 * access as the expected use. The value tests check the claims returned from the object and array
 * payload forms, and the default system clock.
 */
#include "session/claims.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "token_maker.hpp"

namespace tamzo::session {
namespace {

using testing::claims_json;
using testing::make_token;
using testing::token_from_payload;

// A fixed clock value; tokens are built with exp now + 60, which is the 1700000060 written out in
// the literal payloads.
constexpr std::uint64_t now = 1'700'000'000;

// A payload that passes every check against now and the use access; the other helpers start from
// it.
std::string valid_payload() { return json::write(claims_json("acc_1", "sid-1", "https://id", "access", now + 60)); }

// A token of exactly `length` characters: the signature is stretched to fit.
std::string token_of_length(std::size_t length) {
  // Starting from an empty signature lets the padding of 'S' characters make up the whole third
  // segment; for example, length 8192 gives a token of exactly 8192 characters.
  std::string token = token_from_payload(valid_payload(), "");
  token.append(length - token.size(), 'S');
  return token;
}

// The payload's last symbol carries bits that the decoder must find zero; one
// symbol further in the alphabet sets the lowest of them.
std::string token_with_noncanonical_payload() {
  std::string text = valid_payload();
  while (text.size() % 3 != 1) text.push_back(' ');
  std::string payload = codec::base64url_encode(text);
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Those four zero bits make the last symbol's value a multiple of 16, at most 48, so the next
  // symbol exists and differs only in the lowest spare bit.
  payload.back() = alphabet[alphabet.find(payload.back()) + 1];
  // The '.sig' third segment is non-empty, so the payload is the only thing wrong with the token.
  return std::string(testing::token_header) + "." + payload + ".sig";
}

// Replaces or adds one claim in an otherwise valid set, so each case tests a single claim.
std::string with_claim(const char* key, json::OrderedJson value) {
  auto claims = claims_json("acc_1", "sid-1", "https://id", "access", now + 60);
  claims[key] = std::move(value);
  return token_from_payload(json::write(claims));
}

std::string without_claim(const char* key) {
  auto claims = claims_json("acc_1", "sid-1", "https://id", "access", now + 60);
  claims.erase(key);
  return token_from_payload(json::write(claims));
}

struct ClaimsCase {
  const char* name;
  std::function<std::string()> token;
  bool accepted;
};

// Each parameter is a named case: a token builder and whether read_claims should accept the token.
class ReadClaims : public ::testing::TestWithParam<ClaimsCase> {};

TEST_P(ReadClaims, AcceptsOrRefuses) {
  const auto result = read_claims(GetParam().token(), "access", now);
  EXPECT_EQ(result.ok(), GetParam().accepted);
  if (!result.ok()) {
    // Every refusal has the same code, whatever check failed.
    EXPECT_EQ(result.error().code(), "session_unavailable");
  }
}

// Limits are tested in pairs: 8192 characters is accepted and 8193 refused, sub 128 and 129 bytes,
// iss 256 and 257, and exp equal to now is refused while now + 1 is accepted.
const ClaimsCase claims_cases[] = {
    {"plain_object", [] { return token_from_payload(valid_payload()); }, true},
    {"array_form", [] { return token_from_payload(R"(["acc_1","sid-1","https://id","access",1700000060])"); }, true},
    {"extra_claims_ignored",
     [] {
       // An unknown claim with a nested value still passes, because only the known claims are
       // checked.
       return with_claim("aud", json::OrderedJson::array({1, {{"x", nullptr}}}));
     },
     true},
    {"white_space_after_claims", [] { return token_from_payload(valid_payload() + " \n"); }, true},
    {"length_8192", [] { return token_of_length(8192); }, true},
    {"length_8193", [] { return token_of_length(8193); }, false},
    {"empty_token", [] { return std::string(); }, false},
    {"padding_in_payload",
     [] {
       std::string text = valid_payload();
       while (text.size() % 3 != 1) text.push_back(' ');
       // Appending '==' to a payload that is otherwise valid shows that padding itself is refused.
       return std::string(testing::token_header) + "." + codec::base64url_encode(text) + "==.sig";
     },
     false},
    {"space_in_token", [] { return " " + token_from_payload(valid_payload()); }, false},
    {"non_ascii_byte", [] { return token_from_payload(valid_payload()) + "\xc3\xa9"; }, false},
    {"two_segments", [] { return std::string(testing::token_header) + "." + codec::base64url_encode(valid_payload()); },
     false},
    {"four_segments", [] { return token_from_payload(valid_payload()) + ".more"; }, false},
    {"empty_first_segment", [] { return "." + codec::base64url_encode(valid_payload()) + ".sig"; }, false},
    {"empty_third_segment", [] { return token_from_payload(valid_payload(), ""); }, false},
    {"empty_payload", [] { return std::string("head..sig"); }, false},
    {"noncanonical_last_symbol", token_with_noncanonical_payload, false},
    {"impossible_payload_length",
     [] {
       std::string text = valid_payload();
       while (text.size() % 3 != 0) text.push_back(' ');
       // Text whose size is a multiple of 3 encodes to a multiple of 4 symbols, so one extra 'A'
       // leaves a length of 1 mod 4, which no byte count produces.
       return std::string(testing::token_header) + "." + codec::base64url_encode(text) + "A.sig";
     },
     false},
    {"payload_not_json", [] { return token_from_payload("not json"); }, false},
    {"garbage_after_claims", [] { return token_from_payload(valid_payload() + "x"); }, false},
    {"claims_not_a_record", [] { return token_from_payload("\"acc_1\""); }, false},
    {"array_of_four", [] { return token_from_payload(R"(["acc_1","sid-1","https://id","access"])"); }, false},
    {"duplicate_sub",
     [] {
       // Each sub value is valid by itself; only the repeated key causes the refusal.
       return token_from_payload(
           R"({"sub":"acc_1","sub":"acc_2","sid":"s","iss":"i","token_use":"access","exp":1700000060})");
     },
     false},
    {"missing_exp", [] { return without_claim("exp"); }, false},
    {"missing_sid", [] { return without_claim("sid"); }, false},
    {"exp_as_string", [] { return with_claim("exp", "1700000060"); }, false},
    {"exp_negative", [] { return with_claim("exp", -1); }, false},
    {"exp_fraction",
     [] { return token_from_payload(R"({"sub":"a","sid":"s","iss":"i","token_use":"access","exp":1700000060.5})"); },
     false},
    {"exp_exponent_form",
     [] { return token_from_payload(R"({"sub":"a","sid":"s","iss":"i","token_use":"access","exp":2e9})"); }, false},
    {"exp_past_64_bits",
     [] {
       // This is 2^64, one more than the largest exp that is accepted.
       return token_from_payload(R"({"sub":"a","sid":"s","iss":"i","token_use":"access","exp":18446744073709551616})");
     },
     false},
    {"exp_largest_64_bit", [] { return with_claim("exp", std::uint64_t{18'446'744'073'709'551'615u}); }, true},
    {"exp_equal_to_now", [] { return with_claim("exp", now); }, false},
    {"exp_one_second_later", [] { return with_claim("exp", now + 1); }, true},
    {"exp_in_the_past", [] { return with_claim("exp", now - 1); }, false},
    {"sub_128_bytes", [] { return with_claim("sub", std::string(128, 'a')); }, true},
    {"sub_129_bytes", [] { return with_claim("sub", std::string(129, 'a')); }, false},
    {"sub_empty", [] { return with_claim("sub", ""); }, false},
    {"sub_with_dot", [] { return with_claim("sub", "a.b"); }, false},
    {"sub_not_a_string", [] { return with_claim("sub", 7); }, false},
    {"sid_with_colon", [] { return with_claim("sid", "s:1"); }, false},
    {"sid_non_ascii", [] { return with_claim("sid", "s\xc3\xa9"); }, false},
    {"iss_256_bytes", [] { return with_claim("iss", std::string(256, 'i')); }, true},
    {"iss_257_bytes", [] { return with_claim("iss", std::string(257, 'i')); }, false},
    {"iss_empty", [] { return with_claim("iss", ""); }, false},
    {"iss_any_characters", [] { return with_claim("iss", "https://id.example/a b:\xc3\xa9"); }, true},
    {"refresh_token_where_access_expected", [] { return with_claim("token_use", "refresh"); }, false},
    {"use_differs_in_case", [] { return with_claim("token_use", "Access"); }, false},
};

// Each instance is named after its case, so a failure shows which token was involved.
INSTANTIATE_TEST_SUITE_P(Tokens, ReadClaims, ::testing::ValuesIn(claims_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadClaimsValue, ReturnsTheClaimsOfEitherForm) {
  // The expected use here is refresh, which checks that the use is compared against the argument
  // and not against a fixed value.
  const TokenClaims expected{"acc_1", "sid-1", "https://id", "refresh", now + 60};
  const auto from_object = read_claims(make_token("acc_1", "sid-1", "https://id", "refresh", now + 60), "refresh", now);
  const auto from_array =
      read_claims(token_from_payload(R"(["acc_1","sid-1","https://id","refresh",1700000060])"), "refresh", now);
  ASSERT_TRUE(from_object.ok());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(*from_object, expected);
  EXPECT_EQ(*from_array, expected);
}

TEST(ReadClaimsValue, UsesTheSystemClockByDefault) {
  // read_claims without a clock argument uses the current Unix time; the 30-second margin keeps
  // the first token valid even if the clock moves on during the call.
  const auto current = unix_time();
  EXPECT_TRUE(read_claims(make_token("a", "s", "i", "access", current + 30), "access").ok());
  EXPECT_FALSE(read_claims(make_token("a", "s", "i", "access", current - 1), "access").ok());
}

}  // namespace
}  // namespace tamzo::session
