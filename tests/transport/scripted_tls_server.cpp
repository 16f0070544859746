/*
 * Runs a blocking TLS server on a loopback port for tests that must control every byte a client
 * receives. The constructor builds an OpenSSL context from PEM certificates and a key, opens a
 * listener on a port the kernel picks, and starts one thread in serve. That thread accepts
 * connections one at a time, completes the handshake and hands each connection to the script as a
 * TlsPeer. The destructor sets stopping_ under the mutex and shuts down the listener and the
 * connection being served, so blocked accept and SSL calls return; it then joins the thread before
 * freeing what it used.
 */
#include "scripted_tls_server.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace tamzo::gateway::testing {
namespace {

// Longest wait for the client's next bytes; a client that keeps an idle
// connection open never holds the server up for longer.
constexpr int read_limit_seconds = 10;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("scripted TLS server: ") + what);
}

struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// BIO_new_mem_buf reads the string in place without copying, so `pem` must outlive the BIO, as it
// does within each caller's scope.
std::unique_ptr<BIO, Free> memory(const std::string& pem) {
  return std::unique_ptr<BIO, Free>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

// Returns bytes through the first blank line and keeps anything the client sent past it in
// pending_. For example, two pipelined heads arriving in one read come back from two successive
// calls.
std::optional<std::string> TlsPeer::read_request() {
  for (;;) {
    if (auto end = pending_.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = pending_.substr(0, end + 4);
      pending_.erase(0, end + 4);
      return head;
    }
    char chunk[4096];
    const int n = SSL_read(ssl_, chunk, sizeof chunk);
    // A closed connection and the SO_RCVTIMEO limit set in serve both make SSL_read return zero or
    // less, so either one ends the read with nothing.
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TlsPeer::send(std::string_view bytes) {
  // Success only when the whole buffer went out in this one call.
  return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

void TlsPeer::cork(bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(descriptor_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool TlsPeer::wait_until_taken(std::chrono::milliseconds bound) {
  // The kernel reports no event for an acknowledgement: its count of
  // unacknowledged bytes is polled. After a reset that count stays where it
  // was, so the connection's state is looked at too.
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int unacknowledged = 0;
    // On Linux, SIOCOUTQ reports the sent bytes not yet acknowledged; zero means the client's TCP
    // has acknowledged everything.
    if (::ioctl(descriptor_, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    // A closed connection counts as done, because its unacknowledged count would never fall.
    if (info.tcpi_state == TCP_CLOSE) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // Polls once a millisecond until the bound passes.
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
}

ScriptedTlsServer::ScriptedTlsServer(Settings settings, Script script) : script_(std::move(script)) {
  // A client that leaves while the script writes must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  context_ = SSL_CTX_new(TLS_server_method());
  require(context_ != nullptr, "context");
  // Old protocol versions need the lowest security level in OpenSSL 3.
  SSL_CTX_set_security_level(context_, 0);
  require(SSL_CTX_set_min_proto_version(context_, TLS1_VERSION) == 1, "minimum version");
  // OpenSSL reads a maximum of 0 as the newest version it supports, which matches the default in
  // Settings.
  require(SSL_CTX_set_max_proto_version(context_, settings.max_version) == 1, "maximum version");
  require(SSL_CTX_set_cipher_list(context_, "DEFAULT:@SECLEVEL=0") == 1, "ciphers");
  require(!settings.chain_pem.empty(), "no certificate");
  // The first PEM becomes the served certificate, and the rest are sent after it as the chain, in
  // the given order.
  for (std::size_t i = 0; i < settings.chain_pem.size(); ++i) {
    auto bio = memory(settings.chain_pem[i]);
    std::unique_ptr<X509, Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    require(certificate != nullptr, "certificate");
    require(i == 0 ? SSL_CTX_use_certificate(context_, certificate.get()) == 1
                   : SSL_CTX_add1_chain_cert(context_, certificate.get()) == 1,
            "chain");
  }
  auto key_bio = memory(settings.key_pem);
  std::unique_ptr<EVP_PKEY, Free> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // The key is loaded after the certificate, so OpenSSL checks that the two match.
  require(key != nullptr && SSL_CTX_use_PrivateKey(context_, key.get()) == 1, "key");

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listener_ >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port; getsockname then reads that port back into
  // port_.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
  require(::listen(listener_, 16) == 0, "listen");
  socklen_t length = sizeof address;
  require(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "name");
  port_ = ntohs(address.sin_port);
  // The thread starts last, after every field that serve reads has been set.
  thread_ = std::thread([this] { serve(); });
}

ScriptedTlsServer::~ScriptedTlsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes the blocked accept, and a script blocked on its connection.
    ::shutdown(listener_, SHUT_RDWR);
    if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
  }
  // The join comes before the listener is closed and the context freed, because serve uses both
  // until it returns.
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::string ScriptedTlsServer::origin() const { return "https://localhost:" + std::to_string(port_); }

std::string ScriptedTlsServer::json_answer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

void ScriptedTlsServer::serve() {
  for (std::size_t count = 1;; ++count) {
    const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Any error other than EINTR ends serving, including the one caused by the destructor's
    // shutdown of the listener.
    if (descriptor < 0) {
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // Checked under the mutex, so a connection accepted after the destructor's shutdowns is
      // closed here rather than served with nothing left to wake it.
      if (stopping_) {
        ::close(descriptor);
        return;
      }
      // Published so the destructor can shut it down and wake a script that is blocked on it.
      current_ = descriptor;
    }
    const timeval limit{read_limit_seconds, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int no_delay = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    SSL* ssl = SSL_new(context_);
    // When the handshake fails, the script is not run for this connection.
    if (ssl != nullptr && SSL_set_fd(ssl, descriptor) == 1 && SSL_accept(ssl) == 1) {
      TlsPeer peer(ssl, descriptor, count);
      script_(peer);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the close, so the destructor never shuts down a descriptor number that has
      // been reused.
      current_ = -1;
    }
    ::close(descriptor);
  }
}

}  // namespace tamzo::gateway::testing
