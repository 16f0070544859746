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
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "gateway/error.hpp"
#include "gateway/transport.hpp"

namespace tamzo::gateway::transport {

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
  BridgeError error{"gateway_unavailable"};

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
  Connection(boost::asio::any_io_executor executor, const void* home,
             boost::asio::ssl::context& tls);

  // Connects when needed, sends `request` and reads the answer within the
  // limit of `mode`. Must be awaited from a strand (every task of the run
  // time is on one). Afterwards `reusable()` tells whether the connection
  // may carry another request.
  boost::asio::awaitable<Exchanged> exchange(const Destination& destination,
                                             const Request& request, ResponseMode mode,
                                             Timeouts timeouts);

  const void* home() const { return home_; }
  bool reusable() const { return reusable_; }

  // True when the peer has neither closed the idle connection nor sent
  // anything unasked since the last answer.
  bool idle_and_open();
  Clock::time_point idle_since() const { return idle_since_; }
  void mark_idle() { idle_since_ = Clock::now(); }

 private:
  class Deadline;
  boost::asio::awaitable<bool> connect(const Destination& destination, Deadline& deadline);

  const void* home_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
  bool reusable_ = false;
  Clock::time_point idle_since_{};
};

// Idle connections, newest first. Only connections whose exchange ended
// with the whole answer read and a keep-alive agreement are put back.
class ConnectionPool {
 public:
  static constexpr std::size_t max_idle = 4;
  static constexpr std::chrono::seconds idle_lifetime{30};

  // A live idle connection of `home`, or nothing. Stale ones are dropped.
  std::unique_ptr<Connection> take(const void* home);
  void give_back(std::unique_ptr<Connection> connection);
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tamzo::gateway::transport
