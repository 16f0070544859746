#pragma once

// One gateway connection, the exchange of one request over it, and the idle
// connections kept for reuse.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "gateway/transport.hpp"

namespace tamzo::gateway::transport {

class Deadline;

using Clock = std::chrono::steady_clock;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// An answer read to its end within its size limit.
struct Answer {
  unsigned status = 0;
  std::string body;
  std::optional<std::uint32_t> retry_after;
  std::string content_type;  // normalised
};

// The end of one exchange: an answer, or the code of the stage that failed.
struct Exchanged {
  std::optional<Answer> answer;
  BridgeError error = errors::gateway_unavailable;
  // The gateway closed or reset the connection while the request was being
  // written or before any byte of the answer came back, so it may never have
  // seen the request. Never set when a time limit or a cancellation ended the
  // exchange.
  bool ended_unanswered = false;

  Exchanged() = default;
  Exchanged(Answer value) : answer(std::move(value)) {}
  Exchanged(BridgeError code) : error(code) {}
};

// A TLS connection to the gateway. It belongs to one exchange at a time and
// is driven from that exchange's coroutine: the caller's strand serialises
// the socket's operations and its deadline, so no strand of its own is needed.
class Connection {
 public:
  // `home` is the execution context the connection belongs to; a pooled
  // connection only serves tasks of that context.
  Connection(boost::asio::any_io_executor executor, boost::asio::execution_context& home,
             boost::asio::ssl::context& tls);
  ~Connection();

  // Connects when needed, sends `request` and reads the answer within the
  // limit of `mode`, all by `until`: the end of the whole call, which a
  // second attempt shares (`timeouts.total` is not read here). Must be
  // awaited from a strand (every task of the run time is on one). Afterwards
  // `reusable()` tells whether the connection may carry another request.
  boost::asio::awaitable<Exchanged> exchange(const Destination& destination, const Request& request, ResponseMode mode,
                                             Timeouts timeouts, Clock::time_point until);

  boost::asio::execution_context& home() const { return *home_; }
  bool reusable() const { return reusable_; }

  // True when the connection is open and nothing the peer sent is waiting
  // anywhere between the socket and the parser: the peer has neither closed
  // it nor sent anything unasked since the last answer.
  bool idle_and_open();
  Clock::time_point idle_since() const { return idle_since_; }
  void mark_idle() { idle_since_ = Clock::now(); }

 private:
  // Resolves, connects and completes the TLS handshake by `until`.
  boost::asio::awaitable<bool> connect(const Destination& destination, Clock::time_point until);

  boost::asio::execution_context* home_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  // After the stream: forgets the socket before the socket goes.
  std::unique_ptr<Deadline> deadline_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
  bool reusable_ = false;
  Clock::time_point idle_since_{};
};

// Idle connections, newest first. Only connections whose exchange ended
// with the whole answer read and a keep-alive agreement are put back.
//
// A connection's socket belongs to its home context's reactor, so it must be
// closed before that context is destroyed: every home of a pooled connection
// knows the pool and drops that home's connections when it shuts down, so the
// pool may outlive the run time it served (and a later context at the same
// address never receives them).
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  static constexpr std::size_t max_idle = 4;
  static constexpr std::chrono::seconds idle_lifetime{30};

  // A live idle connection of `home`, or nothing. Stale ones are dropped.
  std::unique_ptr<Connection> take(const boost::asio::execution_context& home);
  void give_back(std::unique_ptr<Connection> connection);
  // Closes the idle connections of `home`.
  void drop(const boost::asio::execution_context& home);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tamzo::gateway::transport
