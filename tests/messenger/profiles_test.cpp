// Profiles, discovery consent, avatars, contacts and people search.

#include "codec/base64.hpp"
#include "gateway/response.hpp"
#include "messenger_fixture.hpp"

namespace tamzo::testing::messenger_tests {
namespace {

// An eight-byte header followed by text. The avatar test uploads it as image/png and expects
// exactly these bytes back.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "image-bytes";

TEST_F(MessengerTest, OwnProfileIsUpdatedAndSeenByOthers) {
  // alice was seeded without a locale, yet her own profile reports "ru"; there is no avatar_url
  // until one is uploaded.
  auto own = ok("alice", {{"operation", "profile_get"}});
  EXPECT_EQ(own["user_id"], "alice");
  EXPECT_EQ(own["account_id"], "alice");
  EXPECT_EQ(own["display_name"], "Alice Liddell");
  EXPECT_EQ(own["locale"], "ru");
  EXPECT_FALSE(own.contains("avatar_url"));

  // The padded display name must come back trimmed, and an empty nickname is accepted and stored
  // as an empty string.
  auto updated = ok("alice", {{"operation", "profile_update"},
                              {"body",
                               {{"display_name", "  Алиса  "},
                                {"nickname", ""},
                                {"status_text", "в пути"},
                                {"locale", "en"},
                                {"theme", "dark"}}}});
  EXPECT_EQ(updated["display_name"], "Алиса");
  EXPECT_EQ(updated["nickname"], "");
  EXPECT_EQ(updated["theme"], "dark");
  // A fresh read must equal the update's answer field for field.
  EXPECT_EQ(ok("alice", {{"operation", "profile_get"}}), updated);

  // bob's public view keeps the display name and status text but leaves out the settings and the
  // e-mail.
  auto seen = ok("bob", {{"operation", "profile_public"}, {"params", {{"user_id", "alice"}}}});
  EXPECT_EQ(seen["display_name"], "Алиса");
  EXPECT_EQ(seen["status_text"], "в пути");
  EXPECT_FALSE(seen.contains("locale")) << "a public profile carries no settings";
  EXPECT_FALSE(seen.contains("email"));
  EXPECT_EQ(outcome("bob", {{"operation", "profile_public"}, {"params", {{"user_id", "nobody"}}}}),
            "404 user_not_found");
}

TEST_F(MessengerTest, ProfileUpdateRefusesWhatTheFormCannotHold) {
  struct Case {
    const char* name;
    Json body;
    const char* expected;
  };
  // name64 is 64 single-byte characters, while cyrillic64 is 64 two-byte characters, so 128 bytes.
  // Both pass and 65 characters fail, which shows the limit counts characters, not bytes.
  const std::string name64(64, 'x');
  std::string cyrillic64;
  for (int i = 0; i < 64; ++i) cyrillic64 += "ж";
  const Case cases[] = {
      {"64 characters of two bytes each", {{"display_name", cyrillic64}}, "200"},
      {"64 characters", {{"display_name", name64}}, "200"},
      {"65 characters", {{"display_name", name64 + "y"}}, "400 invalid_request"},
      {"blank name", {{"display_name", "   "}}, "400 invalid_request"},
      {"line break in a name", {{"display_name", "a\nb"}}, "400 invalid_request"},
      {"status of 141 characters", {{"status_text", std::string(141, 's')}}, "400 invalid_request"},
      {"unknown locale", {{"locale", "de"}}, "400 invalid_request"},
      {"unknown theme", {{"theme", "blue"}}, "400 invalid_request"},
      {"number as nickname", {{"nickname", 5}}, "400 invalid_request"},
      {"nothing to change", Json::object(), "200"},
  };
  // All cases run against carol in order, so each accepted one changes her profile. The last
  // accepted name is name64, because the empty object changes nothing, and the check after the
  // loop reads it back.
  for (const auto& c : cases)
    EXPECT_EQ(outcome("carol", {{"operation", "profile_update"}, {"body", c.body}}), c.expected) << c.name;
  EXPECT_EQ(ok("carol", {{"operation", "profile_get"}})["display_name"], name64);
}

TEST_F(MessengerTest, ConsentDecidesWhoFindsAnAddress) {
  // Both consents start false.
  EXPECT_EQ(ok("alice", {{"operation", "discovery_consent_get"}}), (Json{{"email", false}, {"phone", false}}));
  // The number is written with spaces, while the stored one has brackets and dashes, yet it finds
  // alice once she consents to phone discovery.
  const Json by_phone = {{"operation", "people_search"}, {"body", {{"q", "+7 900 111 22 33"}}}};
  EXPECT_EQ(ok("bob", by_phone)["results"].size(), 0u);

  EXPECT_EQ(ok("alice", {{"operation", "discovery_consent_update"}, {"body", {{"phone", true}}}}),
            (Json{{"email", false}, {"phone", true}}));
  auto found = ok("bob", by_phone)["results"];
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["user_id"], "alice");
  EXPECT_FALSE(found[0].contains("phone")) << "the number itself is never handed out";
  // Consent to phone discovery leaves e-mail discovery off, so her exact address still finds
  // nothing.
  EXPECT_EQ(ok("bob", {{"operation", "people_search"}, {"body", {{"q", "alice@example.org"}}}})["results"].size(), 0u);

  // A string where a boolean belongs is refused.
  EXPECT_EQ(outcome("alice", {{"operation", "discovery_consent_update"}, {"body", {{"email", "yes"}}}}),
            "400 invalid_request");
}

TEST_F(MessengerTest, PeopleSearchByModeWithCursor) {
  struct Case {
    const char* name;
    Json body;
    std::vector<std::string> expected;  // user ids; "error" for a refusal
  };
  // Without a mode, the query must equal an id or, ignoring case, a nickname. In display_name mode
  // any part matches, ignoring case. "a" yields carol and dave: the caller alice is left out, and
  // "Борис Петров" holds no Latin a.
  const Case cases[] = {
      {"display name, any case, Cyrillic", {{"q", "борис"}, {"mode", "display_name"}}, {"bob"}},
      {"part of several names", {{"q", "a"}, {"mode", "display_name"}}, {"carol", "dave"}},
      {"exact id", {{"q", "carol"}}, {"carol"}},
      {"exact nickname, any case", {{"q", "BOBBY"}}, {"bob"}},
      {"part of a name is not exact", {{"q", "Car"}}, {}},
      {"the caller is never listed", {{"q", "alice"}}, {}},
      {"e-mail without consent", {{"q", "bob@example.org"}}, {}},
      {"unknown mode", {{"q", "bob"}, {"mode", "fuzzy"}}, {"error"}},
      {"blank query", {{"q", "  "}}, {"error"}},
      {"limit above 50", {{"q", "a"}, {"mode", "display_name"}, {"limit", 51}}, {"error"}},
  };
  for (const auto& c : cases) {
    auto answer = call("alice", {{"operation", "people_search"}, {"body", c.body}});
    std::vector<std::string> ids;
    // Any non-2xx answer becomes the single entry "error", so each refusal case expects exactly
    // {"error"}.
    if (!answer.success())
      ids.push_back("error");
    else
      for (const auto& person : answer.body["results"]) ids.push_back(person["user_id"].get<std::string>());
    EXPECT_EQ(ids, c.expected) << c.name;
  }

  // Pages of one: the cursor is exclusive and given only while more follow.
  std::vector<std::string> walked;
  // bob searches "a" one result per page and copies next_cursor into the next request. The
  // five-page cap only ends the loop if the cursor never stops. Expecting exactly three ids shows
  // that no page repeats and that the last page carries no cursor.
  Json body = {{"q", "a"}, {"mode", "display_name"}, {"limit", 1}};
  for (int page = 0; page < 5; ++page) {
    auto answer = ok("bob", {{"operation", "people_search"}, {"body", body}});
    for (const auto& person : answer["results"]) walked.push_back(person["user_id"].get<std::string>());
    if (!answer.contains("next_cursor")) break;
    body["cursor"] = answer["next_cursor"];
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"alice", "carol", "dave"}));
}

TEST_F(MessengerTest, ContactsAreAddedAndRemoved) {
  EXPECT_EQ(ok("alice", {{"operation", "contacts_list"}}), (Json{{"contacts", Json::array()}}));
  // Adding a contact answers with that person's record, here bob's display name.
  EXPECT_EQ(ok("alice", {{"operation", "contact_add"}, {"body", {{"user_id", "bob"}}}})["display_name"],
            "Борис Петров");
  ok("alice", {{"operation", "contact_add"}, {"body", {{"user_id", "carol"}}}});
  // Adding bob a second time keeps one entry, so the list still holds two contacts.
  ok("alice", {{"operation", "contact_add"}, {"body", {{"user_id", "bob"}}}});
  auto contacts = ok("alice", {{"operation", "contacts_list"}})["contacts"];
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0]["user_id"], "bob");
  EXPECT_EQ(contacts[1]["user_id"], "carol");
  EXPECT_EQ(ok("bob", {{"operation", "contacts_list"}})["contacts"].size(), 0u) << "contacts are one-sided";

  // Adding oneself gives 422, an unknown id gives 404, and a body without user_id gives 400.
  EXPECT_EQ(outcome("alice", {{"operation", "contact_add"}, {"body", {{"user_id", "alice"}}}}), "422 cannot_add_self");
  EXPECT_EQ(outcome("alice", {{"operation", "contact_add"}, {"body", {{"user_id", "zed"}}}}), "404 user_not_found");
  EXPECT_EQ(outcome("alice", {{"operation", "contact_add"}, {"body", Json::object()}}), "400 invalid_request");

  // Removal reports whether an entry existed; removing bob again answers false instead of an
  // error.
  EXPECT_EQ(ok("alice", {{"operation", "contact_remove"}, {"params", {{"user_id", "bob"}}}})["removed"], true);
  EXPECT_EQ(ok("alice", {{"operation", "contact_remove"}, {"params", {{"user_id", "bob"}}}})["removed"], false);
  EXPECT_EQ(ok("alice", {{"operation", "contacts_list"}})["contacts"].size(), 1u);
}

TEST_F(MessengerTest, AvatarTravelsAsAFormAndComesBackAsTheImage) {
  // No avatar exists until one is uploaded.
  EXPECT_EQ(outcome("bob", {{"operation", "profile_avatar"}, {"params", {{"user_id", "alice"}}}}),
            "404 avatar_not_found");
  // The image goes up as Base64 in JSON, and the answer already points at the avatar path that
  // others then see.
  auto profile = ok("alice", {{"operation", "profile_avatar_update"},
                              {"body", {{"bytes_base64", codec::base64_encode(png)}, {"content_type", "image/png"}}}});
  EXPECT_EQ(profile["avatar_url"], "/v1/profiles/alice/avatar");
  EXPECT_EQ(ok("bob", {{"operation", "profile_public"}, {"params", {{"user_id", "alice"}}}})["avatar_url"],
            "/v1/profiles/alice/avatar");

  // ok() reshapes the media answer, so the raw bytes come back Base64-encoded under bytes_base64.
  auto image = ok("bob", {{"operation", "profile_avatar"}, {"params", {{"user_id", "alice"}}}});
  EXPECT_EQ(image["content_type"], "image/png");
  EXPECT_EQ(codec::base64_decode(image["bytes_base64"].get<std::string>()), png);

  // What the client would refuse to send, the gateway refuses as well.
  const std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"avatar.png\"\r\n"
      "Content-Type: image/png\r\n\r\nGIF89a-not-a-png\r\n--B--\r\n";
  // raw sends the multipart body as written. Its avatar part declares image/png but carries bytes
  // that begin "GIF89a", and the gateway refuses it with 422.
  EXPECT_EQ(outcome_of(raw("alice", "PATCH", "/v1/profile", form, "multipart/form-data; boundary=B")),
            "422 invalid_avatar");
  // A form without an avatar part is a malformed request rather than a bad image.
  const std::string no_field = "--B\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nx\r\n--B--\r\n";
  EXPECT_EQ(outcome_of(raw("alice", "PATCH", "/v1/profile", no_field, "multipart/form-data; boundary=B")),
            "400 invalid_request");
}

TEST_F(MessengerTest, EveryRouteWantsALiveToken) {
  // A string the auth layer never issued stands in for alice's token. Every route tried, whether
  // profile, conversation list, message list or media, must answer 401.
  tokens_["alice"] = "not-a-token";
  for (const Json& request : {Json{{"operation", "profile_get"}}, Json{{"operation", "conversations_list"}},
                              Json{{"operation", "message_list"}, {"params", {{"chat_id", "dch_1"}}}},
                              Json{{"operation", "media_fetch"}, {"params", {{"asset_id", "ast_1"}}}}})
    EXPECT_EQ(outcome("alice", request), "401 unauthorized") << request["operation"];
}

// One registry: an account a registration adds can sign in and has a
// messenger profile under the name it registered with.
TEST_F(MessengerTest, AnAccountARegistrationAddsHasItsOwnProfile) {
  // The disclaimer version is taken from the gateway's own constant, so the registration carries
  // the value it expects.
  const Json registration = {
      {"email", "erin@example.org"},
      {"password", "erin-password"},
      {"display_name", "Эрин"},
      {"registration_disclaimer_accepted", true},
      {"registration_disclaimer_version", std::string(gateway::registration_disclaimer_version)}};
  // Sent through raw with alice's token to the auth route, and a 201 is required before going on.
  ASSERT_EQ(outcome_of(raw("alice", "POST", "/v1/auth/register", json::write(registration))), "201");
  // The confirmation code is read straight from auth_; the test stops if none was made for this
  // address.
  auto code = auth_.confirmation_code("erin@example.org");
  ASSERT_TRUE(code);
  const Json confirmation = {{"email", "erin@example.org"}, {"code", *code}};
  auto confirmed = raw("alice", "POST", "/v1/auth/register/confirm", json::write(confirmation));
  ASSERT_EQ(outcome_of(confirmed), "200");
  // This takes the newest account as the last entry of accounts(), with whatever id auth assigned
  // to it.
  const std::string account = auth_.accounts().back().account_id;
  // An answer without access_token leaves an empty token, and the calls that follow would then
  // fail.
  tokens_[account] = confirmed.body.value("access_token", std::string());

  // The new account's profile carries the registered display name, is visible to alice, and starts
  // with no conversations.
  auto own = ok(account, {{"operation", "profile_get"}});
  EXPECT_EQ(own["user_id"], account);
  EXPECT_EQ(own["display_name"], "Эрин");
  EXPECT_EQ(ok("alice", {{"operation", "profile_public"}, {"params", {{"user_id", account}}}})["display_name"], "Эрин");
  EXPECT_EQ(ok(account, {{"operation", "conversations_list"}})["conversations"], Json::array());
}

}  // namespace
}  // namespace tamzo::testing::messenger_tests
