// How calls fail, wait and end: connection failures, time limits, the four
// request slots, cancellation and connection reuse.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/notify.hpp"
#include "runtime/timing.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Waits at most bound; "still running" marks a hung call without blocking forever in get().
std::string code_after(std::future<Result<GatewayResponse>>& call, std::chrono::seconds bound) {
  if (call.wait_for(bound) != std::future_status::ready) return "still running";
  return code_of(call.get());
}

// Both with the other authority's CA file and with no CA file given, the handshake must fail and
// no request may reach the double.
TEST_F(TransportTest, CertificateOfAnotherAuthorityIsUnreachable) {
  gateway.route("GET", "/healthz", Reply::json(200, R"({"status":"ok"})"));
  for (const auto& ca : {std::optional(gateway.other_ca_file()), std::optional<std::filesystem::path>()}) {
    auto transport = Transport::from_configuration(trusted(gateway.origin()), ca, quick_timeouts());
    ASSERT_TRUE(transport);
    auto result = perform(**transport, prepared(Operation::health, verb::get, "/healthz"));
    EXPECT_EQ(code_of(result), "gateway_unreachable");
  }
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(TransportTest, NameOutsideTheCertificateIsUnreachable) {
  // The leaf names "localhost" and 127.0.0.1 only.
  auto transport = Transport::from_configuration(trusted("https://127.0.0.2:" + std::to_string(gateway.port())),
                                                 gateway.ca_file(), quick_timeouts());
  ASSERT_TRUE(transport);
  auto url = url::Url::parse("https://127.0.0.2:" + std::to_string(gateway.port()) + "/healthz");
  // Built by hand because prepared() always uses the double's own origin.
  PreparedOperation health{
      *url, std::nullopt, "application/json", verb::get, false, operation::AuthMode::Anonymous, Operation::health};
  EXPECT_EQ(code_of(perform(**transport, health)), "gateway_unreachable");
}

TEST_F(TransportTest, AddressOriginIsVerifiedAgainstTheCertificateAddress) {
  gateway.route("GET", "/healthz", Reply::json(200, R"({"status":"ok"})"));
  const std::string origin = "https://127.0.0.1:" + std::to_string(gateway.port());
  auto transport = Transport::from_configuration(trusted(origin), gateway.ca_file(), roomy_timeouts());
  ASSERT_TRUE(transport);
  PreparedOperation health{
      *url::Url::parse(origin + "/healthz"), std::nullopt,     "application/json", verb::get, false,
      operation::AuthMode::Anonymous,        Operation::health};
  ASSERT_TRUE(perform(**transport, health));
  EXPECT_EQ(gateway.requests().back().server_name, "");
}

// The acceptor takes a free port and closes at the end of the block, leaving a port where the
// connection is expected to be refused.
TEST_F(TransportTest, RefusedConnectionIsUnreachable) {
  std::uint16_t port;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  }
  auto transport = Transport::from_configuration(trusted("https://localhost:" + std::to_string(port)),
                                                 gateway.ca_file(), quick_timeouts());
  ASSERT_TRUE(transport);
  PreparedOperation health{*url::Url::parse("https://localhost:" + std::to_string(port) + "/healthz"),
                           std::nullopt,
                           "application/json",
                           verb::get,
                           false,
                           operation::AuthMode::Anonymous,
                           Operation::health};
  EXPECT_EQ(code_of(perform(**transport, health)), "gateway_unreachable");
}

// Nothing ever accepts, so the kernel completes the TCP connection and the TLS handshake waits;
// with the 400 ms connect limit it must give up well before 1.5 s.
TEST_F(TransportTest, HandshakeThatNeverEndsIsUnreachableAfterTheConnectLimit) {
  // Connections are taken into the backlog but never served.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string origin = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  auto transport = Transport::from_configuration(trusted(origin), gateway.ca_file(), quick_timeouts());
  ASSERT_TRUE(transport);
  PreparedOperation health{
      *url::Url::parse(origin + "/healthz"), std::nullopt,     "application/json", verb::get, false,
      operation::AuthMode::Anonymous,        Operation::health};
  const auto started = Clock::now();
  EXPECT_EQ(code_of(perform(**transport, health)), "gateway_unreachable");
  EXPECT_LT(Clock::now() - started, 1500ms);
}

struct BrokenAnswerCase {
  const char* name;
  Reply reply;
};

// Each reply breaks the exchange in a different way, and each must end as gateway_unavailable
// within 3 s.
TEST_F(TransportTest, AnswerThatStallsOrBreaksIsUnavailable) {
  // Quick limits for reading; connecting, which is not what this test is
  // about, may take its time on a loaded machine.
  Timeouts timeouts = quick_timeouts();
  timeouts.connect = 2s;
  auto transport = make_transport(timeouts);
  auto stalled_head = Reply::json(200, "{}");
  stalled_head.never_answer = true;
  // 4-byte pieces, 600 ms apart, exceed the 400 ms read limit on the first pause.
  auto trickle_slower_than_read = Reply::json(200, R"({"a":"0123456789"})");
  trickle_slower_than_read.piece = 4;
  trickle_slower_than_read.pause = 600ms;
  // Every pause fits the read limit; together they pass the total limit.
  auto trickle_past_total = Reply::json(200, std::string(40, ' ') + "{}");
  trickle_past_total.piece = 1;
  trickle_past_total.pause = 100ms;
  auto closed_before_head = Reply::json(200, "{}");
  closed_before_head.abort = Reply::Abort::before_head;
  auto closed_after_head = Reply::json(200, "{}");
  closed_after_head.abort = Reply::Abort::after_head;
  auto closed_mid_body = Reply::json(200, R"({"a":"0123456789"})");
  closed_mid_body.abort = Reply::Abort::after_body_bytes;
  closed_mid_body.abort_after = 5;
  auto truncated_until_close = Reply::json(200, R"({"a":1})");
  truncated_until_close.framing = Reply::Framing::until_close;
  truncated_until_close.abort = Reply::Abort::after_body_bytes;
  // abort_after 7 equals the body length, so the body is complete but the connection ends without
  // a TLS close.
  truncated_until_close.abort_after = 7;  // all of it, but without the TLS close
  // Framing bytes that keep coming, none of them body, do not keep the wait
  // for the body alive.
  auto trickling_chunk_extension = Reply::json(200, "1;" + std::string(40, 'a'));
  trickling_chunk_extension.headers.emplace_back("transfer-encoding", "chunked");
  trickling_chunk_extension.framing = Reply::Framing::until_close;
  trickling_chunk_extension.piece = 1;
  trickling_chunk_extension.pause = 100ms;
  const BrokenAnswerCase cases[] = {
      {"stalled_head", stalled_head},
      {"trickling_chunk_extension", trickling_chunk_extension},
      {"trickle_slower_than_the_read_limit", trickle_slower_than_read},
      {"trickle_past_the_total_limit", trickle_past_total},
      {"closed_before_head", closed_before_head},
      {"closed_after_head", closed_after_head},
      {"closed_mid_body", closed_mid_body},
      {"truncated_body_framed_by_close", truncated_until_close},
  };
  for (const auto& c : cases) {
    gateway.route("GET", "/broken", c.reply);
    const auto started = Clock::now();
    auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/broken"));
    EXPECT_EQ(code_of(result), "gateway_unavailable") << c.name;
    // 3 s leaves room above the 2 s total limit.
    EXPECT_LT(Clock::now() - started, 3s) << c.name;
  }
}

// With close framing, the body ends only at the close and must still be read in full.
TEST_F(TransportTest, BodyFramedByTheCloseIsReadToItsEnd) {
  auto transport = make_transport();
  auto reply = Reply::json(200, R"({"a":1})");
  reply.framing = Reply::Framing::until_close;
  gateway.route("GET", "/close", reply);
  auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/close"));
  ASSERT_TRUE(result) << code_of(result);
  EXPECT_EQ(result->body, (json::Json{{"a", 1}}));
}

TEST_F(TransportTest, StalledHeadIsUnavailableAfterTheRealReadLimit) {
  // Timeouts{} takes the default limits, which the comment below puts at 8 s for reading and 20 s
  // in total.
  auto transport = make_transport(Timeouts{});
  auto reply = Reply::json(200, "{}");
  reply.never_answer = true;
  gateway.route("GET", "/stalled", reply);
  const auto started = Clock::now();
  auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/stalled"));
  const auto waited = Clock::now() - started;
  EXPECT_EQ(code_of(result), "gateway_unavailable");
  // The 8 s read limit ended it, not the 20 s total: the connection before
  // it may take up to its own 3 s on a loaded machine.
  EXPECT_GE(waited, 8s);
  EXPECT_LT(waited, 16s);
}

// Four calls hold all the slots while the double keeps their answers behind a gate.
TEST_F(TransportTest, FifthConcurrentCallIsBusyWhileFourAreHeld) {
  // Only the slot wait is under test: four TLS handshakes under a sanitizer
  // on a loaded machine may take longer than a second to connect.
  auto transport = make_transport(Timeouts{300ms, 10s, 10s, 20s});
  auto gate = std::make_shared<Gate>();
  auto held = Reply::json(200, R"({"held":true})");
  held.gate = gate;
  gateway.route("GET", "/held", held);
  gateway.route("GET", "/quick", Reply::json(200, "{}"));
  const auto operation = prepared(Operation::conversations_list, verb::get, "/held");
  std::vector<std::future<Result<GatewayResponse>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(start(transport->perform(operation, std::nullopt)));
  // Waiting until the double has four requests ensures all four calls already hold a slot.
  ASSERT_TRUE(gateway.wait_for_requests(4, 5s));

  const auto started = Clock::now();
  // The fifth call waits out the 300 ms slot limit and then fails as gateway_busy, and the count
  // of 4 shows it never sent anything.
  auto fifth = perform(*transport, prepared(Operation::conversations_list, verb::get, "/quick"));
  EXPECT_EQ(code_of(fifth), "gateway_busy");
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_EQ(gateway.request_count(), 4u);

  // A URL of another origin is refused before any slot is waited for.
  auto foreign = prepared(Operation::conversations_list, verb::get, "/quick");
  // Origins differing in host or scheme are refused in under 200 ms even though all slots are
  // taken.
  for (const char* other : {"https://example.com/v1", "http://localhost/v1"}) {
    foreign.url = *url::Url::parse(other);
    const auto asked = Clock::now();
    EXPECT_EQ(code_of(perform(*transport, foreign)), "gateway_origin_denied") << other;
    EXPECT_LT(Clock::now() - asked, 200ms) << other;
  }

  // After release, all four held calls finish and a new call gets a slot.
  gate->release();
  for (auto& call : calls) EXPECT_EQ(code_after(call, 5s), "ok");
  EXPECT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/quick"))), "ok");
}

// The 3 s slot limit is long enough for the fifth call to wait for a freed slot.
TEST_F(TransportTest, WaitingCallGetsTheSlotThatFreesWithinTheLimit) {
  // Only the slot limit is under test: four TLS handshakes under a sanitizer
  // on a loaded machine may take longer than a second.
  auto transport = make_transport(Timeouts{3s, 10s, 10s, 20s});
  auto gate = std::make_shared<Gate>();
  auto held = Reply::json(200, "{}");
  held.gate = gate;
  gateway.route("GET", "/held", held);
  gateway.route("GET", "/quick", Reply::json(200, "{}"));
  const auto operation = prepared(Operation::conversations_list, verb::get, "/held");
  std::vector<std::future<Result<GatewayResponse>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(start(transport->perform(operation, std::nullopt)));
  ASSERT_TRUE(gateway.wait_for_requests(4, 5s));
  auto fifth = start(transport->perform(prepared(Operation::conversations_list, verb::get, "/quick"), std::nullopt));
  // Still unfinished after 100 ms, so the fifth call is queued, not refused.
  EXPECT_EQ(fifth.wait_for(100ms), std::future_status::timeout);
  gate->release();
  EXPECT_EQ(code_after(fifth, 5s), "ok");
  for (auto& call : calls) EXPECT_EQ(code_after(call, 5s), "ok");
}

// The slot limit of 2 s is shorter than anything the held calls do, so a busy answer would show
// quickly.
TEST_F(TransportTest, CancelledCallFreesItsSlotAndClosesItsConnection) {
  auto transport = make_transport(Timeouts{2s, 10s, 10s, 20s});
  auto gate = std::make_shared<Gate>();
  auto held = Reply::json(200, "{}");
  held.gate = gate;
  gateway.route("GET", "/held", held);
  gateway.route("GET", "/quick", Reply::json(200, "{}"));
  const auto operation = prepared(Operation::conversations_list, verb::get, "/held");

  // One caller gives up once its request and three others are held by the
  // gateway; the three keep waiting.
  runtime::Notify give_up;
  auto impatient = [&]() -> runtime::Task<std::string> {
    // The || operator cancels whichever side has not finished; index 1 means the notification won
    // and perform was cancelled.
    auto outcome = co_await (transport->perform(operation, std::nullopt) || give_up.notified());
    co_return outcome.index() == 1 ? "cancelled" : "answered";
  };
  auto cancelled = asio::co_spawn(runtime.executor(), impatient(), asio::use_future);
  ASSERT_TRUE(gateway.wait_for_requests(1, 10s));
  // Only the impatient call has sent a request yet, so the first recorded request belongs to it.
  const std::uint64_t cancelled_connection = gateway.requests().front().connection;
  std::vector<std::future<Result<GatewayResponse>>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(start(transport->perform(operation, std::nullopt)));
  ASSERT_TRUE(gateway.wait_for_requests(4, 10s));
  give_up.notify_one();

  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(cancelled.get(), "cancelled");
  // The double must see the cancelled call's connection closed, not left open for reuse.
  EXPECT_TRUE(gateway.wait_for_connection_closed(cancelled_connection, 5s));
  // With all four slots still taken, the 2 s slot limit would answer
  // "gateway_busy": an answer shows the cancelled call's slot was freed.
  EXPECT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/quick"))), "ok");

  gate->release();
  for (auto& call : calls) EXPECT_EQ(code_after(call, 5s), "ok");
}

// A caller that stops waiting for a slot after 100 ms must not keep its place in the queue.
TEST_F(TransportTest, CancelledWaitForASlotLeavesTheQueue) {
  // As above: the four held calls must connect whatever the machine's load.
  auto transport = make_transport(Timeouts{3s, 10s, 10s, 20s});
  auto gate = std::make_shared<Gate>();
  auto held = Reply::json(200, "{}");
  held.gate = gate;
  gateway.route("GET", "/held", held);
  gateway.route("GET", "/quick", Reply::json(200, "{}"));
  const auto operation = prepared(Operation::conversations_list, verb::get, "/held");
  std::vector<std::future<Result<GatewayResponse>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(start(transport->perform(operation, std::nullopt)));
  ASSERT_TRUE(gateway.wait_for_requests(4, 5s));
  const auto quick = prepared(Operation::conversations_list, verb::get, "/quick");
  auto impatient = [&]() -> runtime::Task<int> {
    auto outcome = co_await (transport->perform(quick, std::nullopt) || runtime::sleep(100ms));
    co_return static_cast<int>(outcome.index());
  };
  // Index 1 means the 100 ms sleep won while all four slots were still held.
  EXPECT_EQ(runtime.block_on(impatient()), 1);
  gate->release();
  for (auto& call : calls) EXPECT_EQ(code_after(call, 5s), "ok");
  // The count stays at 4: once slots freed, the abandoned wait never sent its request.
  EXPECT_EQ(gateway.request_count(), 4u);
  EXPECT_EQ(code_of(perform(*transport, quick)), "ok");
}

// reused states whether the second call is expected on the first call's connection.
struct ReuseCase {
  const char* name;
  Reply first;
  std::string first_outcome;
  bool reused;
};

// A new transport for each row ensures the first call opens a fresh connection, so connection ids
// show whether it was reused.
TEST_F(TransportTest, ReusesAConnectionOnlyAfterACompleteAnswer) {
  auto redirect = Reply::json(302, "{}");
  redirect.headers.emplace_back("location", "/elsewhere");
  // 67,108,865 is one byte over the general limit, so the body is never read.
  auto declared_too_large = Reply::json(200, "");
  declared_too_large.declared_length = 67'108'865;
  auto closing = Reply::json(200, "{}");
  closing.close = true;
  auto chunked = Reply::json(200, R"({"a":"0123456789"})");
  chunked.framing = Reply::Framing::chunked;
  chunked.piece = 3;
  auto invalid_json = Reply::json(200, "{");
  // A complete answer whose connection the server then drops while idle.
  auto dropped_when_idle = Reply::json(200, "{}");
  // Aborting after 2 bytes sends all of "{}" and then drops the connection while it sits idle.
  dropped_when_idle.abort = Reply::Abort::after_body_bytes;
  dropped_when_idle.abort_after = 2;
  const ReuseCase cases[] = {
      {"complete_answer", Reply::json(200, "{}"), "ok", true},
      {"complete_chunked_answer", chunked, "ok", true},
      {"complete_refusal", Reply::json(404, "{}"), "ok", true},
      // The body was read in full; only its conversion failed.
      {"unparsable_body", invalid_json, "invalid_gateway_response", true},
      {"redirect_body_left_unread", redirect, "gateway_redirect_denied", false},
      {"declared_too_large", declared_too_large, "response_too_large", false},
      {"server_asked_to_close", closing, "ok", false},
      {"server_dropped_the_idle_connection", dropped_when_idle, "ok", false},
  };
  gateway.route("GET", "/second", Reply::json(200, "{}"));
  for (const auto& c : cases) {
    auto transport = make_transport();
    gateway.route("GET", "/first", c.first);
    auto first = perform(*transport, prepared(Operation::conversations_list, verb::get, "/first"));
    ASSERT_EQ(code_of(first), c.first_outcome) << c.name;
    const std::uint64_t first_connection = gateway.requests().back().connection;
    // Waiting for the double to see the drop ensures the second call finds a dead connection
    // rather than racing the close.
    if (c.first.abort != Reply::Abort::none) {
      ASSERT_TRUE(gateway.wait_for_connection_closed(first_connection, 5s)) << c.name;
    }
    auto second = perform(*transport, prepared(Operation::conversations_list, verb::get, "/second"));
    ASSERT_EQ(code_of(second), "ok") << c.name;
    // The connection id recorded by the double decides whether the second call reused the first
    // call's connection.
    EXPECT_EQ(gateway.requests().back().connection == first_connection, c.reused) << c.name;
  }
}

// Five complete answers in a row must all travel over the single connection the double accepted.
TEST_F(TransportTest, SequentialCallsShareOneConnection) {
  auto transport = make_transport();
  gateway.route("GET", "/healthz", Reply::json(200, R"({"status":"ok"})"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(perform(*transport, prepared(Operation::health, verb::get, "/healthz")));
  EXPECT_EQ(gateway.connections_accepted(), 1u);
}

}  // namespace
}  // namespace tamzo::gateway::testing
