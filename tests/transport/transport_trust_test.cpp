// Whom the HTTPS calls and the WebSocket connector trust: the configured
// certificate as the only anchor, root or intermediate, and never a protocol
// older than TLS 1.2.

#include <filesystem>
#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "scripted_tls_server.hpp"
#include "test_pki.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A TLS handshake with the server on `port` as "localhost", through `tls`.
bool handshake_with(std::uint16_t port, asio::ssl::context& tls) {
  asio::io_context io;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
  boost::system::error_code error;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error) return false;
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  stream.handshake(asio::ssl::stream_base::client, error);
  return !error;
}

// A TLS handshake with the server on `port` through the connector that
// socket() hands out. The TCP connection goes to that port whatever host the
// connector is for, so the connector alone decides whether the peer is the
// right one.
bool handshake_through(std::uint16_t port, const TlsConnector& connector) {
  asio::io_context io;
  TlsStream stream(io, connector.context());
  boost::system::error_code error;
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error || !connector.prepare(stream)) return false;
  stream.handshake(asio::ssl::stream_base::client, error);
  return !error;
}

// Answers one health check per connection, then closes it, so that the next
// connection is served at once.
void answer_health_once(TlsPeer& peer) {
  if (peer.read_request())
    peer.send(
        "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 15\r\n"
        "connection: close\r\n\r\n{\"status\":\"ok\"}");
}

fs::path write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

TEST(TransportSocket, ConnectorTrustsOnlyTheConfiguredCertificate) {
  GatewayDouble gateway;
  auto trusting = Transport::from_configuration(trusted(gateway.origin()), gateway.ca_file());
  auto other = Transport::from_configuration(trusted(gateway.origin()), gateway.other_ca_file());
  auto system = Transport::from_configuration(trusted(gateway.origin()), std::nullopt);
  ASSERT_TRUE(trusting && other && system);
  EXPECT_TRUE(handshake_through(gateway.port(), (*trusting)->socket()->connector));
  EXPECT_FALSE(handshake_through(gateway.port(), (*other)->socket()->connector));
  EXPECT_FALSE(handshake_through(gateway.port(), (*system)->socket()->connector));
}

TEST(TransportSocket, ConnectorRefusesACertificateForAnotherHost) {
  // The double's certificate, from the trusted CA, names "localhost" and
  // 127.0.0.1 only.
  GatewayDouble gateway;
  struct Case {
    const char* name;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"name_on_the_certificate", "localhost", true}, {"address_on_the_certificate", "127.0.0.1", true},
      {"another_name", "gateway.example", false},     {"a_name_ending_in_the_certificates", "evil-localhost", false},
      {"another_address", "127.0.0.2", false},
  };
  for (const auto& c : cases) {
    auto origin = std::string("https://") + c.host + ":" + std::to_string(gateway.port());
    auto transport = Transport::from_configuration(trusted(origin), gateway.ca_file());
    ASSERT_TRUE(transport) << c.name;
    auto socket = (*transport)->socket();
    ASSERT_TRUE(socket) << c.name;
    EXPECT_EQ(socket->connector.destination().host, c.host) << c.name;
    EXPECT_EQ(handshake_through(gateway.port(), socket->connector), c.accepted) << c.name;
  }
}

enum class Anchor { root, intermediate, unrelated_root };

struct AnchorCase {
  const char* name;
  Anchor anchor;
  bool intermediate_sent;  // the server sends its intermediate after the leaf
  bool trusted;
};

TEST_F(TransportTest, ConfiguredCertificateAnchorsTheChainWhetherRootOrIntermediate) {
  const auto chain = tamzo::testing::TestChain::generate();
  const fs::path root = write_file(gateway.directory() / "root.pem", chain.root.certificate_pem);
  const fs::path intermediate =
      write_file(gateway.directory() / "intermediate.pem", chain.intermediate.certificate_pem);
  const AnchorCase cases[] = {
      {"root_with_the_intermediate_sent", Anchor::root, true, true},
      {"intermediate_with_the_intermediate_sent", Anchor::intermediate, true, true},
      {"intermediate_with_only_the_leaf_sent", Anchor::intermediate, false, true},
      {"root_with_no_path_to_it", Anchor::root, false, false},
      {"unrelated_root", Anchor::unrelated_root, true, false},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer::Settings settings{{chain.leaf.certificate_pem}, chain.leaf.key_pem};
    if (c.intermediate_sent) settings.chain_pem.push_back(chain.intermediate.certificate_pem);
    ScriptedTlsServer server(settings, answer_health_once);
    const fs::path anchor = c.anchor == Anchor::root           ? root
                            : c.anchor == Anchor::intermediate ? intermediate
                                                               : gateway.ca_file();
    auto transport = Transport::from_configuration(trusted(server.origin()), anchor, roomy_timeouts());
    ASSERT_TRUE(transport) << c.name;
    EXPECT_EQ(code_of(perform(**transport, health_at(server.origin()))), c.trusted ? "ok" : "gateway_unreachable")
        << c.name;
    auto socket = (*transport)->socket();
    ASSERT_TRUE(socket) << c.name;
    EXPECT_EQ(handshake_through(server.port(), socket->connector), c.trusted) << c.name;
  }
}

// A client that still speaks TLS 1.0 and 1.1, trusting `ca_file`.
std::shared_ptr<asio::ssl::context> outdated_client(const fs::path& ca_file) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* native = tls->native_handle();
  SSL_CTX_set_security_level(native, 0);
  SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
  SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
  tls->load_verify_file(ca_file.string());
  tls->set_verify_mode(asio::ssl::verify_peer);
  return tls;
}

struct VersionCase {
  const char* name;
  int newest_offered;
  bool accepted;
};

TEST_F(TransportTest, RefusesAGatewayThatOffersOnlyTlsOlderThan12) {
  const VersionCase cases[] = {
      {"tls_1_0", TLS1_VERSION, false},
      {"tls_1_1", TLS1_1_VERSION, false},
      {"tls_1_2", TLS1_2_VERSION, true},
      {"tls_1_3", TLS1_3_VERSION, true},
  };
  for (const auto& c : cases) {
    ScriptedTlsServer server({{gateway.pki().leaf.certificate_pem}, gateway.pki().leaf.key_pem, c.newest_offered},
                             answer_health_once);
    // The server does speak its version with a client that still allows it.
    ASSERT_TRUE(handshake_with(server.port(), *outdated_client(gateway.ca_file()))) << c.name;
    auto transport = Transport::from_configuration(trusted(server.origin()), gateway.ca_file(), roomy_timeouts());
    ASSERT_TRUE(transport) << c.name;
    EXPECT_EQ(code_of(perform(**transport, health_at(server.origin()))), c.accepted ? "ok" : "gateway_unreachable")
        << c.name;
    auto socket = (*transport)->socket();
    ASSERT_TRUE(socket) << c.name;
    EXPECT_EQ(handshake_through(server.port(), socket->connector), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::gateway::testing
