#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "dead_addresses.hpp"
#include "integrations/realtime_socket.hpp"
#include "origin.hpp"
#include "realtime_fixture.hpp"
#include "runtime/timing.hpp"

namespace tamzo::integrations::testing {
namespace {

using namespace std::chrono_literals;
using tamzo::testing::Push;
using tamzo::testing::Reply;
using tamzo::testing::SocketFrame;

// No frame the client sent on any socket was data or a close frame.
void expect_only_pongs(const std::vector<SocketFrame>& log) {
  for (const auto& frame : log) EXPECT_EQ(frame.kind, SocketFrame::Kind::pong);
}

std::vector<Clock::time_point> times_of(const std::vector<Delivered>& all, const std::string& state) {
  std::vector<Clock::time_point> times;
  for (const auto& message : all)
    if (message.value.value("state", "") == state) times.push_back(message.at);
  return times;
}

TEST_F(RealtimeTest, WithTheGatewayDownItReportsReconnectingBeforePausesThatDoubleUpToFiveSeconds) {
  // The real limits: 300 ms, then doubling, capped at 5 s.
  use_limits(RealtimeLimits{});
  sign_in_alice();
  stop_gateway_cleanly();
  start();
  const std::chrono::milliseconds pauses[] = {300ms, 600ms, 1200ms, 2400ms, 4800ms, 5000ms, 5000ms};
  constexpr std::size_t reports = std::size(pauses) + 1;
  ASSERT_TRUE(page_->wait_for([&](const auto& all) { return all.size() >= reports; }, 60s));
  const auto all = page_->messages();
  const auto times = times_of(all, "reconnecting");
  ASSERT_GE(times.size(), reports);
  EXPECT_EQ(count_of_kind("reconcile"), 0u);
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]);
    // A pause is never shorter; the next attempt fails at once against a
    // closed port, so a pause is not much longer either.
    EXPECT_GE(interval, pauses[i]) << "pause " << i;
    EXPECT_LT(interval, pauses[i] + 1500ms) << "pause " << i;
  }
}

TEST_F(RealtimeTest, AHandshakeRefusedWith401RefreshesOnceAndRetriesAtOnce) {
  sign_in_alice();
  // The session's access token is no longer accepted: the handshake is
  // answered 401, the refresh gives a token the gateway accepts.
  auth_->revoke_access_tokens();
  start();
  EXPECT_EQ(reconciled(), 1u);
  EXPECT_EQ(page_->messages().front().kind(), "reconcile") << "no status before the retry";
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
}

TEST_F(RealtimeTest, ASecond401BeforeAnyConnectionPausesWithoutAnotherRefresh) {
  sign_in_alice();
  gateway_->websocket("/v1/ws", [](const tamzo::testing::RecordedRequest&) -> std::variant<std::string, Reply> {
    return Reply::json(401, R"({"error":"unauthorized"})");
  });
  start();
  // 401, refresh, 401: pause; 401: pause again, without a refresh.
  ASSERT_TRUE(page_->wait_for([](const auto& all) { return all.size() >= 2; }));
  for (const auto& message : page_->messages()) EXPECT_EQ(message.value.value("state", ""), "reconnecting");
  EXPECT_EQ(auth_->refresh_calls().size(), 1u);
  std::size_t upgrades = 0;
  for (const auto& request : gateway_->requests()) upgrades += request.path == "/v1/ws" ? 1 : 0;
  EXPECT_GE(upgrades, 3u);
}

TEST_F(RealtimeTest, ALostConnectionPausesTheFirstDelayThenDoublesWhileAttemptsFail) {
  auto limits = quick_limits();
  limits.first_backoff = 200ms;
  limits.backoff_cap = 1600ms;
  use_limits(limits);
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  // From now on upgrades are refused, then the open socket is dropped.
  gateway_->websocket("/v1/ws", [](const tamzo::testing::RecordedRequest&) -> std::variant<std::string, Reply> {
    return Reply::json(503, R"({"error":"unavailable"})");
  });
  gateway_->push("alice", Push{Push::Kind::drop, ""});
  ASSERT_TRUE(page_->wait_for([](const auto& all) { return all.size() >= 4; }));
  const auto times = times_of(page_->messages(), "reconnecting");
  ASSERT_GE(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 200ms);
  EXPECT_GE(times[2] - times[1], 400ms);
}

TEST_F(RealtimeTest, SilenceEndsAConnectionWhilePingsKeepIt) {
  auto limits = quick_limits();
  limits.silence = 4s;
  use_limits(limits);
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(ready(1));
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  // Pings at a tenth of the limit, for twice the limit: a stall of more than
  // three seconds on a loaded machine still leaves the connection standing.
  for (int i = 0; i < 20; ++i) {
    gateway_->push("alice", Push{Push::Kind::ping, "keep"});
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(count_of_kind("reconnecting"), 0u);
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);

  // Then nothing: the connection is dropped and a new one opens.
  const auto before = page_->messages().size();
  next_of_kind("reconnecting", before);
  EXPECT_EQ(reconciled(before), 2u);
  EXPECT_EQ(gateway_->sockets_accepted(), 2u);
  expect_only_pongs(gateway_->socket_log());
  EXPECT_FALSE(gateway_->socket_log().empty());
}

TEST_F(RealtimeTest, NoAcknowledgementInTimeDropsTheConnectionAndTheNextAnnouncesANewEpoch) {
  auto limits = quick_limits();
  limits.acknowledgement = 500ms;
  use_limits(limits);
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  next_of_kind("reconnecting");
  EXPECT_EQ(reconciled(2), 2u);
  EXPECT_EQ(ready(1).error().code(), "realtime_scope_changed");
  EXPECT_TRUE(ready(2));
}

TEST_F(RealtimeTest, TheConnectionIsLostOnAGatewaysCloseFrameOrBrokenFramesWithoutAnyCloseFromUs) {
  struct Case {
    const char* name;
    Push push;
  };
  // A text frame with invalid UTF-8, and a header announcing 40 MiB.
  const Case cases[] = {
      {"close_frame", Push::close()},
      {"invalid_utf8", Push{Push::Kind::raw, std::string("\x81\x02\xC3\x28", 4)}},
      {"over_32_mib", Push{Push::Kind::raw, std::string("\x81\x7F\x00\x00\x00\x00\x02\x80\x00\x00", 10)}},
      {"drop", Push{Push::Kind::drop, ""}},
  };
  sign_in_alice();
  start();
  std::uint64_t epoch = reconciled();
  ASSERT_TRUE(ready(epoch));
  for (const auto& c : cases) {
    ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound)) << c.name;
    const auto before = page_->messages().size();
    gateway_->push("alice", c.push);
    next_of_kind("reconnecting", before);
    const auto next = reconciled(before);
    EXPECT_GT(next, epoch) << c.name;
    epoch = next;
    ASSERT_TRUE(ready(epoch)) << c.name;
  }
  expect_only_pongs(gateway_->socket_log());
}

// How the opening of a socket to the double ended, through `addresses`.
runtime::Task<realtime::Frame::Kind> opening(const gateway::Socket& endpoint, Clock::time_point connect_until,
                                             std::string host_header, std::string authorization) {
  realtime::GatewaySocket socket(co_await boost::asio::this_coro::executor, endpoint, connect_until,
                                 std::move(host_header), endpoint.endpoint.path(), std::move(authorization));
  auto first = co_await runtime::with_timeout(bound, socket.next());
  co_return first ? first->kind : realtime::Frame::Kind::lost;
}

struct AddressesCase {
  const char* name;
  std::vector<std::string> addresses;  // "silent", "second silent", "refusing" or "gateway", in order
  realtime::Frame::Kind outcome;
};

TEST_F(RealtimeTest, TheSocketTriesEachAddressOfTheNameWithinTheOneConnectLimit) {
  using tamzo::testing::SilentAddress;
  using tcp = boost::asio::ip::tcp;
  sign_in_alice();
  SilentAddress silent, second_silent;
  const tcp::endpoint refusing = tamzo::testing::refusing_address();
  const tcp::endpoint live(boost::asio::ip::make_address("127.0.0.1"), gateway_->port());
  const AddressesCase cases[] = {
      {"silent_then_live", {"silent", "gateway"}, realtime::Frame::Kind::opened},
      {"two_silent", {"silent", "second silent"}, realtime::Frame::Kind::refused},
      {"silent_then_refusing", {"silent", "refusing"}, realtime::Frame::Kind::refused},
  };
  // The real limit: a silent first address gets its share of it, not all.
  const auto connect_limit = RealtimeLimits{}.connect;
  const std::string authorization = "Bearer " + auth_->issue("alice").access_token;
  for (const auto& c : cases) {
    gateway::Addresses addresses;
    for (const auto& name : c.addresses)
      addresses.push_back(name == "silent"          ? silent.endpoint()
                          : name == "second silent" ? second_silent.endpoint()
                          : name == "refusing"      ? refusing
                                                    : live);
    // The name stays "localhost", so the certificate and SNI checks still
    // apply to whichever address answers.
    auto transport = gateway::Transport::from_configuration(*origin::parse_origin(gateway_->origin()),
                                                            gateway_->ca_file(), {}, std::move(addresses));
    ASSERT_TRUE(transport) << c.name;
    auto endpoint = (*transport)->socket();
    ASSERT_TRUE(endpoint) << c.name;
    const auto started = Clock::now();
    const auto outcome = run(
        opening(*endpoint, started + connect_limit, "localhost:" + std::to_string(gateway_->port()), authorization));
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_LT(Clock::now() - started, connect_limit + 2s) << c.name;
  }
}

TEST_F(RealtimeTest, ASessionChangeEndsTheSubscriptionWithOneSignedOut) {
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(logout());
  const auto signed_out = next_of_kind("signed_out", 1);
  EXPECT_EQ(signed_out.text,
            R"({"realm":")" + service_->realm() + R"(","account_id":"alice","kind":"status","state":"signed_out"})");
  ASSERT_TRUE(gateway_->wait_for_open_sockets(0, bound));
  // The task has ended once it has let go of the window it served; nothing
  // can follow from then on, and nothing has: still the same two.
  ASSERT_TRUE(eventually([&] { return window_.use_count() == 1; }));
  EXPECT_EQ(page_->messages().size(), 2u);
  EXPECT_EQ(integrations_->active_epoch(), 1u) << "a task that ended by itself keeps its last epoch";
}

TEST_F(RealtimeTest, NoActiveSessionRefusesTheStartAndLeavesTheRunningSubscription) {
  auto refused = run(integrations_->start(window_, service_, shell::Channel(page_, 9), runtime_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "session_expired");
  EXPECT_EQ(integrations_->running_subscription(), 0u);
}

TEST_F(RealtimeTest, AWindowThatNoLongerShowsTheLocalDocumentEndsTheLoopSilently) {
  sign_in_alice();
  start();
  ASSERT_EQ(reconciled(), 1u);
  ASSERT_TRUE(gateway_->wait_for_open_sockets(1, bound));
  window_->navigate("https://example.com/");
  // The next turn of the read loop looks at the window.
  gateway_->push("alice", Push{Push::Kind::ping, ""});
  ASSERT_TRUE(gateway_->wait_for_open_sockets(0, bound));
  EXPECT_EQ(page_->messages().size(), 1u);
}

TEST_F(RealtimeTest, APageThatCannotBeReachedEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(connect_and_acknowledge());
  page_->unreachable();
  gateway_->push_text("alice", event_text("message.created", "c"));
  ASSERT_TRUE(gateway_->wait_for_open_sockets(0, bound));
  EXPECT_EQ(gateway_->sockets_accepted(), 1u);
}

TEST_F(RealtimeTest, StopDuringAHeldHandshakeDropsTheConnectionAtOnce) {
  sign_in_alice();
  auto gate = std::make_shared<tamzo::testing::Gate>();
  gateway_->websocket("/v1/ws", [gate](const tamzo::testing::RecordedRequest&) -> std::variant<std::string, Reply> {
    Reply held = Reply::json(503, "{}");
    held.gate = gate;
    return held;
  });
  start();
  ASSERT_TRUE(gateway_->wait_for_requests(2, bound));  // the sign-in and the upgrade
  const auto connection = gateway_->requests().back().connection;
  const auto stopped = Clock::now();
  integrations_->stop();
  ASSERT_TRUE(gateway_->wait_for_connection_closed(connection, bound));
  // Far below the connection limit of 10 s.
  EXPECT_LT(Clock::now() - stopped, 5s);
  EXPECT_TRUE(page_->messages().empty());
  gate->release();
}

}  // namespace
}  // namespace tamzo::integrations::testing
