// The four request paths: anonymous, bearer, sign-in and sign-out.

#include <chrono>
#include <string>

#include "gateway/response.hpp"

#include "service_fixture.hpp"

namespace tamzo::session::testing {
namespace {

using tamzo::testing::PairShape;
using Call = AuthRoutes::Call;

using RequestTest = ServiceTest;

// Builds the body a successful sign-in answers with: the account and how its session is kept.
json::Json persistence_body(const char* account, const char* persistence) {
  return json::Json{{"account_id", account}, {"persistence", persistence}};
}

// A 201 body with token fields at top level and nested shows redaction removes them at any depth
// while keeping the status.
TEST_F(RequestTest, AnonymousAnswersAreRedactedWhateverTheirStatus) {
  gateway_->route("POST", "/v1/auth/register",
                  Reply::json(201, R"({"status":"pending","access_token":"a","inner":{"refresh_token":"r"}})"));
  auto answer = request({{"operation", "register"}, {"body", {{"email", "new@example.org"}}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, (json::Json{{"status", "pending"}, {"inner", json::Json::object()}}));
  // Anonymous calls never carry a token, even while signed in.
  ASSERT_TRUE(login(alice, alice_password, false));
  (void)request({{"operation", "register"}, {"body", {{"email", "new@example.org"}}}});
  // The last request is the anonymous register call, made after sign-in, and carries no
  // authorization header.
  EXPECT_FALSE(gateway_->requests().back().header("authorization"));
}

// Without a session the bearer call fails locally and no request reaches the gateway.
TEST_F(RequestTest, BearerCallNeedsASession) {
  auto answer = profile_get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "session_expired");
  EXPECT_EQ(gateway_->request_count(), 0u);
}

TEST_F(RequestTest, BearerAnswerIsRedacted) {
  ASSERT_TRUE(login(alice, alice_password, false));
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The expected body reduces nested objects to empty ones, which shows redaction also reaches
  // into arrays.
  EXPECT_EQ(answer->body, (json::Json{{"account_id", "alice"},
                                      {"display_name", "Alice"},
                                      {"nested", json::Json::array({json::Json::object()})}}));
}

// After revoking, the first profile call is rejected, one refresh runs, and the call is repeated
// with the new access token.
TEST_F(RequestTest, OneRejectedTokenIsRefreshedOnceAndTheCallRepeated) {
  ASSERT_TRUE(login(alice, alice_password, true));
  const Lease before = current_lease();
  auth_->revoke_access_tokens();
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  auto requests = gateway_->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().path, "/v1/profile");
  // The last profile request must carry the refreshed token, not the one from sign-in.
  EXPECT_NE(requests.back().header("authorization"), "Bearer " + before.access_token);
  EXPECT_EQ(requests.back().header("authorization"), "Bearer " + current_lease().access_token);
  // The marker stays "1" because a remembered session saves its rotated token.
  EXPECT_EQ(marker(), "1");
}

TEST_F(RequestTest, SecondRejectionOnTheSameRevisionSignsOut) {
  ASSERT_TRUE(login(alice, alice_password, true));
  const auto generation_before = generation();
  // Every profile call now answers 401, so the call repeated after the refresh is rejected again.
  gateway_->route("GET", "/v1/profile", Reply::json(401, R"({"error":"token_revoked","detail":"x"})"));
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  // The rejection is passed on as a response with only its error field; detail is dropped.
  EXPECT_EQ(answer->body, (json::Json{{"error", "token_revoked"}}));
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(generation(), generation_before + 1);
  EXPECT_EQ(marker(), "");
  // The item (holding the refreshed token) stays; without the marker it is
  // never restored.
  EXPECT_TRUE(keychain_item());
}

// A 403 is passed on as it is: no refresh, the session and the marker stay.
TEST_F(RequestTest, ForbiddenNeitherRefreshesNorSignsOut) {
  ASSERT_TRUE(login(alice, alice_password, true));
  gateway_->route("GET", "/v1/profile", Reply::json(403, R"({"error":"forbidden"})"));
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_TRUE(auth_->refresh_calls().empty());
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(marker(), "1");
}

// When the refresh after a rejection is itself refused, its error replaces the answer and the
// session ends.
TEST_F(RequestTest, RefreshFailureAfterARejectionIsTheAnswer) {
  ASSERT_TRUE(login(alice, alice_password, false));
  auth_->revoke_access_tokens();
  auth_->script(Call::refresh, Reply::json(401, R"({"error":"invalid_refresh_token"})"));
  auto answer = profile_get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "session_expired");
  EXPECT_FALSE(signed_in());
}

TEST_F(RequestTest, SignInOutcomes) {
  struct Row {
    const char* name;
    std::optional<bool> remember;
    bool keychain_fails;
    const char* persistence;
    const char* marker;
    bool item_kept;
  };
  // Each row starts signed out; a missing remember behaves like false, and a failing keychain
  // downgrades a remembered sign-in to session_only with no item.
  for (const Row& row : {Row{"remembered_and_saved", true, false, "persistent", "1", true},
                         Row{"remembered_but_keychain_fails", true, true, "session_only", "", false},
                         Row{"not_remembered", std::nullopt, false, "session_only", "", false},
                         Row{"remember_false", false, false, "session_only", "", false}}) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(logout());
    keychain_->fail_saves(row.keychain_fails);
    const auto generation_before = generation();
    auto answer = login(alice, alice_password, row.remember);
    ASSERT_TRUE(answer) << answer.error().code();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, persistence_body("alice", row.persistence));
    // Every accepted sign-in raises the generation by one.
    EXPECT_EQ(generation(), generation_before + 1);
    EXPECT_EQ(marker().value_or(""), row.marker);
    EXPECT_EQ(keychain_item().has_value(), row.item_kept);
    // Failing saves are switched off again so the next row's logout and sign-in start clean.
    keychain_->fail_saves(false);
  }
}

// Signing in without remember deletes the item and marker left by the earlier remembered session.
TEST_F(RequestTest, SignInWithoutRememberDeletesTheEarlierRememberedSession) {
  ASSERT_TRUE(login(alice, alice_password, true));
  ASSERT_TRUE(keychain_item());
  auto answer = login(bob, bob_password, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, persistence_body("bob", "session_only"));
  EXPECT_FALSE(keychain_item());
  EXPECT_EQ(marker(), "");
}

TEST_F(RequestTest, SignInRevokesThePreviousSession) {
  ASSERT_TRUE(login(alice, alice_password, false));
  ASSERT_TRUE(login(bob, bob_password, true));
  // One logout call to the auth routes revokes alice's session when bob signs in.
  ASSERT_EQ(auth_->logout_calls().size(), 1u);
  EXPECT_EQ(auth_->revoked().size(), 1u);
  // The revoked token was alice's: bob's session is untouched.
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(run(service_->status()).session->account_id, "bob");
}

TEST_F(RequestTest, RefusedOrUnusableSignInLeavesEverythingAsItWas) {
  struct Row {
    const char* name;
    Reply reply;
    std::optional<PairShape> shape;
    const char* code;  // "" when the refusal is answered as a response
    unsigned status;
  };
  // Rows with a shape let the normal login answer through but change its next token pair; the
  // others script the whole login reply.
  const Row rows[] = {
      {"wrong_password", Reply::json(401, R"({"error":"invalid_credentials","message":"no"})"), {}, "", 401},
      {"tokens_of_two_accounts", Reply{}, PairShape{.refresh_sub = "mallory"}, "session_unavailable", 0},
      {"tokens_of_two_sessions", Reply{}, PairShape{.refresh_sid = "sess-x"}, "session_unavailable", 0},
      {"no_token_pair", Reply::json(200, R"({"status":"ok"})"), {}, "session_unavailable", 0},
      {"not_json", Reply::text(200, "text/plain", "ok"), {}, "session_unavailable", 0},
      {"access_token_given_twice", Reply{}, PairShape{.shadowed_access_token = "x.e30.y"}, "session_unavailable", 0},
  };
  ASSERT_TRUE(login(alice, alice_password, true));
  const auto item = keychain_item();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto generation_before = generation();
    if (row.shape) {
      auth_->shape_next_pair(*row.shape);
    } else {
      auth_->script(Call::login, row.reply);
    }
    auto answer = login(bob, bob_password, true);
    // Only wrong_password is answered as a response, with its message field redacted; the other
    // rows fail with an error code.
    if (std::string(row.code).empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, row.status);
      EXPECT_EQ(answer->body, (json::Json{{"error", "invalid_credentials"}}));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code(), row.code);
    }
    // Nothing changes on a refused sign-in: same generation, alice still signed in, marker and
    // keychain item unchanged.
    EXPECT_EQ(generation(), generation_before);
    EXPECT_EQ(run(service_->status()).session->account_id, "alice");
    EXPECT_EQ(marker(), "1");
    EXPECT_EQ(keychain_item(), item);
  }
  // No logout call means alice's session was never revoked, since revocation follows only an
  // accepted sign-in.
  EXPECT_TRUE(auth_->logout_calls().empty());
}

// A registration body that accepts the disclaimer and names the version the gateway code expects.
json::Json registration_body(const char* email) {
  return {{"email", email},
          {"password", "new-password"},
          {"display_name", "Новый"},
          {"registration_disclaimer_accepted", true},
          {"registration_disclaimer_version", std::string(gateway::registration_disclaimer_version)}};
}

TEST_F(RequestTest, RegistrationConfirmStartsASession) {
  auto registered = request({{"operation", "register"}, {"body", registration_body("new@example.org")}});
  ASSERT_TRUE(registered) << registered.error().code();
  ASSERT_EQ(registered->status, 201);
  // The flow id from the register answer must be sent back with the confirmation code.
  const auto flow = registered->body.value("registration_flow", "");
  auto code = auth_->confirmation_code("new@example.org");
  ASSERT_TRUE(code);
  auto answer = request({{"operation", "registration_confirm"},
                         {"body", {{"email", "new@example.org"}, {"registration_flow", flow}, {"code", *code}}},
                         {"remember", true}});
  ASSERT_TRUE(answer) << answer.error().code();
  // The account id is derived by the auth routes from the email; remember true makes the new
  // session persistent.
  EXPECT_EQ(answer->body, persistence_body("acct_new_example_org", "persistent"));
  // The code is spent with its registration.
  EXPECT_FALSE(auth_->confirmation_code("new@example.org"));
}

// What the page meets on the account routes: refusals with their codes and
// retry delays, and a password changed through recovery.
TEST_F(RequestTest, AccountRoutesAnswerWithPublicCodes) {
  // A 60-second resend interval makes the immediate resend below too early.
  auth_->set_resend_interval(std::chrono::seconds{60});
  // One pending registration exists for the email the first two rows use.
  ASSERT_TRUE(request({{"operation", "register"}, {"body", registration_body("new@example.org")}}));
  struct Row {
    const char* name;
    json::Json request;
    unsigned status;
    json::Json body;
  };
  // Each row is answered as a response with its public error code, not a local error.
  const Row rows[] = {
      {"resend too early",
       {{"operation", "registration_resend"}, {"body", {{"email", "new@example.org"}}}},
       429,
       {{"error", "too_many_requests"}, {"retry_after", 60}}},
      {"wrong code",
       {{"operation", "registration_confirm"}, {"body", {{"email", "new@example.org"}, {"code", "x"}}}},
       400,
       {{"error", "invalid_confirmation_code"}}},
      {"no such registration",
       {{"operation", "registration_confirm"}, {"body", {{"email", "other@example.org"}, {"code", "1"}}}},
       410,
       {{"error", "registration_expired"}}},
      {"terms not accepted",
       {{"operation", "register"},
        {"body", {{"email", "x@example.org"}, {"password", "new-password"}, {"display_name", "X"}}}},
       422,
       {{"error", "registration_disclaimer_required"}}},
      {"unknown reset token",
       {{"operation", "recovery_complete"}, {"body", {{"token", "nope"}, {"password", "new-password"}}}},
       400,
       {{"error", "reset_invalid"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = request(row.request);
    ASSERT_TRUE(answer) << answer.error().code();
    EXPECT_EQ(answer->status, row.status);
    // retry_after may read one second less on a slow run.
    auto body = answer->body;
    if (body.contains("retry_after")) {
      EXPECT_GE(body["retry_after"].get<int>(), 58);
      body["retry_after"] = 60;
    }
    EXPECT_EQ(body, row.body);
  }

  // Recovery for an unknown email still answers 202 but issues no token.
  auto started = request({{"operation", "recovery_start"}, {"body", {{"email", "nobody@example.org"}}}});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 202);
  EXPECT_FALSE(auth_->recovery_token("nobody@example.org"));
  ASSERT_TRUE(request({{"operation", "recovery_start"}, {"body", {{"email", alice}}}}));
  auto token = auth_->recovery_token(alice);
  ASSERT_TRUE(token);
  auto changed =
      request({{"operation", "recovery_complete"}, {"body", {{"token", *token}, {"password", "changed-password"}}}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  // The old password is refused as a 401 response, not a local error.
  auto old_password = login(alice, alice_password, false);
  ASSERT_TRUE(old_password);
  EXPECT_EQ(old_password->status, 401);
  auto new_password = login(alice, "changed-password", false);
  ASSERT_TRUE(new_password);
  EXPECT_EQ(new_password->status, 200);
  // A token is spent once.
  auto again =
      request({{"operation", "recovery_complete"}, {"body", {{"token", *token}, {"password", "third-password"}}}});
  // Reusing the spent token answers 400.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
}

TEST_F(RequestTest, SignOutOutcomes) {
  struct Row {
    const char* name;
    bool signed_in;
    std::optional<Reply> revocation;
    unsigned status;
  };
  // The slow revocation reply is held for 3000 ms, far past the revocation limit set below.
  Reply slow = Reply::json(204, "");
  slow.head_delay = std::chrono::milliseconds{3000};
  const Row rows[] = {
      {"nobody_signed_in", false, std::nullopt, 204},
      {"revocation_confirmed", true, std::nullopt, 204},
      {"revocation_refused", true, Reply::json(401, R"({"error":"invalid_refresh_token"})"), 202},
      {"revocation_too_slow", true, slow, 202},
  };
  // The limit must be set before open_service so the service is built with 500 ms.
  revocation_limit_ = std::chrono::milliseconds{500};
  open_service();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.signed_in) {
      ASSERT_TRUE(login(alice, alice_password, true));
    }
    // Only rows with a scripted reply replace the normal logout answer.
    if (row.revocation) auth_->script(Call::logout, *row.revocation);
    const auto generation_before = generation();
    const auto started = std::chrono::steady_clock::now();
    auto answer = logout();
    ASSERT_TRUE(answer) << answer.error().code();
    // Never longer than the revocation limit, whatever the gateway does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{2500});
    // A confirmed revocation or nobody signed in gives 204 with no body; a refused or timed-out
    // one gives 202 with a local sign-out body.
    EXPECT_EQ(answer->status, row.status);
    if (row.status == 204) {
      EXPECT_TRUE(answer->body.is_null());
    } else {
      EXPECT_EQ(answer->body, (json::Json{{"revocation_confirmed", false}, {"status", "local_signed_out"}}));
    }
    // Sign-out raises the generation even with nobody signed in, and always removes the keychain
    // item and marker.
    EXPECT_EQ(generation(), generation_before + 1);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(keychain_item());
    EXPECT_NE(marker(), "1");
  }
}

TEST_F(RequestTest, PreparationRefusalsComeBeforeAnyCall) {
  ASSERT_TRUE(login(alice, alice_password, false));
  const auto count = gateway_->request_count();
  // profile_get takes no body, so one is refused as invalid_request before any call.
  auto answer = request({{"operation", "profile_get"}, {"body", {{"x", 1}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "invalid_request");
  // registration_offer is answered locally with 200, and the gateway count stays unchanged across
  // both calls.
  auto local = request({{"operation", "registration_offer"}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
  EXPECT_EQ(gateway_->request_count(), count);
}

}  // namespace
}  // namespace tamzo::session::testing
