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
  client.next_layer().connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), gateway->port()));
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

}  // namespace
}  // namespace tamzo::testing
