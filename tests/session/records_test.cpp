/*
 * Checks the session record types' JSON writers and strict readers. Writers emit compact JSON in a
 * fixed key order; readers accept either an object or a positional array, and the refusals tested
 * here all report session_unavailable. LiveSession::from_response builds a session from a token
 * response and refuses pairs that differ in account, session or issuer, have the wrong token
 * kinds, or are expired at `now`. StoredSession::matches decides whether a stored record may be
 * restored for a given realm and time.
 */
#include "session/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "token_maker.hpp"

namespace tamzo::session {
namespace {

using testing::make_token;

// A fixed clock in seconds, passed in explicitly so that the expiry checks are deterministic.
constexpr std::uint64_t now = 1'700'000'000;
// Realms are "origin-" plus 64 characters, 71 in all; the two differ only in their last 64.
const std::string realm = "origin-" + std::string(64, 'a');
const std::string other_realm = "origin-" + std::string(64, 'b');

// --- Writers -----------------------------------------------------------------

TEST(RecordWriters, StoredSessionIsCompactInDeclaredOrder) {
  // The issuer holds a quote, so the expected text also checks that it is escaped.
  const StoredSession stored{realm, {"acc", "sid", "https://id/\"x\""}, "r.t.s"};
  EXPECT_EQ(
      stored.write(),
      R"({"realm":")" + realm +
          R"(","identity":{"account_id":"acc","session_id":"sid","issuer":"https://id/\"x\""},"refresh_token":"r.t.s"})");
}

TEST(RecordWriters, DesktopStatusAlwaysNamesRealmAndSession) {
  struct Case {
    const char* name;
    DesktopStatus status;
    std::string text;
  } cases[] = {
      {"no_service", {}, R"({"gateway_configured":false,"realm":null,"session":null})"},
      {"nobody_signed_in",
       {true, realm, std::nullopt},
       R"({"gateway_configured":true,"realm":")" + realm + R"(","session":null})"},
      {"persistent_session",
       {true, realm, ActiveSession{"acc", Persistence::persistent}},
       R"({"gateway_configured":true,"realm":")" + realm +
           R"(","session":{"account_id":"acc","persistence":"persistent"}})"},
      {"session_only",
       {true, realm, ActiveSession{"acc", Persistence::session_only}},
       R"({"gateway_configured":true,"realm":")" + realm +
           R"(","session":{"account_id":"acc","persistence":"session_only"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.write(), c.text) << c.name;
  }
}

// --- StoredSession reader ----------------------------------------------------

struct StoredCase {
  const char* name;
  std::string text;
  bool accepted;
};

class StoredSessionRead : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredSessionRead, AcceptsOrRefuses) {
  const auto result = StoredSession::read(GetParam().text);
  ASSERT_EQ(result.ok(), GetParam().accepted);
  if (result.ok()) {
    // Every accepted case spells the same record, so one expected value serves them all.
    EXPECT_EQ(*result, (StoredSession{"r", {"a", "s", "i"}, "t"}));
  } else {
    EXPECT_EQ(result.error().code(), "session_unavailable");
  }
}

// Note the asymmetry: an extra key inside identity is accepted, while one at the top level is
// refused. Duplicate keys, trailing text and embedded NUL bytes are refused wherever they occur.
const StoredCase stored_cases[] = {
    {"object", R"({"realm":"r","identity":{"account_id":"a","session_id":"s","issuer":"i"},"refresh_token":"t"})",
     true},
    {"keys_in_any_order",
     R"({"refresh_token":"t","identity":{"issuer":"i","session_id":"s","account_id":"a"},"realm":"r"})", true},
    {"array", R"(["r",["a","s","i"],"t"])", true},
    {"object_with_identity_array", R"({"realm":"r","identity":["a","s","i"],"refresh_token":"t"})", true},
    {"white_space_around", " \n{\"realm\":\"r\",\"identity\":[\"a\",\"s\",\"i\"],\"refresh_token\":\"t\"}\t ", true},
    {"identity_extra_key_accepted",
     R"({"realm":"r","identity":{"account_id":"a","session_id":"s","issuer":"i","x":[1]},"refresh_token":"t"})", true},
    {"top_level_extra_key", R"({"realm":"r","identity":["a","s","i"],"refresh_token":"t","access_token":"x"})", false},
    {"duplicate_top_level_key", R"({"realm":"r","realm":"r","identity":["a","s","i"],"refresh_token":"t"})", false},
    {"duplicate_identity_key",
     R"({"realm":"r","identity":{"account_id":"a","account_id":"a","session_id":"s","issuer":"i"},"refresh_token":"t"})",
     false},
    {"missing_refresh_token", R"({"realm":"r","identity":["a","s","i"]})", false},
    {"identity_missing_issuer", R"({"realm":"r","identity":{"account_id":"a","session_id":"s"},"refresh_token":"t"})",
     false},
    {"realm_not_a_string", R"({"realm":1,"identity":["a","s","i"],"refresh_token":"t"})", false},
    {"identity_a_string", R"({"realm":"r","identity":"a","refresh_token":"t"})", false},
    {"array_of_two", R"(["r",["a","s","i"]])", false},
    {"array_of_four", R"(["r",["a","s","i"],"t","t"])", false},
    {"identity_array_of_two", R"(["r",["a","s"],"t"])", false},
    {"identity_number_element", R"(["r",["a","s",1],"t"])", false},
    {"garbage_after_value", R"(["r",["a","s","i"],"t"]x)", false},
    {"two_values", R"(["r",["a","s","i"],"t"] [])", false},
    {"nul_then_text", std::string(R"(["r",["a","s","i"],"t"])") + '\0' + "x", false},
    {"nul_at_the_end", std::string(R"(["r",["a","s","i"],"t"])") + '\0', false},
    {"a_string", R"("r")", false},
    {"null", "null", false},
    {"empty", "", false},
    {"not_utf8", "[\"r\xff\",[\"a\",\"s\",\"i\"],\"t\"]", false},
};

// The case name becomes the test name, so a failure names the layout that was wrongly accepted or
// refused.
INSTANTIATE_TEST_SUITE_P(KeychainContent, StoredSessionRead, ::testing::ValuesIn(stored_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoredSessionRoundTrip, ReadsBackWhatItWrites) {
  // U+2028, Cyrillic and quotes in the issuer check that what write escapes, read decodes back to
  // the same bytes.
  const StoredSession stored{realm, {"acc_1", "sid-1", "Иссуер \u2028 \"q\""}, "a.b.c"};
  const auto back = StoredSession::read(stored.write());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, stored);
}

// --- TokenPair reader -------------------------------------------------------

TEST(TokenPairRead, AcceptsObjectsWithExtraKeysAndArrays) {
  // The unknown expires_in key is ignored rather than refused.
  const auto from_object = TokenPair::read(R"({"access_token":"a","refresh_token":"r","expires_in":60})");
  const auto from_array = TokenPair::read(R"(["a","r"])");
  ASSERT_TRUE(from_object.ok());
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_object->access_token, "a");
  EXPECT_EQ(from_array->refresh_token, "r");
}

TEST(TokenPairRead, RefusesWhatIsNotAPair) {
  const char* refused[] = {
      R"({"access_token":"a"})",
      R"({"access_token":"a","refresh_token":null})",
      R"(["a"])",
      R"(["a","r","x"])",
      R"(["a",1])",
      R"("a")",
      R"({"access_token":"a","access_token":"b","refresh_token":"r"})",
      R"({"access_token":"a","refresh_token":"r","refresh_token":"r"})",
      R"({"access_token":"a","refresh_token":"r"} x)",
      "",
  };
  for (const char* text : refused) {
    const auto result = TokenPair::read(text);
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().code(), "session_unavailable") << text;
  }
}

// --- LiveSession ---------------------------------------------------------------

std::string pair_body(const std::string& access, const std::string& refresh) {
  return json::write(json::Json{{"access_token", access}, {"refresh_token", refresh}, {"token_type", "Bearer"}});
}

TEST(LiveSessionFromResponse, TakesIdentityAndExpiryFromTheAccessToken) {
  const auto access = make_token("acc_1", "sid-1", "https://id", "access", now + 300);
  const auto refresh = make_token("acc_1", "sid-1", "https://id", "refresh", now + 86'400);
  const auto session = LiveSession::from_response(pair_body(access, refresh), now);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->account_id, "acc_1");
  EXPECT_EQ(session->session_id, "sid-1");
  EXPECT_EQ(session->issuer, "https://id");
  EXPECT_EQ(session->access_token, access);
  EXPECT_EQ(session->refresh_token, refresh);
  // The identity and expiry come from the access token's own claims, not from the response body.
  EXPECT_EQ(session->access_expires, now + 300);
  // remember is off by default; live_session sets it after construction.
  EXPECT_FALSE(session->remember);

  const auto from_array = LiveSession::from_response(json::write(json::Json::array({access, refresh})), now);
  ASSERT_TRUE(from_array.ok());
  EXPECT_EQ(from_array->refresh_token, refresh);
}

TEST(LiveSessionFromResponse, RefusesPairsThatDoNotBelongTogether) {
  const auto good_access = make_token("acc_1", "sid-1", "iss", "access", now + 300);
  const auto good_refresh = make_token("acc_1", "sid-1", "iss", "refresh", now + 600);
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"different_sid", pair_body(good_access, make_token("acc_1", "sid-2", "iss", "refresh", now + 600))},
      {"different_sub", pair_body(good_access, make_token("acc_2", "sid-1", "iss", "refresh", now + 600))},
      {"different_iss", pair_body(good_access, make_token("acc_1", "sid-1", "iss2", "refresh", now + 600))},
      {"tokens_swapped", pair_body(good_refresh, good_access)},
      {"both_access", pair_body(good_access, good_access)},
      {"refresh_expired", pair_body(good_access, make_token("acc_1", "sid-1", "iss", "refresh", now))},
      {"access_expired", pair_body(make_token("acc_1", "sid-1", "iss", "access", now), good_refresh)},
      {"no_pair", json::write(json::Json{{"access_token", good_access}})},
      {"not_an_object", R"("token")"},
      // A reader that kept the last value would take this pair.
      {"access_token_given_twice", R"({"access_token":"x.e30.y","access_token":")" + good_access +
                                       R"(","refresh_token":")" + good_refresh + R"("})"},
  };
  // refresh_expired and access_expired use an expiry of exactly `now`, so a token whose expiry
  // equals the current time is already refused.
  for (const auto& c : cases) {
    const auto result = LiveSession::from_response(c.body, now);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code(), "session_unavailable") << c.name;
  }
}

LiveSession live_session(bool remember) {
  auto session = LiveSession::from_response(pair_body(make_token("acc_1", "sid-1", "iss", "access", now + 300),
                                                      make_token("acc_1", "sid-1", "iss", "refresh", now + 600)),
                                            now);
  session->remember = remember;
  return std::move(session).value();
}

TEST(LiveSessionRecords, DescriptorTellsPersistenceAndNoToken) {
  EXPECT_EQ(live_session(true).descriptor().write(), R"({"account_id":"acc_1","persistence":"persistent"})");
  EXPECT_EQ(live_session(false).descriptor().write(), R"({"account_id":"acc_1","persistence":"session_only"})");
}

TEST(LiveSessionRecords, StoredKeepsTheRefreshTokenOnly) {
  const auto session = live_session(true);
  const auto stored = session.stored(realm);
  EXPECT_EQ(stored, (StoredSession{realm, {"acc_1", "sid-1", "iss"}, session.refresh_token}));
  // The access token must not appear anywhere in the stored text.
  EXPECT_EQ(stored.write().find(session.access_token), std::string::npos);
}

// --- StoredSession::matches -------------------------------------------------

TEST(StoredSessionMatches, OnlyTheSameRealmWithALiveMatchingRefreshToken) {
  const auto refresh = make_token("acc_1", "sid-1", "iss", "refresh", now + 600);
  const StoredSession stored{realm, {"acc_1", "sid-1", "iss"}, refresh};
  struct Case {
    const char* name;
    StoredSession stored;
    std::string realm;
    std::uint64_t at;
    bool matches;
  } cases[] = {
      {"restorable", stored, realm, now, true},
      {"other_realm", stored, other_realm, now, false},
      {"realm_prefix", stored, realm.substr(0, 70), now, false},
      {"refresh_token_expired", stored, realm, now + 600, false},
      {"account_differs", {realm, {"acc_2", "sid-1", "iss"}, refresh}, realm, now, false},
      {"session_differs", {realm, {"acc_1", "sid-2", "iss"}, refresh}, realm, now, false},
      {"issuer_differs", {realm, {"acc_1", "sid-1", "iss2"}, refresh}, realm, now, false},
      {"access_token_stored",
       {realm, {"acc_1", "sid-1", "iss"}, make_token("acc_1", "sid-1", "iss", "access", now + 600)},
       realm,
       now,
       false},
      {"malformed_token", {realm, {"acc_1", "sid-1", "iss"}, "x"}, realm, now, false},
  };
  // realm_prefix gives the first 70 of 71 characters, so matches compares the whole realm, not a
  // prefix. refresh_token_expired checks at exactly the token's expiry, which no longer matches.
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored.matches(c.realm, c.at), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::session
