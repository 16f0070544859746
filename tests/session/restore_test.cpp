// Restoring the remembered session at start-up.

#include <string>

#include "service_fixture.hpp"

namespace tamzo::session::testing {
namespace {

using tamzo::testing::PairShape;
using Call = AuthRoutes::Call;

// Adds helpers that plant a remembered session and run a restore to completion.
class RestoreTest : public ServiceTest {
 public:
  // A remembered session of `account` as an earlier run left it: the keychain
  // item and the marker "1".
  StoredSession remember(const char* account, PairShape shape = {}) {
    // Issues a real token pair from the auth double, so the stored refresh token is one the double
    // will later accept.
    auto pair = auth_->issue(account, shape);
    StoredSession stored;
    stored.realm = service_->realm();
    stored.identity = {account, "", std::string(AuthRoutes::issuer)};
    // The session id is whatever the double gave this pair.
    auto claims = read_claims(pair.refresh_token, "refresh", 0);
    if (claims) stored.identity.session_id = claims->sid;
    stored.refresh_token = pair.refresh_token;
    // `put` stores without counting a keychain call, so the `calls()` differences measured later
    // count only the service's own keychain use.
    keychain_->put(service_->realm(), stored.write());
    // "1" is the only marker content that lets a restore read the keychain.
    write_marker("1");
    return stored;
  }

  // Blocks on the service's restore task, so each call returns only after any refresh and save
  // have finished.
  Result<DesktopStatus> restore() { return run(service_->restore()); }
};

TEST_F(RestoreTest, OnlyTheMarkerOneReadsTheKeychain) {
  struct Row {
    const char* name;
    std::optional<const char*> marker;
    bool restored;
  };
  // Only the exact single byte "1" restores: a trailing line feed or a second digit is refused
  // just like a missing file.
  for (const Row& row : {Row{"missing", std::nullopt, false}, Row{"empty", "", false}, Row{"zero", "0", false},
                         Row{"one_and_line_feed", "1\n", false}, Row{"eleven", "11", false}, Row{"one", "1", true}}) {
    SCOPED_TRACE(row.name);
    // Clears any session left by the previous row, so each row starts signed out.
    ASSERT_TRUE(logout());
    remember("alice");
    // `remember` has just written "1", so the marker is removed first and the "missing" row really
    // has no file.
    std::filesystem::remove(profile_directory() / "restore-allowed");
    if (row.marker) write_marker(*row.marker);
    // Snapshots taken after `remember`, so the deltas below cover only the restore.
    const auto calls = keychain_->calls();
    const auto generation_before = generation();
    auto status = restore();
    ASSERT_TRUE(status) << status.error().code();
    EXPECT_TRUE(status->gateway_configured);
    EXPECT_EQ(status->realm, service_->realm());
    // A restore reads the item and saves its successor; without the marker
    // the keychain is not touched at all.
    EXPECT_EQ(keychain_->calls() - calls, row.restored ? 2u : 0u);
    // A successful restore advances the change generation by exactly one; a refused one leaves it
    // unchanged.
    EXPECT_EQ(generation(), generation_before + (row.restored ? 1 : 0));
    if (row.restored) {
      ASSERT_TRUE(status->session);
      EXPECT_EQ(*status->session, (ActiveSession{"alice", Persistence::persistent}));
      // A persistent restore leaves the marker at "1", ready for the next start.
      EXPECT_EQ(marker(), "1");
    } else {
      EXPECT_FALSE(status->session);
    }
  }
}

// A second restore after a successful one returns the same status and makes no second refresh
// call.
TEST_F(RestoreTest, RestoredSessionRotatesTheStoredTokenOnce) {
  const StoredSession stored = remember("alice");
  auto first = restore();
  ASSERT_TRUE(first);
  auto second = restore();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  ASSERT_EQ(auth_->refresh_calls().size(), 1u);
  // The one refresh used the token planted by `remember`.
  EXPECT_EQ(auth_->refresh_calls()[0], stored.refresh_token);
  auto saved = StoredSession::read(keychain_item().value_or(""));
  ASSERT_TRUE(saved);
  // The keychain now holds the rotated successor, not the planted token.
  EXPECT_NE(saved->refresh_token, stored.refresh_token);
  // The restored session works for bearer calls.
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// Each row states the error code, the marker left behind ("1" kept or "" cleared) and whether the
// refresh route was reached.
TEST_F(RestoreTest, FailuresAndWhatTheyLeave) {
  struct Row {
    const char* name;
    std::function<void(RestoreTest&)> arrange;
    const char* code;
    const char* marker;
    bool gateway_called;
  };
  // Keychain and gateway-reachability failures keep the marker at "1"; expired, refused, unusable
  // and changed-identity outcomes clear it to "".
  const Row rows[] = {
      {"keychain_unreadable", [](RestoreTest& t) { t.keychain_->fail_reads(true); }, "secure_storage_unavailable", "1",
       false},
      {"item_missing", [](RestoreTest& t) { (void)t.keychain_->remove(t.service_->realm()); },
       "secure_storage_unavailable", "1", false},
      {"content_not_a_stored_session",
       [](RestoreTest& t) { t.keychain_->put(t.service_->realm(), R"({"realm":"x","extra":1})"); },
       "secure_storage_unavailable", "1", false},
      {"content_one_byte_too_long",
       [](RestoreTest& t) {
         // Pads the real item with spaces up to 32,769 bytes, one past the 32,768-byte limit; a
         // 300-byte item, for example, gets 32,469 spaces.
         auto content = *t.keychain_item();
         t.keychain_->put(t.service_->realm(), content + std::string(32'769 - content.size(), ' '));
       },
       "secure_storage_unavailable", "1", false},
      {"another_realm",
       [](RestoreTest& t) {
         // Keeps the item valid but names a realm other than the service's.
         auto stored = *StoredSession::read(*t.keychain_item());
         stored.realm = "origin-" + std::string(64, 'a');
         t.keychain_->put(t.service_->realm(), stored.write());
       },
       "session_expired", "", false},
      {"stored_token_expired", [](RestoreTest& t) { t.remember("alice", PairShape{.refresh_lifetime = -5}); },
       "session_expired", "", false},
      {"refresh_refused", [](RestoreTest& t) { t.auth_->script(Call::refresh, Reply::json(403, "{}")); },
       "session_expired", "", true},
      {"refresh_answer_unusable", [](RestoreTest& t) { t.auth_->script(Call::refresh, Reply::json(200, "{}")); },
       "session_unavailable", "", true},
      {"refresh_of_another_identity", [](RestoreTest& t) { t.auth_->shape_next_pair(PairShape{.sub = "eve"}); },
       "session_changed", "", true},
      {"gateway_unreachable", [](RestoreTest& t) { t.stop_gateway_cleanly(); }, "gateway_unreachable", "1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first row turns read failures on and rows share one fixture, so they are switched off
    // before each row.
    keychain_->fail_reads(false);
    // Re-plants a fresh item and marker "1"; the expired-token row then calls `remember` again to
    // overwrite them.
    remember("alice");
    row.arrange(*this);
    // The last row drops `gateway_`, so refresh calls are only compared while the double still
    // exists.
    const auto refresh_calls = gateway_ ? auth_->refresh_calls().size() : 0;
    const auto generation_before = generation();
    auto status = restore();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), row.code);
    EXPECT_EQ(marker(), row.marker);
    // No failure advances the change generation.
    EXPECT_EQ(generation(), generation_before);
    // Whatever failed, the service reports no session afterwards.
    EXPECT_FALSE(run(service_->status()).session);
    if (gateway_) {
      EXPECT_EQ(auth_->refresh_calls().size() - refresh_calls, row.gateway_called ? 1u : 0u);
    }
  }
}

// 32,768 bytes exactly is still accepted, so the limit is inclusive.
TEST_F(RestoreTest, ContentOfExactlyTheLimitIsRead) {
  remember("alice");
  auto content = *keychain_item();
  keychain_->put(service_->realm(), content + std::string(32'768 - content.size(), ' '));
  auto status = restore();
  ASSERT_TRUE(status) << status.error().code();
  ASSERT_TRUE(status->session);
}

// When saving the successor fails, the restore still succeeds but the session is session-only and
// the marker is cleared to "".
TEST_F(RestoreTest, RestoredSessionWhoseSaveFailsIsSessionOnly) {
  remember("alice");
  keychain_->fail_saves(true);
  auto status = restore();
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->session);
  EXPECT_EQ(status->session->persistence, Persistence::session_only);
  EXPECT_EQ(marker(), "");
}

}  // namespace
}  // namespace tamzo::session::testing
