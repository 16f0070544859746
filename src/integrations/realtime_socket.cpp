#include "integrations/realtime_socket.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>

namespace tamzo::integrations::realtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

using namespace asio::experimental::awaitable_operators;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

constexpr unsigned char pong_opcode = 0x0A;
constexpr std::size_t largest_control_payload = 125;

// The layer under the WebSocket. Until the handshake is done it passes every
// byte; afterwards the only bytes it lets out are pong frames. Any other frame
// that the WebSocket starts to write (the close frame it answers a gateway's
// close with, or sends when the gateway breaks the protocol) drops the
// connection instead, so the gateway never gets a data or close frame.
class PongOnlyStream {
 public:
  using executor_type = gateway::TlsStream::executor_type;
  using next_layer_type = gateway::TlsStream;

  PongOnlyStream(runtime::Executor executor, asio::ssl::context& context) : next_(std::move(executor), context) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  void frames_only() { frames_only_ = true; }
  void drop() {
    error_code ignored;
    next_.next_layer().close(ignored);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          const std::size_t allowed = admitted(buffers);
          if (allowed == 0 && asio::buffer_size(buffers) > 0) {
            drop();
            asio::post(next_.get_executor(),
                       beast::bind_front_handler(std::move(handler), error_code(asio::error::connection_aborted),
                                                 std::size_t{0}));
            return;
          }
          next_.async_write_some(beast::buffers_prefix(allowed, buffers),
                                 [this, handler = std::move(handler)](error_code error, std::size_t written) mutable {
                                   pong_left_ -= std::min(written, pong_left_);
                                   std::move(handler)(error, written);
                                 });
        },
        token, buffers);
  }

 private:
  // How many leading bytes of `buffers` may go out: all of them before the
  // handshake ends; afterwards the rest of the pong frame being written, or a
  // whole pong frame that starts here; 0 when another frame starts here.
  template <class ConstBuffers>
  std::size_t admitted(const ConstBuffers& buffers) {
    const std::size_t size = asio::buffer_size(buffers);
    if (!frames_only_) return size;
    if (pong_left_ == 0) {
      std::array<unsigned char, 2> head{};
      if (asio::buffer_copy(asio::buffer(head), buffers) < head.size()) return 0;
      const std::size_t payload = head[1] & 0x7F;
      if ((head[0] & 0x0F) != pong_opcode || payload > largest_control_payload) return 0;
      const std::size_t mask = (head[1] & 0x80) != 0 ? 4 : 0;
      pong_left_ = head.size() + mask + payload;
    }
    return std::min(size, pong_left_);
  }

  next_layer_type next_;
  bool frames_only_ = false;
  std::size_t pong_left_ = 0;
};

// Ending the WebSocket never runs a TLS or WebSocket closing handshake: the
// TCP connection is simply closed.
template <class Handler>
void async_teardown(beast::role_type, PongOnlyStream& stream, Handler&& handler) {
  stream.drop();
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

}  // namespace

struct GatewaySocket::Connection {
  Connection(runtime::Executor strand, const gateway::Socket& endpoint,
             std::chrono::steady_clock::time_point connect_until_)
      : connector(endpoint.connector),
        connect_until(connect_until_),
        resolver(strand),
        ws(strand, connector.context()),
        arrived(strand),
        taken(strand),
        silence(strand) {}

  // Ends every pending step: resolution, connection, reads, the reader's
  // hand-over and the silence watch. Idempotent.
  void drop() {
    dropped = true;
    resolver.cancel();
    ws.next_layer().drop();
    arrived.cancel();
    taken.cancel();
    silence.cancel();
  }

  // The reader may run ahead of the loop by this much, so that a burst is
  // read in one go and drained by the loop without a wait per frame; beyond
  // it a slow loop holds back the gateway instead of filling memory. A frame
  // is always taken when nothing is queued, whatever its size.
  bool full() const { return queued.size() >= max_queued_frames || queued_bytes >= max_queued_bytes; }

  void queue(Frame frame) {
    queued_bytes += frame.text.size();
    queued.push_back(std::move(frame));
    arrived.cancel();
  }

  std::optional<Frame> take() {
    if (queued.empty()) return std::nullopt;
    Frame frame = std::move(queued.front());
    queued.pop_front();
    queued_bytes -= frame.text.size();
    taken.cancel();
    return frame;
  }

  gateway::TlsConnector connector;  // keeps the TLS context alive for `ws`
  std::chrono::steady_clock::time_point connect_until;
  tcp::resolver resolver;
  websocket::stream<PongOnlyStream> ws;
  // Frames read and not yet taken, oldest first. Reader and loop share the
  // strand, so no lock: each wakes the other by cancelling the timer it
  // waits on (`arrived` for the loop, `taken` for the reader), and looks at
  // the queue before waiting.
  std::deque<Frame> queued;
  std::size_t queued_bytes = 0;
  asio::steady_timer arrived;
  asio::steady_timer taken;
  // When the last frame of any kind came in (or the reader went back to
  // reading after waiting for room in the queue), and the one timer that
  // ends the connection once nothing has come for the silence limit: it is
  // pushed forward by looking at this when it fires, not re-armed per frame.
  std::chrono::steady_clock::time_point last_frame{};
  asio::steady_timer silence;
  // The reader waits for room in the queue.
  bool waiting_for_room = false;
  bool dropped = false;
};

namespace {

using Connection = GatewaySocket::Connection;

asio::awaitable<Frame::Kind> open(Connection& c, const std::string& host_header, const std::string& target,
                                  const std::string& authorization) {
  const gateway::Destination& destination = c.connector.destination();
  gateway::Addresses addresses = destination.addresses;
  if (addresses.empty()) {
    auto [resolve_error, results] =
        co_await c.resolver.async_resolve(destination.host, std::to_string(destination.port), nothrow);
    if (resolve_error || c.dropped) co_return Frame::Kind::refused;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
  }

  // Each address in turn, under the one connection limit. Each gets an equal
  // share of the time left, so that an address that never answers (a host
  // whose IPv6 is broken, say) leaves time for the next.
  auto& socket = beast::get_lowest_layer(c.ws);
  bool connected = false;
  for (std::size_t i = 0; i < addresses.size() && !connected; ++i) {
    // A closed socket would be opened again by the next connect.
    if (c.dropped) co_return Frame::Kind::refused;
    const auto now = std::chrono::steady_clock::now();
    if (now >= c.connect_until) break;
    error_code ignored;
    socket.close(ignored);
    asio::steady_timer share(socket.get_executor(),
                             now + (c.connect_until - now) / static_cast<int>(addresses.size() - i));
    auto attempt = co_await (socket.async_connect(addresses[i], nothrow) || share.async_wait(nothrow));
    connected = attempt.index() == 0 && !std::get<0>(std::get<0>(attempt)) && socket.is_open();
  }
  if (!connected || c.dropped) co_return Frame::Kind::refused;

  auto& tls = c.ws.next_layer().next_layer();
  if (!c.connector.prepare(tls)) co_return Frame::Kind::refused;
  auto [tls_error] = co_await tls.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (tls_error || c.dropped) co_return Frame::Kind::refused;

  c.ws.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
    request.erase(beast::http::field::user_agent);
    request.set(beast::http::field::authorization, authorization);
  }));
  c.ws.read_message_max(max_message_bytes);
  c.ws.write_buffer_bytes(write_buffer_bytes);
  websocket::response_type response;
  auto [handshake_error] = co_await c.ws.async_handshake(response, host_header, target, nothrow);
  if (handshake_error || c.dropped) {
    co_return response.result_int() == 401 ? Frame::Kind::unauthorized : Frame::Kind::refused;
  }
  c.ws.next_layer().frames_only();
  // Pings are answered by the WebSocket inside the read that meets them; the
  // loop only learns that something arrived. When frames are already queued
  // the notice is dropped: the loop has something to read anyway.
  c.ws.control_callback([&c](websocket::frame_type kind, beast::string_view) {
    Frame notice;
    notice.kind = kind == websocket::frame_type::ping   ? Frame::Kind::ping
                  : kind == websocket::frame_type::pong ? Frame::Kind::pong
                                                        : Frame::Kind::close;
    c.last_frame = std::chrono::steady_clock::now();
    if (c.queued.empty()) c.queue(std::move(notice));
  });
  co_return Frame::Kind::opened;
}

asio::awaitable<bool> hand_over(Connection& c, Frame frame) {
  bool waited = false;
  while (c.full() && !c.dropped) {
    c.waiting_for_room = true;
    c.taken.expires_at(std::chrono::steady_clock::time_point::max());
    co_await c.taken.async_wait(nothrow);
    c.waiting_for_room = false;
    waited = true;
  }
  if (c.dropped) co_return false;
  c.queue(std::move(frame));
  // While the reader waited for the loop nothing was read: that time is not
  // the gateway's silence.
  if (waited) c.last_frame = std::chrono::steady_clock::now();
  co_return true;
}

// Ends the connection once no frame has come in for `limit`. Frames move
// `last_frame` forward; the timer looks at it only when it fires.
asio::awaitable<void> watch_silence(std::shared_ptr<Connection> c, std::chrono::steady_clock::duration limit) {
  for (;;) {
    // The reader may have ended before this watch first ran: it must not
    // keep the connection alive for a whole limit.
    if (c->dropped) co_return;
    c->silence.expires_at(c->last_frame + limit);
    co_await c->silence.async_wait(nothrow);
    if (c->dropped) co_return;
    // The loop holds the reader back: the gateway is not being read at all.
    if (c->waiting_for_room) {
      c->last_frame = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() >= c->last_frame + limit) {
      // The reader's read fails and it hands over the loss after whatever
      // was queued before.
      c->ws.next_layer().drop();
      co_return;
    }
  }
}

// The connection's one reader: opens the connection, reports how that went,
// then reads every frame and hands it over, until the connection ends or the
// owner drops it.
asio::awaitable<void> run(std::shared_ptr<Connection> c, std::string host_header, std::string target,
                          std::string authorization) {
  const Frame::Kind opened = co_await open(*c, host_header, target, authorization);
  c->last_frame = std::chrono::steady_clock::now();
  Frame outcome{opened, {}};
  if (!co_await hand_over(*c, std::move(outcome)) || c->dropped || opened != Frame::Kind::opened) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    auto [error, size] = co_await c->ws.async_read(buffer, nothrow);
    c->last_frame = std::chrono::steady_clock::now();
    if (error) {
      Frame lost{Frame::Kind::lost, {}};
      co_await hand_over(*c, std::move(lost));
      co_return;
    }
    Frame frame;
    frame.kind = c->ws.got_text() ? Frame::Kind::text : Frame::Kind::binary;
    if (frame.kind == Frame::Kind::text) frame.text = beast::buffers_to_string(buffer.data());
    buffer.clear();
    // A large message does not keep its buffer for the life of the connection.
    if (buffer.capacity() > write_buffer_bytes) buffer.shrink_to_fit();
    if (!co_await hand_over(*c, std::move(frame))) co_return;
  }
}

}  // namespace

GatewaySocket::GatewaySocket(runtime::Executor strand, const gateway::Socket& endpoint,
                             std::chrono::steady_clock::time_point connect_until, std::string host_header,
                             std::string target, std::string authorization)
    : connection_(std::make_shared<Connection>(strand, endpoint, connect_until)) {
  asio::co_spawn(strand, run(connection_, std::move(host_header), std::move(target), std::move(authorization)),
                 asio::detached);
}

GatewaySocket::~GatewaySocket() { connection_->drop(); }

runtime::Task<Frame> GatewaySocket::next() {
  std::shared_ptr<Connection> c = connection_;
  for (;;) {
    if (auto frame = c->take()) co_return std::move(*frame);
    if (c->dropped) co_return Frame{Frame::Kind::lost, {}};
    c->arrived.expires_at(std::chrono::steady_clock::time_point::max());
    co_await c->arrived.async_wait(nothrow);
    // A cancelled wait is the caller's, not the end of the connection; the
    // queue keeps whatever arrived meanwhile for the next call.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

std::optional<Frame> GatewaySocket::try_next() { return connection_->take(); }

void GatewaySocket::end_after_silence(std::chrono::steady_clock::duration limit) {
  asio::co_spawn(connection_->silence.get_executor(), watch_silence(connection_, limit), asio::detached);
}

}  // namespace tamzo::integrations::realtime
