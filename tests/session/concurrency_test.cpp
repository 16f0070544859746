// Calls that overlap: shared refreshes, session changes during a call, and
// work that must not wait for the state mutex.

#include <functional>
#include <future>
#include <string>

#include "gateway/operation/prepare.hpp"
#include "runtime/timing.hpp"
#include "service_fixture.hpp"
#include "trusted_origin.hpp"

namespace tamzo::session::testing {
namespace {

using tamzo::testing::Gate;
using tamzo::testing::RecordedRequest;
using Call = AuthRoutes::Call;

using ConcurrencyTest = ServiceTest;

// Upper limit for the waits that are expected to succeed; reaching it means the behaviour under
// test hung rather than being merely slow.
constexpr auto bound = std::chrono::seconds{10};

// "/v1/chats" answers 401 to `refused`, held until `gate` opens, and 200 to
// any other token (or 401 again when every token is refused).
void refuse_token_until_released(GatewayDouble& gateway, std::string refused, std::shared_ptr<Gate> gate,
                                 bool refuse_every_token = false) {
  // Every reply starts as the 401, so the refused token and the refuse-everything case share it.
  // Only the refused token's reply carries the gate, so retries with a renewed token answer
  // without waiting.
  gateway.route("GET", "/v1/chats", [refused, gate, refuse_every_token](const RecordedRequest& request) {
    Reply reply = Reply::json(401, R"({"error":"token_expired"})");
    if (request.header("authorization") == "Bearer " + refused) {
      reply.gate = gate;
      return reply;
    }
    if (refuse_every_token) return reply;
    return Reply::json(200, R"({"items":[]})");
  });
}

// The request body the cases send through the service. It names an operation rather than a path,
// and the cases expect it to reach the gateway as GET /v1/chats.
json::Json chats() { return {{"operation", "conversations_list"}}; }

// Lists the authorization header of each recorded request to `path`, in recorded order. A request
// without the header counts as an empty string, so the list length still equals the request count.
std::vector<std::string> authorizations(const GatewayDouble& gateway, std::string_view path) {
  std::vector<std::string> found;
  for (const auto& request : gateway.requests())
    if (request.path == path) found.push_back(request.header("authorization").value_or(""));
  return found;
}

TEST_F(ConcurrencyTest, TwoRejectedCallsOnOneLeaseShareOneRefresh) {
  ASSERT_TRUE(login(alice, alice_password, true));
  const Lease lease = current_lease();
  auto gate = std::make_shared<Gate>();
  refuse_token_until_released(*gateway_, lease.access_token, gate);
  // Counting from here leaves out the login's own requests, so the wait below sees only the two
  // calls.
  const auto before = gateway_->request_count();

  // start launches each call without awaiting it, so both calls are in flight together.
  auto first = start(service_->request(request_of(chats())));
  auto second = start(service_->request(request_of(chats())));
  // Both calls hold the old token before either learns that it is refused.
  ASSERT_TRUE(gateway_->wait_for_requests(before + 2, bound));
  gate->release();
  ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
  ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().code();
  ASSERT_TRUE(b) << b.error().code();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(b->status, 200);

  // One refresh for two refusals: the call that arrives second must take the lease the first one
  // renewed instead of refreshing again.
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  const std::string renewed = "Bearer " + current_lease().access_token;
  const auto sent = authorizations(*gateway_, "/v1/chats");
  // Four requests: each call sent the old token once, held by the gate, and then the renewed token
  // once after the shared refresh.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Bearer " + lease.access_token), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), renewed), 2);
  EXPECT_TRUE(signed_in());
}

TEST_F(ConcurrencyTest, TwoCallsRejectedTwiceSignOutOnceAndTheOtherSeesTheChange) {
  ASSERT_TRUE(login(alice, alice_password, true));
  const Lease lease = current_lease();
  auto gate = std::make_shared<Gate>();
  // Passing true makes the renewed token fail as well, so the single refresh cannot save either
  // call.
  refuse_token_until_released(*gateway_, lease.access_token, gate, true);
  const auto before = gateway_->request_count();
  const auto generation_before = generation();

  auto first = start(service_->request(request_of(chats())));
  auto second = start(service_->request(request_of(chats())));
  ASSERT_TRUE(gateway_->wait_for_requests(before + 2, bound));
  gate->release();
  ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
  ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();

  // Still one refresh. The expected split is that one call returns the second 401 and signs out,
  // while the other finds the session already changed and reports session_changed instead of
  // acting on it.
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  int refusals = 0, changed = 0;
  for (auto* outcome : {&a, &b}) {
    if (*outcome && (*outcome)->status == 401) ++refusals;
    if (!*outcome && outcome->error().code() == "session_changed") ++changed;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(signed_in());
  // The generation grows by one, not two, because the second call must not sign out again.
  EXPECT_EQ(generation(), generation_before + 1);
}

TEST_F(ConcurrencyTest, SignOutDuringASlowBearerCallAnswersSessionChangedAtOnce) {
  ASSERT_TRUE(login(alice, alice_password, false));
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::json(200, R"({"items":[]})");
  held.gate = gate;
  // The reply is a successful 200, but it is held, so only the logout can end this call.
  auth_->bearer_route("GET", "/v1/chats", held);
  const auto before = gateway_->request_count();

  auto call = start(service_->request(request_of(chats())));
  ASSERT_TRUE(gateway_->wait_for_requests(before + 1, bound));
  // Kept so the test can check later that this exact connection was closed.
  const auto connection = gateway_->requests().back().connection;
  // A 50 ms wait that times out shows the call is really parked on the held reply before logout
  // runs.
  ASSERT_EQ(call.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);

  ASSERT_TRUE(logout());
  // The gateway still holds its answer: the call must not wait for it.
  ASSERT_EQ(call.wait_for(bound), std::future_status::ready);
  auto answer = call.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "session_changed");
  // The abandoned exchange was closed rather than left to finish.
  EXPECT_TRUE(gateway_->wait_for_connection_closed(connection, bound));
  // The gate opens only after the close has been seen, so the held answer cannot be what ended the
  // call.
  gate->release();
}

TEST_F(ConcurrencyTest, StaleLeaseSendsNothing) {
  ASSERT_TRUE(login(alice, alice_password, false));
  const Lease lease = current_lease();
  ASSERT_TRUE(logout());
  // Prepared by hand against the transport's origin so that perform_scoped can be given the lease
  // captured before logout.
  auto prepared = request_of(chats()).prepare(service_->transport().origin());
  ASSERT_TRUE(prepared);
  const auto before = gateway_->request_count();
  auto answer = run(service_->perform_scoped(*prepared, lease));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code(), "session_changed");
  // The request count is unchanged: the stale lease is refused before anything is sent.
  EXPECT_EQ(gateway_->request_count(), before);
}

TEST_F(ConcurrencyTest, ScopeTestAnswersWhileARefreshHoldsTheMutex) {
  ASSERT_TRUE(login(alice, alice_password, true));
  auto scope = run(service_->scope());
  ASSERT_TRUE(scope);
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::json(401, R"({"error":"invalid_refresh_token"})");
  held.gate = gate;
  // The refresh reply is a held 401 invalid_refresh_token, so the refresh blocks at the gateway
  // and, once released, ends the session.
  auth_->script(Call::refresh, held);
  const auto before = gateway_->request_count();

  auto refresh = start(service_->refresh(current_lease()));
  ASSERT_TRUE(gateway_->wait_for_requests(before + 1, bound));
  // The refresh is at the gateway with the mutex held: a status query waits...
  auto status = start(service_->status());
  // status needs the state mutex, so it must still be pending while the refresh holds that mutex.
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds{100}), std::future_status::timeout);
  // ...while the scope test answers at once.
  EXPECT_TRUE(service_->scope_is_current(*scope));

  gate->release();
  ASSERT_EQ(refresh.wait_for(bound), std::future_status::ready);
  // The refused refresh token surfaces as session_expired. The session is gone afterwards, which
  // is why status shows none and the same scope is no longer current.
  EXPECT_EQ(refresh.get().error().code(), "session_expired");
  ASSERT_EQ(status.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(status.get().session);
  EXPECT_FALSE(service_->scope_is_current(*scope));
}

TEST_F(ConcurrencyTest, EverySessionChangeWakesEveryReceiver) {
  // Each chats request is answered 401 token_revoked, which the forced_sign_out step relies on to
  // end the session.
  gateway_->route("GET", "/v1/chats", Reply::json(401, R"({"error":"token_revoked"})"));
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"sign_in", [this] { ASSERT_TRUE(login(alice, alice_password, true)); }},
      {"sign_in_over_a_session", [this] { ASSERT_TRUE(login(bob, bob_password, false)); }},
      {"forced_sign_out", [this] { ASSERT_TRUE(request(chats())); }},
      {"sign_out_of_nobody", [this] { ASSERT_TRUE(logout()); }},
  };
  auto first = service_->changes();
  auto second = service_->changes();
  // Each step is one session change, so the counter is expected to grow by exactly one per step,
  // and both receivers must see the same value. Even sign_out_of_nobody, which runs after the
  // forced sign-out, must count as a change.
  std::uint64_t expected = first.current();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    ++expected;
    // with_timeout keeps a receiver that is never woken from hanging the test.
    EXPECT_EQ(run(runtime::with_timeout(bound, first.changed())), expected);
    EXPECT_EQ(run(runtime::with_timeout(bound, second.changed())), expected);
  }
}

// The refresh gets a coroutine of its own so that with_timeout can abandon it. The shared_ptr copy
// keeps the service alive while the abandoned refresh runs on.
runtime::Task<bool> refreshed(std::shared_ptr<SessionService> service, Lease lease) {
  co_return (co_await service->refresh(std::move(lease))).ok();
}

TEST_F(ConcurrencyTest, RefreshStartedByACancelledCallerIsStillInstalled) {
  ASSERT_TRUE(login(alice, alice_password, true));
  const Lease lease = current_lease();
  const auto stored_before = keychain_item();
  auto gate = std::make_shared<Gate>();
  // Only the next refresh reply is held, so the rotated pair reaches the service after the
  // caller's 300 ms limit has passed.
  auth_->hold_next(Call::refresh, gate);
  const auto before = gateway_->request_count();

  // The caller gives up while the gateway holds the rotated pair.
  auto outcome = run(runtime::with_timeout(std::chrono::milliseconds{300}, refreshed(service_, lease)));
  // No value: the caller stopped at its timeout rather than receiving an answer.
  EXPECT_FALSE(outcome.has_value());
  ASSERT_TRUE(gateway_->wait_for_requests(before + 1, bound));
  gate->release();

  // The next lease waits for the refresh to finish and finds its token: the
  // spent refresh token's successor was not lost.
  const Lease after = current_lease();
  EXPECT_NE(after.access_token, lease.access_token);
  // One refresh raises token_revision by exactly one, and only one refresh call was made.
  EXPECT_EQ(after.token_revision, lease.token_revision + 1);
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  // The rotated refresh token also reached the keychain, replacing what was stored at login.
  EXPECT_NE(keychain_item(), stored_before);
  EXPECT_EQ(marker(), "1");
  auto answer = profile_get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ConcurrencyTest, RevocationOfAReplacedSessionHoldsNoLock) {
  struct Row {
    const char* name;
    json::Json change;
    // Requests that reach the gateway up to the held revocation.
    std::size_t requests;
    std::optional<std::string> account_after;
  };
  const Row rows[] = {
      {"sign_out", {{"operation", "logout"}}, 1, std::nullopt},
      {"sign_in_over_a_session",
       {{"operation", "login"}, {"body", {{"identifier", bob}, {"password", bob_password}}}},
       2,
       "bob"},
  };
  // Far beyond the wait below: the change must not be over because the
  // revocation gave up.
  revocation_limit_ = std::chrono::seconds{60};
  // Reopened so that the service is built with the longer revocation limit set just above.
  open_service();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(login(alice, alice_password, true));
    auto gate = std::make_shared<Gate>();
    // Holds the logout call, which is the revocation of alice's session, at the gateway.
    auth_->hold_next(Call::logout, gate);
    const auto before = gateway_->request_count();

    auto change = start(service_->request(request_of(row.change)));
    // row.requests is 1 for sign_out and 2 for signing in over a session, because the new login
    // also reaches the gateway.
    ASSERT_TRUE(gateway_->wait_for_requests(before + row.requests, bound));
    // The gateway holds the revocation; the session is already free.
    auto status = start(service_->status());
    ASSERT_EQ(status.wait_for(bound), std::future_status::ready);
    // A zero-second wait: the change itself is still blocked on the revocation, yet status has
    // already answered.
    EXPECT_EQ(change.wait_for(std::chrono::seconds{0}), std::future_status::timeout);
    const auto session = status.get().session;
    // After sign_out there is no session; after signing in over alice's session it is bob's.
    ASSERT_EQ(session.has_value(), row.account_after.has_value());
    if (session) {
      EXPECT_EQ(session->account_id, *row.account_after);
    }

    gate->release();
    ASSERT_EQ(change.wait_for(bound), std::future_status::ready);
    auto answer = change.get();
    EXPECT_TRUE(answer) << answer.error().code();
  }
}

}  // namespace
}  // namespace tamzo::session::testing
