#pragma once

// Trust and TLS settings of the gateway connections: the configured root
// certificate file and the TLS contexts built from it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "gateway/transport.hpp"

namespace tamzo::gateway::transport {

// Largest accepted root certificate file.
inline constexpr std::size_t ca_file_limit = 131'072;

// The bytes of a root certificate file: an absolute path to a regular file
// (links followed) of at most `ca_file_limit` bytes holding exactly one PEM
// certificate and no private key. Nothing on any fault.
std::optional<std::string> read_ca_file(const std::filesystem::path& path);

// True when `pem` holds exactly one certificate and no private key.
bool is_single_certificate(std::string_view pem);

// A client context: TLS 1.2 at least, peer verification on, and as trust
// either the one certificate of `ca_pem` (system roots never consulted) or
// the system's default roots. `offer_http11` adds ALPN "http/1.1".
// Nothing when `ca_pem` does not hold exactly one certificate.
std::shared_ptr<boost::asio::ssl::context> make_client_context(const std::optional<std::string>& ca_pem,
                                                               bool offer_http11);

// Binds a client stream to `destination` before its handshake: the host as
// SNI when it is a name, and a verification of the peer's certificate
// against that name or address. The one place where gateway TLS connections
// learn whom they talk to.
bool prepare_client_stream(TlsStream& stream, const Destination& destination);

}  // namespace tamzo::gateway::transport
