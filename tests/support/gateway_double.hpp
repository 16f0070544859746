#pragma once

// A scriptable HTTPS gateway on 127.0.0.1 for tests: one server with a route
// table (method + path -> handler), certificates made at start, and a log of
// every request it read. Handlers describe the answer as a Reply script:
// status, headers, body, framing, pacing, holds and abrupt closes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "test_pki.hpp"

namespace tamzo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;                // as sent, path and query
  std::string path;                  // target before "?"
  std::optional<std::string> query;  // raw text after "?"
  Headers headers;                   // names exactly as sent, in order
  std::string body;
  std::uint64_t connection = 0;  // accepted connections are numbered from 1
  std::string server_name;       // SNI of the connection ("" when none)
  std::string alpn_offered;      // protocols the client offered, joined by ","
  // Values of the ":name" pieces of the pattern route that answered, raw.
  std::map<std::string, std::string> params;

  // First value of a header, names compared regardless of case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// Holds every answer that waits on it until release(); a released gate lets
// later answers through at once.
class Gate {
 public:
  Gate();
  ~Gate();
  void release();
  struct State;
  std::shared_ptr<State> state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct Reply {
  enum class Framing { length, chunked, until_close };
  enum class Abort { none, before_head, after_head, after_body_bytes };

  unsigned status = 200;
  Headers headers;
  std::string body;
  // Bytes sent in place of `body` when set: a large asset served many times
  // is shared by its answers rather than copied into each.
  std::shared_ptr<const std::string> shared_body;
  Framing framing = Framing::length;
  // Content-length to announce instead of the body's size (framing length).
  std::optional<std::uint64_t> declared_length;
  // Body bytes per write (and per chunk); 0 writes the body at once.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};       // between two pieces
  std::chrono::milliseconds head_delay{0};  // before the head
  bool never_answer = false;                // keep the connection open, send nothing
  std::shared_ptr<Gate> gate;               // wait for release before the head
  Abort abort = Abort::none;                // close the TCP connection without TLS close
  std::size_t abort_after = 0;              // body bytes written before Abort::after_body_bytes
  bool close = false;                       // "connection: close" and close after the answer

  static Reply json(unsigned status, std::string body);
  static Reply text(unsigned status, std::string content_type, std::string body);
  static Reply shared(unsigned status, std::string content_type, std::shared_ptr<const std::string> body);

  const std::string& content() const { return shared_body ? *shared_body : body; }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// The decision on a WebSocket upgrade: the account the socket belongs to, or
// the HTTP answer to send instead of upgrading (401, a held answer, ...).
using SocketAuthorizer = std::function<std::variant<std::string, Reply>(const RecordedRequest&)>;

// Something the double sends on an open WebSocket.
struct Push {
  enum class Kind {
    text,    // a text frame carrying `payload`
    binary,  // a binary frame carrying `payload`
    ping,    // a ping carrying `payload`
    raw,     // `payload` written as it is after the handshake (hand-made frames)
    drop,    // the TCP connection closed, no close frame
  };
  Kind kind = Kind::text;
  std::string payload;
  // Called on the double's thread right before the frame is written (a
  // benchmark's clock); nothing when empty.
  std::function<void()> on_write;

  // A close frame with status 1000, as raw bytes.
  static Push close();
};

// A frame that a client sent on a WebSocket of the double.
struct SocketFrame {
  enum class Kind { text, binary, ping, pong, close };
  std::uint64_t connection = 0;
  Kind kind = Kind::text;
  std::string payload;
  // Called on the double's thread right before the frame is written (a
  // benchmark's clock); nothing when empty.
  std::function<void()> on_write;
};

class GatewayDouble {
 public:
  enum class Start { now, later };
  // Listens on 127.0.0.1:`port` (0: an ephemeral port). With Start::later no
  // thread of its own runs, and nothing is served, until start(): a program
  // can then still change its environment (setenv is unsafe once other
  // threads may read it) with the double's port and files known.
  explicit GatewayDouble(std::uint16_t port = 0, Start start = Start::now);
  // Starts the serving threads of a double made with Start::later; once only.
  void start();
  ~GatewayDouble();
  GatewayDouble(const GatewayDouble&) = delete;
  GatewayDouble& operator=(const GatewayDouble&) = delete;

  // Adds or replaces the handler of (method, path). A path piece ":name"
  // matches any one non-empty segment, handed to the handler in `params`;
  // an exact path wins over a pattern, and among patterns the one with more
  // literal pieces wins. Unknown routes answer 404 {"error": "not_found"}.
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, Reply reply);

  std::uint16_t port() const;
  // "https://localhost:<port>" (names match the leaf certificate).
  std::string origin() const;

  const TestPki& pki() const;
  // PEM files of the CA that signs the served leaf and of the unrelated CA.
  std::filesystem::path ca_file() const;
  std::filesystem::path other_ca_file() const;
  // A private temporary folder removed with the double.
  const std::filesystem::path& directory() const;

  // Upgrades a GET of `path` to a WebSocket when `authorize` names an
  // account; the upgrade request is logged like any other request.
  void websocket(std::string path, SocketAuthorizer authorize);
  // Queues `push` on every open WebSocket of `account` (of every account);
  // answers how many sockets it was queued on. Pushes reach a socket in the
  // order they were made.
  std::size_t push(std::string_view account, Push push);
  std::size_t push_to_all(Push push);
  std::size_t push_text(std::string_view account, std::string text);
  std::size_t push_text_to_all(std::string text);
  // WebSockets open now, and accepted so far.
  std::size_t open_sockets() const;
  std::uint64_t sockets_accepted() const;
  // Waits (bounded) until exactly `count` WebSockets are open.
  bool wait_for_open_sockets(std::size_t count, std::chrono::milliseconds bound) const;
  // Every frame the clients sent on WebSockets, in arrival order.
  std::vector<SocketFrame> socket_log() const;

  // How a kept connection ends when the double's idle time-out runs out.
  enum class IdleEnd {
    close,  // a TCP close (FIN), without the TLS close
    reset,  // a TCP reset
  };
  // The next `count` requests that arrive on a kept connection (one that has
  // carried an answer) meet its end, as from a server whose idle time-out
  // runs out at that very instant: the double ends the connection when the
  // request's first bytes come in (or `after` that), never reading them, so
  // no such request is logged. Applies to connections whose latest answer
  // goes out after this call.
  void end_kept_connections(IdleEnd how, std::size_t count,
                            std::chrono::milliseconds after = std::chrono::milliseconds{0});
  // Connections ended that way so far.
  std::size_t kept_connections_ended() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits (bounded) until at least `count` requests were read.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const;
  // Connections accepted so far, and whether one has been closed since.
  std::uint64_t connections_accepted() const;
  bool wait_for_connection_closed(std::uint64_t connection, std::chrono::milliseconds bound) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamzo::testing
