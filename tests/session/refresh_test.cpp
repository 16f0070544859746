// Leases, the serialised refresh and what each refresh outcome leaves behind.

#include <functional>
#include <string>
#include <vector>

#include "runtime/timing.hpp"
#include "service_fixture.hpp"

namespace tamzo::session::testing {
namespace {

using tamzo::testing::PairShape;
using Call = AuthRoutes::Call;

// One row of the parameterised refresh table: how to arrange a fault before one refresh of the
// sign-in lease, then the error code, sign-in state and marker expected afterwards.
struct RefreshCase {
  const char* name;
  // Arranges the fault before the refresh; may hold resources until the end.
  std::function<std::shared_ptr<void>(ServiceTest&, AuthRoutes&, GatewayDouble&)> arrange;
  // The test tells success from failure only by this being empty, so a success row must hold ""
  // and never nullptr.
  const char* code;  // "" for success
  bool signed_in_after;
  const char* marker_after;
};

// The arrange lambdas receive a ServiceTest& and static_cast it to this class, which holds because
// every row of refresh_cases runs inside this fixture.
class RefreshOutcomeTest : public ServiceTest, public ::testing::WithParamInterface<RefreshCase> {
 public:
  // Occupies every request slot with a call the gateway holds.
  std::shared_ptr<void> occupy_slots() {
    // A shared gate holds each /healthz reply open until it is released, so the four health calls
    // below stay in flight.
    auto gate = std::make_shared<tamzo::testing::Gate>();
    Reply held = Reply::json(200, "{}");
    held.gate = gate;
    gateway_->route("GET", "/healthz", held);
    // The count is taken before starting, so the wait below needs four new requests and ignores
    // the ones made during sign-in.
    const auto before = gateway_->request_count();
    auto calls = std::make_shared<std::vector<std::future<Result<gateway::GatewayResponse>>>>();
    for (int i = 0; i < 4; ++i) calls->push_back(start(service_->request(request_of({{"operation", "health"}}))));
    // EXPECT is used rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void, and this helper returns the holder.
    EXPECT_TRUE(gateway_->wait_for_requests(before + 4, std::chrono::seconds{5}));
    // The returned pointer is null but carries a deleter, which runs when the test drops it: it
    // releases the gate first and only then waits on each call, since waiting first would block
    // forever.
    return std::shared_ptr<void>(nullptr, [gate, calls](void*) {
      gate->release();
      for (auto& call : *calls) call.wait();
    });
  }

  // Connections are refused from here on.
  void stop_gateway() { stop_gateway_cleanly(); }
};

// Every refusal row shares one small JSON error body unless it passes its own.
Reply status_only(unsigned status, std::string body = R"({"error":"nope"})") {
  return Reply::json(status, std::move(body));
}

// Rows with a null arrange run the plain refresh path; each other row injects exactly one fault
// into the refresh or into the answer the auth routes give next.
const RefreshCase refresh_cases[] = {
    {"rotated_pair_is_installed_and_saved", nullptr, "", true, "1"},
    {"busy_keeps_the_session_and_the_marker",
     [](ServiceTest& t, AuthRoutes&, GatewayDouble&) { return static_cast<RefreshOutcomeTest&>(t).occupy_slots(); },
     "gateway_busy", true, "1"},
    {"unreachable_keeps_the_session_and_the_marker",
     [](ServiceTest& t, AuthRoutes&, GatewayDouble&) {
       // With the gateway stopped, the refresh meets a refused connection rather than an error
       // reply.
       static_cast<RefreshOutcomeTest&>(t).stop_gateway();
       return std::shared_ptr<void>();
     },
     "gateway_unreachable", true, "1"},
    {"refused_with_401_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       auth.script(Call::refresh, status_only(401));
       return std::shared_ptr<void>();
     },
     "session_expired", false, ""},
    {"refused_with_403_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       auth.script(Call::refresh, status_only(403));
       return std::shared_ptr<void>();
     },
     "session_expired", false, ""},
    {"server_error_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       auth.script(Call::refresh, status_only(500));
       return std::shared_ptr<void>();
     },
     "session_unavailable", false, ""},
    {"redirect_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       // The empty body and location header make a bare redirect, whose expected code shows it is
       // refused rather than followed.
       Reply moved = status_only(302, "");
       moved.headers.emplace_back("location", "https://elsewhere.test/");
       auth.script(Call::refresh, moved);
       return std::shared_ptr<void>();
     },
     "gateway_redirect_denied", false, ""},
    {"dropped_connection_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       Reply dropped;
       dropped.abort = Reply::Abort::before_head;
       auth.script(Call::refresh, dropped);
       return std::shared_ptr<void>();
     },
     "gateway_unavailable", false, ""},
    {"answer_slower_than_the_read_limit_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       Reply slow = Reply::json(200, "{}");
       // The head is held back for 2500 ms, longer than the read limit the row's name relies on.
       slow.head_delay = std::chrono::milliseconds{2500};
       auth.script(Call::refresh, slow);
       return std::shared_ptr<void>();
     },
     "gateway_unavailable", false, ""},
    {"malformed_answer_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       // Both tokens come back as numbers instead of strings, so the JSON parses but the pair does
       // not.
       auth.script(Call::refresh, Reply::json(200, R"({"access_token":1,"refresh_token":2})"));
       return std::shared_ptr<void>();
     },
     "session_unavailable", false, ""},
    {"access_token_given_twice_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       // The next issued pair carries a second access_token value besides the real one.
       auth.shape_next_pair(PairShape{.shadowed_access_token = "x.e30.y"});
       return std::shared_ptr<void>();
     },
     "session_unavailable", false, ""},
    {"another_identity_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       auth.shape_next_pair(PairShape{.sub = "mallory"});
       return std::shared_ptr<void>();
     },
     "session_changed", false, ""},
    {"another_session_id_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       auth.shape_next_pair(PairShape{.sid = "sess-other"});
       return std::shared_ptr<void>();
     },
     "session_changed", false, ""},
    {"expired_access_token_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       // A negative lifetime makes the issued access token already expired by ten seconds.
       auth.shape_next_pair(PairShape{.access_lifetime = -10});
       return std::shared_ptr<void>();
     },
     "session_unavailable", false, ""},
    {"wrong_token_use_signs_out",
     [](ServiceTest&, AuthRoutes& auth, GatewayDouble&) {
       // The access token is marked with the use meant for refresh tokens.
       auth.shape_next_pair(PairShape{.access_use = "refresh"});
       return std::shared_ptr<void>();
     },
     "session_unavailable", false, ""},
};

// Each row signs in with remember on, so the marker reads "1" and a keychain item exists before
// the fault is arranged.
TEST_P(RefreshOutcomeTest, LeavesSessionAndMarkerAsExpected) {
  const RefreshCase& row = GetParam();
  ASSERT_TRUE(login(alice, alice_password, true));
  ASSERT_EQ(marker(), "1");
  // Keychain item, lease and generation are captured before arrange runs, so every comparison
  // below covers only what the refresh changed.
  const auto stored_before = keychain_item();
  const Lease lease = current_lease();
  const auto generation_before = generation();
  auto& auth = *auth_;
  std::shared_ptr<void> held;
  // held lives until the end of the test body, so occupied slots stay occupied for the whole
  // refresh.
  if (row.arrange) held = row.arrange(*this, auth, *gateway_);

  auto refreshed = run(service_->refresh(lease));

  if (std::string(row.code).empty()) {
    ASSERT_TRUE(refreshed) << refreshed.error().code();
    // A success keeps the generation, raises token_revision by exactly one and swaps the access
    // token, e.g. revision 1 becomes 2.
    EXPECT_NE(refreshed->access_token, lease.access_token);
    EXPECT_EQ(refreshed->generation, lease.generation);
    EXPECT_EQ(refreshed->token_revision, lease.token_revision + 1);
    EXPECT_NE(keychain_item(), stored_before) << "the rotated refresh token is remembered";
  } else {
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().code(), row.code);
    // A forced sign-out keeps the keychain item; without the marker it is
    // never restored.
    EXPECT_EQ(keychain_item(), stored_before);
  }
  EXPECT_EQ(signed_in(), row.signed_in_after);
  // Generation rises by one only on a forced sign-out; busy and unreachable outcomes leave it
  // unchanged.
  EXPECT_EQ(generation(), row.signed_in_after ? generation_before : generation_before + 1);
  EXPECT_EQ(marker(), row.marker_after);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RefreshOutcomeTest, ::testing::ValuesIn(refresh_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using LeaseTest = ServiceTest;

// Two rows pin the boundary: a 5-second token triggers one refresh on lease, a 60-second token
// triggers none.
TEST_F(LeaseTest, RefreshesOnlyWhenFiveSecondsOrLessRemain) {
  struct Row {
    const char* name;
    std::int64_t lifetime;
    std::size_t refresh_calls;
  };
  for (const Row& row :
       {Row{"exactly_five_seconds_left_refreshes", 5, 1}, Row{"a_minute_left_uses_the_token", 60, 0}}) {
    SCOPED_TRACE(row.name);
    const auto calls_before = auth_->refresh_calls().size();
    // Lifetimes are set before sign-in so the first pair carries the row's lifetime, then restored
    // to an hour so any refreshed pair is long-lived.
    auth_->set_lifetimes(row.lifetime, 3600);
    ASSERT_TRUE(login(alice, alice_password, false));
    auth_->set_lifetimes(3600, 3600);
    auto lease = run(service_->lease());
    ASSERT_TRUE(lease);
    // Refresh calls are counted as a difference because the fixture keeps one session across both
    // rows.
    EXPECT_EQ(auth_->refresh_calls().size() - calls_before, row.refresh_calls);
    // Whatever the lease holds is accepted by the gateway.
    auto answer = profile_get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
}

// With nobody signed in, both lease and scope fail with the same code.
TEST_F(LeaseTest, NobodySignedInIsSessionExpired) {
  auto lease = run(service_->lease());
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().code(), "session_expired");
  auto scope = run(service_->scope());
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error().code(), "session_expired");
}

// The lease from alice's session carries an earlier generation, so the refresh is refused before
// any call goes out and bob's session is left alone.
TEST_F(LeaseTest, StaleLeaseOfAnEarlierSessionSendsNoRefresh) {
  ASSERT_TRUE(login(alice, alice_password, false));
  const Lease old = current_lease();
  ASSERT_TRUE(logout());
  ASSERT_TRUE(login(bob, bob_password, false));
  auto refreshed = run(service_->refresh(old));
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().code(), "session_changed");
  EXPECT_TRUE(auth_->refresh_calls().empty());
  EXPECT_TRUE(signed_in());
}

TEST_F(LeaseTest, SuccessfulRefreshKeepsScopesCurrentAndWakesNoReceiver) {
  ASSERT_TRUE(login(alice, alice_password, false));
  auto scope = run(service_->scope());
  ASSERT_TRUE(scope);
  auto receiver = service_->changes();
  ASSERT_TRUE(run(service_->refresh(current_lease())));
  EXPECT_TRUE(service_->scope_is_current(*scope));
  // with_timeout gives an empty result when no change arrives within 100 ms, which is how "no
  // wake-up" is detected.
  auto woken = run(runtime::with_timeout(std::chrono::milliseconds{100}, receiver.changed()));
  EXPECT_FALSE(woken.has_value());
  // A scope of another realm is never current.
  SessionScope foreign = *scope;
  // The realm is replaced with a different string of the same shape so only the realm differs from
  // the current scope.
  foreign.realm = "origin-" + std::string(64, '0');
  EXPECT_FALSE(service_->scope_is_current(foreign));
}

// A session that was not remembered refreshes without any keychain call, so the recorded call list
// stays identical.
TEST_F(LeaseTest, SessionOnlyRefreshNeverTouchesTheKeychainOrMarker) {
  ASSERT_TRUE(login(alice, alice_password, false));
  const auto calls = keychain_->calls();
  ASSERT_TRUE(run(service_->refresh(current_lease())));
  EXPECT_EQ(keychain_->calls(), calls);
  EXPECT_NE(marker(), "1");
}

TEST_F(LeaseTest, RefreshWhoseSaveFailsGoesOnSessionOnly) {
  ASSERT_TRUE(login(alice, alice_password, true));
  // Saves fail only after sign-in, so the refresh is the first save to fail.
  keychain_->fail_saves(true);
  ASSERT_TRUE(run(service_->refresh(current_lease())));
  auto status = run(service_->status());
  ASSERT_TRUE(status.session);
  // The refresh still succeeds but the session is downgraded to session_only and the marker is
  // cleared.
  EXPECT_EQ(status.session->persistence, Persistence::session_only);
  EXPECT_EQ(marker(), "");
}

}  // namespace
}  // namespace tamzo::session::testing
