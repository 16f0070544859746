#include "gateway/transport_connection.hpp"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "errors/codes.hpp"
#include "gateway/transport_deadline.hpp"
#include "gateway/transport_headers.hpp"
#include "gateway/transport_tls.hpp"

namespace tamzo::gateway::transport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Largest answer head accepted.
constexpr std::uint32_t header_limit = 65'536;

// Most bytes held unparsed at once: an answer head, a chunk-size line with its
// extensions, or a trailer section, plus one read. Body bytes never stay in
// the buffer (the parser moves them into the body as they arrive, counted
// against the answer's limit), so only framing that never ends reaches this.
constexpr std::size_t buffer_limit = header_limit + 65'536;

// Room for the bytes of one read: what Beast asks the stream for at most,
// several TLS records.
constexpr std::size_t read_room = 65'536;

// Reads of what has already arrived between two awaited reads: 2 MiB in
// full TLS records.
constexpr std::size_t batch_reads = 128;

std::optional<std::string_view> first_value(const http::fields& fields, std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return std::string_view(found->value().data(), found->value().size());
}

// A binary answer's buffer is reserved from the declared length: one
// allocation for an attachment of up to 25 MiB, never regrown or copied. Its
// pages are first touched as the body arrives: 2 MiB pages spare the system
// hundreds of page faults per mebibyte, which on a virtual machine cost more
// than the bytes' decryption. The hint is only that: a refusal changes
// nothing but speed.
void reserve_binary_body(std::string& body, std::uint64_t declared) {
  body.reserve(static_cast<std::size_t>(declared));
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + body.capacity()) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// The ways a peer's close or reset shows, in a write or in a read that got
// nothing. Our own limits close the socket, and a cancellation aborts the
// operation: neither reads as any of these.
bool ended_by_peer(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::ssl::error::stream_truncated || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted || error == asio::error::broken_pipe;
}

}  // namespace

Connection::Connection(asio::any_io_executor executor, asio::execution_context& home, asio::ssl::context& tls)
    : home_(&home),
      stream_(std::move(executor), tls),
      deadline_(std::make_unique<Deadline>(stream_.get_executor(), stream_.next_layer())) {}

Connection::~Connection() = default;

asio::awaitable<bool> Connection::connect(const Destination& destination, Clock::time_point until) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  Addresses addresses = destination.addresses;
  if (addresses.empty()) {
    tcp::resolver resolver(executor);
    // Resolution has no socket to close: it races its own timer.
    asio::steady_timer resolve_limit(executor, until);
    auto resolved = co_await (resolver.async_resolve(destination.host, std::to_string(destination.port), nothrow) ||
                              resolve_limit.async_wait(nothrow));
    if (resolved.index() != 0) co_return false;
    auto [resolve_error, results] = std::get<0>(std::move(resolved));
    if (resolve_error) co_return false;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
  }

  // The addresses are tried in order under the one limit. Each gets an equal
  // share of the time left, so that an address that never answers (a host
  // whose IPv6 is broken, say) leaves time for the next. Success is judged
  // by the connection itself: an open socket that connected.
  auto& socket = stream_.next_layer();
  bool reached = false;
  boost::system::error_code ignored;
  for (std::size_t i = 0; i < addresses.size() && !reached; ++i) {
    const auto now = Clock::now();
    if (now >= until) break;
    const auto share = (until - now) / static_cast<int>(addresses.size() - i);
    boost::system::error_code error;
    socket.open(addresses[i].protocol(), error);
    if (!error) {
      Deadline::Step attempt(*deadline_, executor, now + share);
      std::tie(error) = co_await socket.async_connect(addresses[i], nothrow);
    }
    reached = !error && socket.is_open();
    if (!reached) socket.close(ignored);
  }
  if (!reached) co_return false;
  socket.set_option(tcp::no_delay(true), ignored);
  // Reads that would wait fail at once rather than block: the body loop of
  // `exchange` reads what has arrived before it suspends.
  boost::system::error_code mode_error;
  socket.non_blocking(true, mode_error);
  if (mode_error) co_return false;

  if (!prepare_client_stream(stream_, destination)) co_return false;
  Deadline::Step handshake_limit(*deadline_, executor, until);
  auto [handshake_error] = co_await stream_.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (handshake_error || !socket.is_open()) co_return false;
  connected_ = true;
  co_return true;
}

asio::awaitable<Exchanged> Connection::exchange(const Destination& destination, const Request& request,
                                                ResponseMode mode, Timeouts timeouts,
                                                Clock::time_point total_deadline) {
  reusable_ = false;
  auto next_read_deadline = [&] { return std::min(Clock::now() + timeouts.read, total_deadline); };
  // Only a socket still open can have been ended by the peer: every limit of
  // ours closes it.
  auto ended_unanswered = [&](const boost::system::error_code& error) {
    Exchanged outcome{errors::gateway_unavailable};
    outcome.ended_unanswered = ended_by_peer(error) && stream_.next_layer().is_open();
    return outcome;
  };
  bool reached = connected_;
  try {
    if (!connected_ && !co_await connect(destination, std::min(Clock::now() + timeouts.connect, total_deadline)))
      co_return errors::gateway_unreachable;
    reached = true;

    Deadline::Step deadline(*deadline_, co_await asio::this_coro::executor, total_deadline);
    if (auto [error, n] = co_await http::async_write(stream_, request, nothrow); error)
      co_return ended_unanswered(error);

    buffer_.max_size(buffer_limit);
    // Each read takes at most the buffer's free room. Left to grow, the
    // buffer stays the size an answer head needed, 512 bytes, and a 25 MiB
    // body would take 51,200 reads.
    buffer_.reserve(read_room);
    std::optional<http::response_parser<http::string_body>> parser;
    unsigned status = 0;
    bool first_head = true;
    do {
      // Interim answers (100 Continue and the like) precede the real one.
      parser.emplace();
      parser->header_limit(header_limit);
      parser->body_limit(boost::none);
      deadline.move_to(next_read_deadline());
      auto [error, n] = co_await http::async_read_header(stream_, buffer_, *parser, nothrow);
      if (error) {
        // Once any byte of an answer came, the gateway has seen the request.
        if (first_head && !parser->got_some() && buffer_.size() == 0) co_return ended_unanswered(error);
        co_return errors::gateway_unavailable;
      }
      first_head = false;
      status = parser->get().result_int();
    } while (status >= 100 && status <= 199 && status != 101);

    if (status >= 300 && status <= 399) co_return errors::gateway_redirect_denied;
    const std::size_t limit = body_limit(mode, status);
    const auto declared = parser->content_length();
    if (declared && *declared > limit) co_return errors::response_too_large;
    if (declared && mode == ResponseMode::Binary && status >= 200 && status <= 299)
      reserve_binary_body(parser->get().body(), *declared);

    Answer answer;
    answer.status = status;
    const auto& head = parser->get().base();
    answer.retry_after = retry_after_seconds(first_value(head, "retry-after"));
    answer.content_type = normalise_content_type(first_value(head, "content-type"));

    // The parser counts body bytes against the limit as they arrive, chunked
    // or not, so no more than the limit is ever held.
    parser->body_limit(limit);
    while (!parser->is_done()) {
      // What has already arrived is taken without suspending: an awaited read
      // of a TLS stream yields one record (16 KiB) and costs a trip through
      // the scheduler, often a wake-up of another worker, and a 25 MiB
      // attachment is 1,600 records. The socket is non-blocking, so a read
      // that would wait ends the batch, and the awaited read below waits
      // under the deadline. A batch is short and never passes the total
      // deadline, so a peer that keeps sending still lets the deadline's
      // timer and a cancellation in between batches.
      boost::system::error_code error;
      for (std::size_t reads = 0; reads < batch_reads && !parser->is_done() && Clock::now() < total_deadline; ++reads) {
        http::read_some(stream_, buffer_, *parser, error);
        if (error) break;
      }
      if (error == http::error::body_limit) co_return errors::response_too_large;
      if (error && error != asio::error::would_block) co_return errors::gateway_unavailable;
      if (parser->is_done()) break;
      if (Clock::now() >= total_deadline) co_return errors::gateway_unavailable;

      deadline.move_to(next_read_deadline());
      std::tie(error, std::ignore) = co_await http::async_read_some(stream_, buffer_, *parser, nothrow);
      if (error == http::error::body_limit) co_return errors::response_too_large;
      if (error) co_return errors::gateway_unavailable;
    }
    answer.body = std::move(parser->get().body());
    reusable_ = status >= 200 && parser->keep_alive() && idle_and_open();
    co_return answer;
  } catch (...) {
    // Cancellation surfaces here when the caller stops waiting.
    co_return reached ? errors::gateway_unavailable : errors::gateway_unreachable;
  }
}

bool Connection::idle_and_open() {
  auto& socket = stream_.next_layer();
  if (!socket.is_open() || buffer_.size() != 0) return false;
  // Bytes past the answer may wait decrypted or still encrypted inside the
  // TLS layer (a record that came in the same segment as the answer's last
  // one), where the socket no longer shows them.
  SSL* ssl = stream_.native_handle();
  if (SSL_has_pending(ssl) != 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) != 0) return false;
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

namespace {

// Sits in every execution context that a pooled connection belongs to, and
// closes the pools' connections of that context when it shuts down, while
// the context's reactor still exists.
class PoolWatch final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit PoolWatch(asio::execution_context& context) : service(context) {}

  void watch(const std::shared_ptr<ConnectionPool>& pool) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& known) { return known.expired(); });
    for (const auto& known : pools_)
      if (known.lock() == pool) return;
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ConnectionPool>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& known : pools)
      if (auto pool = known.lock()) pool->drop(context());
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ConnectionPool>> pools_;
};

}  // namespace

std::unique_ptr<Connection> ConnectionPool::take(const asio::execution_context& home) {
  std::vector<std::unique_ptr<Connection>> stale;
  std::unique_ptr<Connection> found;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!idle_.empty()) {
      auto candidate = std::move(idle_.back());
      idle_.pop_back();
      if (&candidate->home() == &home && now - candidate->idle_since() < idle_lifetime && candidate->idle_and_open()) {
        found = std::move(candidate);
        break;
      }
      stale.push_back(std::move(candidate));
    }
  }
  return found;
}

void ConnectionPool::give_back(std::unique_ptr<Connection> connection) {
  asio::use_service<PoolWatch>(connection->home()).watch(shared_from_this());
  connection->mark_idle();
  std::unique_ptr<Connection> evicted;
  std::lock_guard lock(mutex_);
  if (idle_.size() >= max_idle) {
    evicted = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
  idle_.push_back(std::move(connection));
}

void ConnectionPool::drop(const asio::execution_context& home) {
  std::vector<std::unique_ptr<Connection>> dropped;
  std::lock_guard lock(mutex_);
  for (auto& connection : idle_)
    if (&connection->home() == &home) dropped.push_back(std::move(connection));
  std::erase(idle_, nullptr);
}

void ConnectionPool::clear() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

}  // namespace tamzo::gateway::transport
