// What a broken or hostile gateway cannot do to a call: hold it with framing
// that never ends, stall it on an address that never answers, slip a stale
// answer into the next call, or outlive the run time it was served on.

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "dead_addresses.hpp"
#include "scripted_tls_server.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using tamzo::testing::refusing_address;
using tamzo::testing::SilentAddress;

constexpr const char* health_path = "/healthz";

PreparedOperation chats_at(const std::string& origin) {
  return PreparedOperation{*url::Url::parse(origin + "/v1/chats"),
                           std::nullopt,
                           "application/json",
                           verb::get,
                           false,
                           operation::AuthMode::Anonymous,
                           Operation::conversations_list};
}

ScriptedTlsServer::Settings served_by(const GatewayDouble& gateway) {
  return {{gateway.pki().leaf.certificate_pem}, gateway.pki().leaf.key_pem};
}

struct EndlessFramingCase {
  const char* name;
  std::string start;  // the body's first bytes, before the part that never ends
  std::string unit;   // repeated for as long as the client reads
};

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST_F(TransportTest, ChunkedFramingThatNeverEndsIsCutOffAtOnce) {
  // Far more than any answer head, and more than the socket buffers of both
  // ends hold, so a client that kept reading would take it all.
  constexpr std::size_t endless = 24 << 20;
  const EndlessFramingCase cases[] = {
      {"chunk_extension", "1;e=", std::string(16'384, 'a')},
      {"chunk_size_line", "", std::string(16'384, '0')},
      {"trailer_section", "1\r\na\r\n0\r\n", repeated("x-trailer: 1\r\n", 1'024)},
  };
  for (const auto& c : cases) {
    std::promise<Clock::time_point> head_sent;
    ScriptedTlsServer server(served_by(gateway), [&](TlsPeer& peer) {
      if (!peer.read_request()) return;
      head_sent.set_value(Clock::now());
      if (!peer.send("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
                     "transfer-encoding: chunked\r\n\r\n" +
                     c.start))
        return;
      for (std::size_t sent = 0; sent < endless && peer.send(c.unit); sent += c.unit.size()) {
      }
      // Then nothing more, until the client leaves.
      peer.read_request();
    });
    // Time limits far above what the check allows, so that only the bound
    // on framing can end the call in time.
    auto transport = Transport::from_configuration(trusted(server.origin()), gateway.ca_file(), roomy_timeouts());
    ASSERT_TRUE(transport);
    auto call = start((*transport)->perform(health_at(server.origin()), std::nullopt));
    ASSERT_EQ(call.wait_for(90s), std::future_status::ready) << c.name;
    const auto ended = Clock::now();
    EXPECT_EQ(code_of(call.get()), "gateway_unavailable") << c.name;
    auto sent = head_sent.get_future();
    ASSERT_EQ(sent.wait_for(0s), std::future_status::ready) << c.name;
    EXPECT_LT(ended - sent.get(), 5s) << c.name;
  }
}

struct AddressesCase {
  const char* name;
  std::vector<std::string> addresses;  // "silent", "refusing" or "gateway", in order
  const char* outcome;
};

TEST_F(TransportTest, TriesEachAddressOfTheNameWithinTheOneConnectLimit) {
  gateway.route("GET", health_path, Reply::json(200, R"({"status":"ok"})"));
  SilentAddress silent, second_silent;
  const tcp::endpoint refusing = refusing_address();
  const tcp::endpoint live(asio::ip::make_address("127.0.0.1"), gateway.port());
  const AddressesCase cases[] = {
      {"silent_then_live", {"silent", "gateway"}, "ok"},
      {"refusing_then_live", {"refusing", "gateway"}, "ok"},
      {"two_silent", {"silent", "second silent"}, "gateway_unreachable"},
      {"silent_then_refusing", {"silent", "refusing"}, "gateway_unreachable"},
  };
  constexpr auto connect_limit = 4s;
  for (const auto& c : cases) {
    Addresses addresses;
    for (const auto& name : c.addresses)
      addresses.push_back(name == "silent"          ? silent.endpoint()
                          : name == "second silent" ? second_silent.endpoint()
                          : name == "refusing"      ? refusing
                                                    : live);
    // The name stays "localhost", so the certificate and SNI checks still
    // apply to whichever address answers.
    auto transport = Transport::from_configuration(trusted(gateway.origin()), gateway.ca_file(),
                                                   Timeouts{400ms, connect_limit, 5s, 20s}, std::move(addresses));
    ASSERT_TRUE(transport);
    const auto started = Clock::now();
    auto call = start((*transport)->perform(health_at(gateway.origin()), std::nullopt));
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready) << c.name;
    EXPECT_EQ(code_of(call.get()), c.outcome) << c.name;
    EXPECT_LT(Clock::now() - started, connect_limit + 2s) << c.name;
  }
}

// Where a gateway puts a complete second answer that nobody asked for, after
// an answer whose declared length ends before it.
enum class Surplus { same_record, same_segment, later_segment };

struct SurplusCase {
  const char* name;
  Surplus surplus;
};

TEST_F(TransportTest, AnswerBeyondTheDeclaredLengthNeverAnswersTheNextCall) {
  const SurplusCase cases[] = {
      {"same_tls_record", Surplus::same_record},
      {"next_record_in_the_same_tcp_segment", Surplus::same_segment},
      {"later_tcp_segment", Surplus::later_segment},
  };
  for (const auto& c : cases) {
    std::promise<void> first_call_ended;
    std::promise<bool> delivered;
    ScriptedTlsServer server(served_by(gateway), [&](TlsPeer& peer) {
      const std::string stale = ScriptedTlsServer::json_answer(R"({"stale":true})");
      for (int request = 1; peer.read_request(); ++request) {
        const std::string answer = ScriptedTlsServer::json_answer(
            R"({"connection":)" + std::to_string(peer.connection()) + R"(,"request":)" + std::to_string(request) + "}");
        if (peer.connection() > 1 || request > 1) {
          peer.send(answer);
          continue;
        }
        switch (c.surplus) {
          case Surplus::same_record:
            peer.send(answer + stale);
            break;
          case Surplus::same_segment:
            peer.cork(true);
            peer.send(answer);
            peer.send(stale);
            peer.cork(false);
            break;
          case Surplus::later_segment:
            // Only once the client is done with the answer, so that the
            // surplus finds its connection idle.
            delivered.set_value(peer.send(answer) &&
                                first_call_ended.get_future().wait_for(30s) == std::future_status::ready &&
                                peer.send(stale) && peer.wait_until_taken(10s));
            break;
        }
      }
    });
    auto transport = Transport::from_configuration(trusted(server.origin()), gateway.ca_file(), roomy_timeouts());
    ASSERT_TRUE(transport);
    auto first = perform(**transport, chats_at(server.origin()));
    first_call_ended.set_value();
    ASSERT_TRUE(first) << c.name << ": " << code_of(first);
    EXPECT_EQ(first->body, (json::Json{{"connection", 1}, {"request", 1}})) << c.name;
    if (c.surplus == Surplus::later_segment) {
      ASSERT_TRUE(delivered.get_future().get()) << c.name;
    }

    auto second = perform(**transport, chats_at(server.origin()));
    ASSERT_TRUE(second) << c.name << ": " << code_of(second);
    EXPECT_EQ(second->body, (json::Json{{"connection", 2}, {"request", 1}})) << c.name;
  }
}

TEST(TransportLifetime, OutlivesTheRunTimesItServed) {
  GatewayDouble gateway;
  gateway.route("GET", health_path, Reply::json(200, R"({"status":"ok"})"));
  auto transport = Transport::from_configuration(trusted(gateway.origin()), gateway.ca_file(), roomy_timeouts());
  ASSERT_TRUE(transport);
  // A later run time may take the memory of an earlier one: it must get
  // connections of its own, never one left from its predecessor.
  for (std::uint64_t round = 1; round <= 3; ++round) {
    auto runtime = std::make_unique<runtime::Runtime>(2, 1);
    auto result = runtime->block_on((*transport)->perform(health_at(gateway.origin()), std::nullopt));
    ASSERT_TRUE(result) << round << ": " << code_of(result);
    EXPECT_EQ(gateway.requests().back().connection, round);
    runtime.reset();
    // The connection kept for reuse went with its run time.
    EXPECT_TRUE(gateway.wait_for_connection_closed(round, 5s)) << round;
  }
  transport->reset();
}

}  // namespace
}  // namespace tamzo::gateway::testing
