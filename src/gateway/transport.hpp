#pragma once

// The single HTTPS client of the gateway: every gateway call and both token
// calls go through one Transport, which owns the four request slots, the TLS
// settings and the idle connections kept for reuse.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "errors/result.hpp"
#include "url/url.hpp"

namespace tamzo {
class TrustedOrigin;
}  // namespace tamzo

namespace tamzo::gateway {

struct GatewayResponse;
namespace operation {
struct PreparedOperation;
}  // namespace operation

// How an answer body is read and turned into a response body. A 2xx
// `Binary` answer keeps its bytes as they came (`GatewayResponse::bytes`). A
// `Credentials` answer (sign-in, token refresh) carries a token pair: its 2xx
// body is not parsed here but handed over as a JSON string holding the body's
// text, for the session layer's own stricter reader.
enum class ResponseMode : std::uint8_t { Json = 0, Binary = 1, Health = 2, Credentials = 3 };

// The time limits of one call. The defaults are the real ones; tests inject
// shorter values.
struct Timeouts {
  // Waiting for one of the request slots.
  std::chrono::milliseconds slot = std::chrono::seconds{3};
  // Name resolution, TCP connection and TLS handshake together.
  std::chrono::milliseconds connect = std::chrono::seconds{3};
  // Waiting for the answer head, and between two reads of the body.
  std::chrono::milliseconds read = std::chrono::seconds{8};
  // From sending the request to the end of the answer body.
  std::chrono::milliseconds total = std::chrono::seconds{20};
};

// The addresses to connect to, in order, in place of the ones the origin's
// host resolves to. Tests use it for a name with several addresses; empty
// (always, in the application) means the host is resolved.
using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;

// Where gateway connections go: the name to resolve and verify, and the port.
struct Destination {
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 443;
  bool is_address = false;  // an IP literal: verified as an address, no SNI
  Addresses addresses;      // used instead of resolving `host` when not empty
};

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The TLS side of the gateway's WebSocket: the HTTPS client's trust and TLS
// floor (without ALPN), bound to the gateway's host. A stream it prepares
// checks the peer exactly as the HTTPS calls do: the host goes out as SNI
// (names only) and the certificate must name that host or address.
class TlsConnector {
 public:
  TlsConnector(std::shared_ptr<boost::asio::ssl::context> context, Destination destination)
      : context_(std::move(context)), destination_(std::move(destination)) {}

  const Destination& destination() const { return destination_; }
  // For streams that `prepare` then binds to the destination.
  boost::asio::ssl::context& context() const { return *context_; }
  // Call before the client handshake. False when the stream cannot be set up.
  bool prepare(TlsStream& stream) const;

 private:
  std::shared_ptr<boost::asio::ssl::context> context_;
  Destination destination_;
};

// What the realtime loop needs to open the gateway's WebSocket: the wss
// endpoint and the connector for its host.
struct Socket {
  url::Url endpoint;
  TlsConnector connector;
};

class Transport {
 public:
  // Builds the transport for `origin`. With a CA file, its one certificate is
  // the only trust anchor; without, the system's default roots are used.
  // The only failure is "gateway_configuration_invalid".
  //
  // The transport may outlive the run times whose tasks called it: the
  // connections it keeps for reuse are closed when their run time's I/O
  // context goes away.
  static Result<std::shared_ptr<Transport>> from_configuration(TrustedOrigin origin,
                                                               std::optional<std::filesystem::path> ca_file,
                                                               Timeouts timeouts = {}, Addresses addresses = {});

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one prepared operation, with "Bearer <token>" when a token is given.
  // A URL outside the trusted origin fails with "gateway_origin_denied"
  // before a slot is taken. Everything needed is copied from `operation`
  // before this returns. The caller may cancel at any point: the slot is
  // released and the connection is closed. Calls are awaited from a strand
  // (every task of the run time runs on one), which serialises a connection's
  // operations with its deadline.
  boost::asio::awaitable<Result<GatewayResponse>> perform(const operation::PreparedOperation& operation,
                                                          std::optional<std::string> access_token);

  // POST "/v1/auth/refresh" (logout false) or "/v1/auth/logout" (logout true)
  // with {"refresh_token": ...}; a refresh is answered in the Credentials mode,
  // a logout in the Json mode.
  boost::asio::awaitable<Result<GatewayResponse>> session_call(std::string refresh_token, bool logout);

  // The WebSocket endpoint ("wss", the origin's host and port, "/v1/ws") and
  // a fresh TLS connector for it. Only fails with
  // "gateway_configuration_invalid".
  Result<Socket> socket() const;

  const TrustedOrigin& origin() const;

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamzo::gateway
