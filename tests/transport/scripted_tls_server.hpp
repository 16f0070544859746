#pragma once

// A TLS server on 127.0.0.1 for what the gateway double cannot send: only an
// outdated protocol version, a certificate chain with an intermediate, and
// answers written record by record and segment by segment. Connections are
// served one after another on one thread with blocking OpenSSL calls, each by
// the test's script.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamzo::gateway::testing {

// One accepted connection, as the script sees it.
class TlsPeer {
 public:
  TlsPeer(SSL* ssl, int descriptor, std::size_t connection)
      : ssl_(ssl), descriptor_(descriptor), connection_(connection) {}

  // Accepted connections are numbered from 1.
  std::size_t connection() const { return connection_; }

  // The next request head (through its blank line); nothing once the client
  // closed, or after the server's read limit.
  std::optional<std::string> read_request();

  // Writes `bytes` as one TLS record.
  bool send(std::string_view bytes);

  // While corked, the records sent wait and then leave together in one TCP
  // segment when uncorked (when they fit in one).
  void cork(bool on);

  // Waits until the client's TCP has acknowledged every byte sent, so that
  // it sits in the client's receive queue.
  bool wait_until_acknowledged(std::chrono::milliseconds bound);

 private:
  SSL* ssl_;
  int descriptor_;
  std::size_t connection_;
  std::string pending_;
};

class ScriptedTlsServer {
 public:
  struct Settings {
    std::vector<std::string> chain_pem;  // the served certificate first
    std::string key_pem;
    int max_version = 0;  // 0: the newest the library speaks
  };
  using Script = std::function<void(TlsPeer&)>;

  ScriptedTlsServer(Settings settings, Script script);
  ~ScriptedTlsServer();
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://localhost:<port>".
  std::string origin() const;
  // A complete HTTP/1.1 answer with a JSON body and its length.
  static std::string json_answer(std::string_view body);

 private:
  void serve();

  SSL_CTX* context_ = nullptr;
  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;  // guarded by mutex_
  int current_ = -1;       // guarded by mutex_
  std::thread thread_;
};

}  // namespace tamzo::gateway::testing
