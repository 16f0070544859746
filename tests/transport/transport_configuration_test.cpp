/*
 * Checks how Transport::from_configuration treats the CA file path and the origin it is given. One
 * table builds many kinds of CA files from the gateway double's generated certificates. Each file
 * is expected to be accepted, or refused with gateway_configuration_invalid. Other tests check
 * that leaving out the CA file still yields a transport for the origin, and that the WebSocket
 * endpoint is wss on the origin's host and port at /v1/ws with no query.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "gateway/transport_tls.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  // Opened with trunc and in binary mode, so the file holds exactly `text`, with no leftovers and
  // no newline translation.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// `pem` followed by comment lines up to exactly `size` bytes.
std::string padded(const std::string& pem, std::size_t size) {
  // Appends lines of '#' ending in a newline until the size is reached. A line is never longer
  // than 64 bytes, and the last one takes whatever room is left, so room stays at least 1 and line
  // minus 1 never underflows. For example, 66 bytes of room become a 64-byte line and then a
  // 2-byte line. A pem already longer than size comes back unchanged.
  std::string text = pem;
  while (text.size() < size) {
    std::size_t room = size - text.size();
    std::size_t line = std::min<std::size_t>(room, 64);
    text += std::string(line - 1, '#');
    text += '\n';
  }
  return text;
}

struct CaFileCase {
  const char* name;
  // Writes the case's file into the given folder and returns the path to pass; `accepted` is the
  // expected outcome.
  std::function<fs::path(const GatewayDouble&, const fs::path& folder)> make;
  bool accepted;
};

TEST(TransportConfiguration, AcceptsOnlyOneCertificateInASmallRegularFileAtAnAbsolutePath) {
  GatewayDouble gateway;
  const auto& pki = gateway.pki();
  const fs::path folder = gateway.directory() / "ca-cases";
  fs::create_directories(folder);
  const CaFileCase cases[] = {
      {"one_certificate",
       [&](auto&, auto& dir) {
         write(dir / "one.pem", pki.ca.certificate_pem);
         return dir / "one.pem";
       },
       true},
      {"exactly_131072_bytes",
       [&](auto&, auto& dir) {
         // 131072 bytes sits exactly at the limit and must pass; the next case adds one byte and
         // must fail.
         write(dir / "limit.pem", padded(pki.ca.certificate_pem, 131'072));
         return dir / "limit.pem";
       },
       true},
      {"131073_bytes",
       [&](auto&, auto& dir) {
         write(dir / "over.pem", padded(pki.ca.certificate_pem, 131'073));
         return dir / "over.pem";
       },
       false},
      {"symbolic_link_to_a_good_file",
       [&](auto&, auto& dir) {
         write(dir / "target.pem", pki.ca.certificate_pem);
         // The link is followed, so a link to a valid file is accepted.
         fs::create_symlink(dir / "target.pem", dir / "link.pem");
         return dir / "link.pem";
       },
       true},
      {"relative_path", [&](auto&, auto&) { return fs::path("ca.pem"); }, false},
      {"directory", [&](auto&, auto& dir) { return dir; }, false},
      {"missing", [&](auto&, auto& dir) { return dir / "missing.pem"; }, false},
      {"two_certificates",
       [&](auto&, auto& dir) {
         // Two certificates are refused even though each one alone is valid.
         write(dir / "two.pem", pki.ca.certificate_pem + pki.other_ca.certificate_pem);
         return dir / "two.pem";
       },
       false},
      {"certificate_and_key",
       [&](auto&, auto& dir) {
         // A key block after the certificate is refused: the file may hold the certificate and
         // nothing else.
         write(dir / "key.pem", pki.ca.certificate_pem + pki.ca.key_pem);
         return dir / "key.pem";
       },
       false},
      {"key_only",
       [&](auto&, auto& dir) {
         write(dir / "k.pem", pki.ca.key_pem);
         return dir / "k.pem";
       },
       false},
      {"no_certificate",
       [&](auto&, auto& dir) {
         write(dir / "text.pem", "not a certificate\n");
         return dir / "text.pem";
       },
       false},
      {"empty_file",
       [&](auto&, auto& dir) {
         write(dir / "empty.pem", "");
         return dir / "empty.pem";
       },
       false},
      {"truncated_certificate",
       [&](auto&, auto& dir) {
         // One line of Base64 missing: the DER inside no longer adds up.
         std::string pem = pki.ca.certificate_pem;
         // Skips the BEGIN line and the first Base64 line. With the standard 64-character lines,
         // the erase then removes the second Base64 line together with its newline.
         auto second_line = pem.find('\n', pem.find('\n') + 1) + 1;
         pem.erase(second_line, pem.find('\n', second_line) + 1 - second_line);
         write(dir / "bad.pem", pem);
         return dir / "bad.pem";
       },
       false},
  };
  // Each case uses its own file name, so no case reads another case's file.
  for (const auto& c : cases) {
    fs::path path = c.make(gateway, folder);
    auto built = Transport::from_configuration(trusted(gateway.origin()), path);
    if (c.accepted) {
      EXPECT_TRUE(built) << c.name;
    } else {
      // ASSERT, so error() is only read when building actually failed.
      ASSERT_FALSE(built) << c.name;
      EXPECT_EQ(built.error().code(), "gateway_configuration_invalid") << c.name;
    }
  }
}

TEST(TransportConfiguration, WithoutCaFileUsesTheSystemRoots) {
  // Without a CA file, building succeeds for an origin the test never contacts, and the transport
  // keeps that origin exactly as given.
  auto built = Transport::from_configuration(trusted("https://gateway.example"), std::nullopt);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->origin().origin(), "https://gateway.example");
}

struct SocketCase {
  const char* name;
  const char* origin;
  const char* endpoint;
};

TEST(TransportSocket, EndpointIsWssOnTheOriginsHostAndPort) {
  // When the origin has no port, the endpoint has none either; an explicit port, or an IP address
  // with a port, is carried over unchanged.
  const SocketCase cases[] = {
      {"default_port", "https://gateway.example", "wss://gateway.example/v1/ws"},
      {"explicit_port", "https://gateway.example:8443", "wss://gateway.example:8443/v1/ws"},
      {"ip_address_and_port", "https://127.0.0.1:9000", "wss://127.0.0.1:9000/v1/ws"},
  };
  for (const auto& c : cases) {
    auto transport = Transport::from_configuration(trusted(c.origin), std::nullopt);
    ASSERT_TRUE(transport) << c.name;
    auto socket = (*transport)->socket();
    ASSERT_TRUE(socket) << c.name;
    EXPECT_EQ(socket->endpoint.href(), c.endpoint) << c.name;
    // The endpoint has no query part.
    EXPECT_FALSE(socket->endpoint.query()) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::gateway::testing
