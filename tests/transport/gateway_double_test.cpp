#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "gateway_double.hpp"
#include "json/bounded.hpp"
#include "transport_fixture.hpp"

namespace tamzo::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A served connection parked in the middle of an exchange is torn down with
// the double: the frames are destroyed without running to their end, and the
// client sees its connection close. The exchange is held either by a reply
// that never comes or by a gate that is released only after the double is gone.
struct OpenConnectionCase {
  const char* name;
  bool gated;
};

class GatewayDoubleTeardown : public ::testing::TestWithParam<OpenConnectionCase> {};

TEST_P(GatewayDoubleTeardown, DestroyedWithAConnectionStillOpen) {
  auto gate = std::make_shared<Gate>();
  auto gateway = std::make_unique<GatewayDouble>();
  Reply held = Reply::json(200, "{}");
  if (GetParam().gated) {
    held.gate = gate;
  } else {
    held.never_answer = true;
  }
  gateway->route("GET", "/held", held);

  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(gateway->ca_file().string());
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> client(io, tls);
  client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gateway->port()));
  client.handshake(ssl::stream_base::client);
  const std::string request = "GET /held HTTP/1.1\r\nhost: localhost\r\n\r\n";
  asio::write(client, asio::buffer(request));
  ASSERT_TRUE(gateway->wait_for_requests(1, 5s));

  gateway.reset();
  gate->release();
  gate.reset();

  char byte = 0;
  boost::system::error_code error;
  const auto read = asio::read(client, asio::buffer(&byte, 1), error);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(error);
}

INSTANTIATE_TEST_SUITE_P(Holds, GatewayDoubleTeardown,
                         ::testing::Values(OpenConnectionCase{"never_answered", false},
                                           OpenConnectionCase{"gate_outliving_the_double", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pattern routes: ":name" pieces match one segment each, exact paths win,
// and among patterns the one with more literal pieces wins.
class GatewayDoublePatterns : public gateway::testing::TransportTest {};

TEST_F(GatewayDoublePatterns, MatchOneSegmentPerPlaceholder) {
  using gateway::testing::Operation;
  using gateway::testing::verb;
  const auto answer_with = [](const char* tag) {
    return [tag](const RecordedRequest& request) {
      json::Json body = {{"route", tag}, {"params", request.params}};
      return Reply::json(200, json::write(body));
    };
  };
  gateway.route("GET", "/v1/items/:id", answer_with("stale"));
  gateway.route("GET", "/v1/items/:id", answer_with("one"));  // replaces the first
  gateway.route("GET", "/v1/items/:id/parts/:part", answer_with("part"));
  gateway.route("GET", "/v1/items/:id/parts/first", answer_with("first part"));
  gateway.route("GET", "/v1/items/special", answer_with("exact"));

  struct Case {
    const char* target;
    const char* route;  // "" for no route
    json::Json params;
  };
  const Case cases[] = {
      {"/v1/items/x7", "one", {{"id", "x7"}}},
      {"/v1/items/x7?q=1", "one", {{"id", "x7"}}},
      {"/v1/items/special", "exact", json::Json::object()},
      {"/v1/items/x7/parts/p1", "part", {{"id", "x7"}, {"part", "p1"}}},
      {"/v1/items/x7/parts/first", "first part", {{"id", "x7"}}},
      {"/v1/items/", "", nullptr},
      {"/v1/items/x7/", "", nullptr},
      {"/v1/items//parts/p1", "", nullptr},
      {"/v1/items/x7/parts", "", nullptr},
  };
  auto transport = make_transport();
  for (const auto& c : cases) {
    auto result = perform(*transport, prepared(Operation::profile_get, verb::get, c.target));
    ASSERT_TRUE(result) << c.target;
    if (std::string_view(c.route).empty()) {
      EXPECT_EQ(result->status, 404) << c.target;
      continue;
    }
    EXPECT_EQ(result->body["route"], c.route) << c.target;
    EXPECT_EQ(result->body["params"], c.params) << c.target;
  }
}

}  // namespace
}  // namespace tamzo::testing
