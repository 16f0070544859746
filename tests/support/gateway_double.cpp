#include "gateway_double.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "codec/ascii.hpp"

namespace tamzo::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using namespace asio::experimental::awaitable_operators;

// With this token, awaited operations return their error as the first tuple element instead of
// throwing, so each coroutine checks the error and ends its connection itself.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// HTTP field names are compared case-insensitively, in ASCII only.
bool same_name(std::string_view a, std::string_view b) { return codec::equals_ignoring_ascii_case(a, b); }

// Filled by the ALPN callback during the handshake and read by `serve` once the handshake is done.
struct ConnectionInfo {
  std::string alpn_offered;
};

// Asio's SSL stream owns the app-data slot of its SSL object (its destructor
// deletes whatever sits there as its verify callback), so the connection's
// record travels in an ex-data slot of our own. No free function: the record
// lives in the serving frame, not in the SSL object.
int connection_info_index() {
  // Allocated once, on the first call, and shared by every connection; the initialisation of a
  // function-local static is thread-safe.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// `in` is the client's protocol list in wire form, where each name follows a one-byte length. For
// example "\x02h2\x08http/1.1" is recorded as "h2,http/1.1". Only http/1.1 is ever chosen. When
// the client did not offer it, NOACK leaves ALPN unacknowledged and the handshake goes on.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void*) {
  std::string offered;
  for (unsigned i = 0; i < in_length;) {
    unsigned length = in[i];
    // A length that runs past the end of the list stops the parse; the rest of the list is not
    // recorded.
    if (i + 1 + length > in_length) break;
    if (!offered.empty()) offered += ',';
    offered.append(reinterpret_cast<const char*>(in) + i + 1, length);
    i += 1 + length;
  }
  // The slot is null outside the span in which `serve` has attached its record, so the list is
  // then not recorded.
  if (auto* info = static_cast<ConnectionInfo*>(SSL_get_ex_data(ssl, connection_info_index())))
    info->alpn_offered = offered;
  // In wire form: one length byte, then the name. `sizeof - 1` drops the literal's terminating
  // NUL.
  static const unsigned char http11[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  // Returns NEGOTIATED only when the two lists share a protocol; `chosen` then points into one of
  // them.
  if (SSL_select_next_proto(&chosen, out_length, http11, sizeof http11 - 1, in, in_length) == OPENSSL_NPN_NEGOTIATED) {
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

// Truncates any existing file; a failed open or write shows up in the stream state checked after
// the write.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("gateway double: cannot write " + path.string());
}

// Completes when the peer sends anything (true) or goes away (false). The
// reactor can report the socket readable when nothing is there (a readiness
// event left over from bytes an earlier read already took): such a wake-up is
// checked with a peek and the wait starts again.
asio::awaitable<bool> peer_readable(Stream& stream) {
  // The TCP socket is peeked rather than the TLS stream, so any TLS record counts as the peer
  // sending something, alerts included.
  auto& socket = beast::get_lowest_layer(stream).socket();
  for (;;) {
    auto [error] = co_await socket.async_wait(tcp::socket::wait_read, nothrow);
    if (error) co_return false;
    char byte;
    // MSG_PEEK leaves the byte for the read that follows. MSG_DONTWAIT keeps a stale readiness
    // from blocking the thread. A result of 0 is an orderly shutdown by the peer.
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) co_return true;
    // EAGAIN, EWOULDBLOCK and EINTR mark the spurious wake-up described above, so the loop waits
    // again.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return false;
  }
}

// False when the peer went away first.
asio::awaitable<bool> pause(Stream& stream, std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  // With `||`, the first operation to finish wins and the other is cancelled. Index 0 of the
  // result is the timer.
  auto first = co_await (timer.async_wait(nothrow) || peer_readable(stream));
  co_return first.index() == 0;
}

// Closes the TCP socket with no TLS close notification, so the client sees the stream cut off.
void abort_connection(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
}

// Splits on '/' and drops empty pieces: "/chats/:id/" gives ["chats", ":id"]. The `<=` lets the
// piece after the last slash be taken.
std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) pieces.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

// Any segment that starts with ':' makes the route a pattern route.
bool is_pattern(std::string_view path) { return path.find("/:") != std::string_view::npos; }

// `literals` counts the pieces that are not placeholders; `answer_for` prefers the pattern with
// the most of them.
struct PatternRoute {
  std::string method;
  std::string path;
  std::vector<std::string> pieces;
  std::size_t literals = 0;
  Handler handler;
};

// The values of the placeholders when `path` fits the route, else nothing.
// A trailing "/" or an empty segment never matches a placeholder.
std::optional<std::map<std::string, std::string>> match(const PatternRoute& route, std::string_view path) {
  // These checks are needed because `path_pieces` drops empty pieces. Without them
  // "/chats//messages" would split into two pieces and could match "/chats/:id".
  if (path.empty() || path.back() == '/' || path.find("//") != std::string_view::npos) return std::nullopt;
  auto pieces = path_pieces(path);
  if (pieces.size() != route.pieces.size()) return std::nullopt;
  std::map<std::string, std::string> params;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& expected = route.pieces[i];
    // The placeholder ":id" binds "id" to this segment. When the same name appears twice, the
    // later segment wins.
    if (expected.front() == ':')
      params[expected.substr(1)] = pieces[i];
    else if (expected != pieces[i])
      return std::nullopt;
  }
  return params;
}

// Codes that Beast does not know, such as 599, get the phrase "Status", so the status line always
// has one.
std::string reason(unsigned status) {
  auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() || text == "<unknown-status>" ? std::string("Status") : std::string(text);
}

// Largest message the double reads from a client.
constexpr std::size_t socket_read_limit = std::size_t{1} << 26;

// One open WebSocket. Its queue and wake-up timer belong to its strand.
struct OpenSocket {
  // The id that `serve` gave the connection; it ties the socket to its logged requests and frames.
  std::uint64_t connection = 0;
  std::string account;
  asio::any_io_executor strand;
  // Touched only on the strand: `queue_push` posts new entries onto it, and `write_pushes` takes
  // them off.
  std::deque<Push> queue;
  // Points at the timer in `serve_socket`'s frame, which clears it on the strand before that timer
  // goes away; cancelling the timer wakes the writer.
  asio::steady_timer* wake = nullptr;
};

}  // namespace

Push Push::close() {
  // FIN + close, 2 bytes of payload (status 1000), unmasked: the server side.
  return Push{Kind::raw, std::string("\x88\x02\x03\xe8", 4)};
}

// Shared by the `Gate` and by any `wait_gate` coroutines through a shared pointer, so it outlives
// whichever of them ends first.
struct Gate::State {
  std::mutex mutex;
  bool released = false;
  std::vector<std::function<void()>> wakers;
};

Gate::Gate() : state_(std::make_shared<State>()) {}
// A gate that is destroyed releases its waiters, so no connection stays blocked on it.
Gate::~Gate() { release(); }

// The wakers are swapped out under the lock and run after it is released, so no waker runs while
// holding the mutex. A later `wait_gate` sees `released` and returns at once. A second call finds
// no wakers left.
void Gate::release() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    wakers.swap(state_->wakers);
  }
  for (auto& wake : wakers) wake();
}

// Returns the first header whose name matches; `header_count` shows whether there are repeats.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& entry : headers)
    if (same_name(entry.first, name)) ++count;
  return count;
}

// Only the content type is set; every other field keeps its default.
Reply Reply::json(unsigned status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"content-type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(unsigned status, std::string content_type, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"content-type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

// Holds the body through a shared pointer, so many replies can point at one large string.
Reply Reply::shared(unsigned status, std::string content_type, std::shared_ptr<const std::string> body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"content-type", std::move(content_type)}};
  reply.shared_body = std::move(body);
  return reply;
}

struct GatewayDouble::Impl {
  // Each double generates its own CA, a second CA and a leaf certificate.
  TestPki pki = TestPki::generate();
  std::filesystem::path directory;
  // The concurrency hint of 2 matches the two threads that `start` runs.
  asio::io_context io{2};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;

  // Guards every field below. `changed` is notified after each change that a waiting method
  // checks.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Exact routes, keyed by (method, path); these are looked up before any pattern.
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<PatternRoute> patterns;
  // Every request and every upgrade to a WebSocket path, in arrival order, with the placeholder
  // values of its matched pattern.
  std::vector<RecordedRequest> log;
  // Counts accepted connections and also serves as their id, so ids start at 1.
  std::uint64_t accepted = 0;
  // Ids of connections whose `serve` has finished.
  std::set<std::uint64_t> closed;
  std::map<std::string, SocketAuthorizer> socket_routes;
  std::vector<std::shared_ptr<OpenSocket>> sockets;
  std::vector<SocketFrame> socket_frames;
  // Counts every socket ever opened, whereas `sockets` holds only those still open.
  std::uint64_t sockets_opened = 0;
  GatewayDouble::IdleEnd idle_end = GatewayDouble::IdleEnd::close;
  std::chrono::milliseconds idle_end_after{0};
  // Set by `end_kept_connections`. Each kept connection that gets ended moves one from
  // `idle_ends_left` to `idle_ended`.
  std::size_t idle_ends_left = 0;
  std::size_t idle_ended = 0;

  // `accept_loop` is spawned here but runs only once `start` has run `io`, so connections made
  // before then wait in the listen backlog.
  explicit Impl(std::uint16_t port, bool start_now) {
    // `mkdtemp` replaces the X's in place, so `pattern` then holds the created directory's name.
    char pattern[] = "/tmp/tamzo-gateway-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("gateway double: mkdtemp");
    directory = pattern;
    write_file(directory / "ca.pem", pki.ca.certificate_pem);
    write_file(directory / "other-ca.pem", pki.other_ca.certificate_pem);

    tls.use_certificate_chain(asio::buffer(pki.leaf.certificate_pem));
    tls.use_private_key(asio::buffer(pki.leaf.key_pem), ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls.native_handle(), select_alpn, nullptr);

    // With port 0 the system picks a free port; `port()` reads it back from the acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    asio::co_spawn(io, accept_loop(), asio::detached);
    if (start_now) start();
  }

  // Handlers can run on either thread; each connection's strand keeps its own work serialised.
  void start() {
    if (!threads.empty()) throw std::logic_error("gateway double: started twice");
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([this] {
        // Named so that a benchmark can tell the double's CPU from the app's.
        pthread_setname_np(pthread_self(), "gateway-double");
        io.run();
      });
    }
  }

  // `stop` makes `run` return on both threads. The threads are joined before the temporary
  // directory with the CA files is removed.
  ~Impl() {
    asio::post(io, [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
    io.stop();
    for (auto& thread : threads) thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each socket gets its own strand, so its coroutine and timers never run on both threads at
      // once.
      auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), nothrow);
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Any other accept error skips that connection and keeps accepting.
      if (error) continue;
      std::uint64_t id;
      {
        std::lock_guard lock(mutex);
        id = ++accepted;
      }
      auto executor = socket.get_executor();
      asio::co_spawn(executor, serve(std::move(socket), id), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, std::uint64_t id) {
    socket.set_option(tcp::no_delay(true));
    ConnectionInfo info;
    Stream stream(std::move(socket), tls);
    // `info` lives in this frame. It is attached so the ALPN callback can fill it during the
    // handshake, and it is detached before the frame ends.
    SSL_set_ex_data(stream.native_handle(), connection_info_index(), &info);
    // A failed handshake goes straight to the cleanup, so the connection is still recorded as
    // closed.
    auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::server, nothrow);
    if (!handshake_error) {
      // Null when the client sent no server name; it is then recorded as "".
      const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      // Outlives each request, so bytes read past the end of one request start the next.
      beast::flat_buffer buffer;
      // `kept` is false only on the first pass, so idle ending applies only to later requests on a
      // kept connection.
      for (bool kept = false;; kept = true) {
        if (kept && co_await ended_when_idle(stream, buffer)) break;
        http::request_parser<http::string_body> parser;
        // Bodies up to 256 MiB are accepted; a larger one fails the read and ends the connection.
        parser.body_limit(std::uint64_t{1} << 28);
        auto [read_error, ignored_size] = co_await http::async_read(stream, buffer, parser, nothrow);
        if (read_error) break;
        auto& request = parser.get();
        RecordedRequest record;
        record.method = std::string(request.method_string());
        record.target = std::string(request.target());
        // When there is no '?', `substr(0, npos)` keeps the whole target as the path.
        auto question = record.target.find('?');
        record.path = record.target.substr(0, question);
        if (question != std::string::npos) record.query = record.target.substr(question + 1);
        for (const auto& field : request)
          record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        record.body = request.body();
        record.connection = id;
        record.server_name = sni != nullptr ? sni : "";
        record.alpn_offered = info.alpn_offered;
        // An upgrade on a path with no socket route gets nothing from `decide_upgrade` and falls
        // through to ordinary routing.
        if (websocket::is_upgrade(request)) {
          if (auto decision = decide_upgrade(record)) {
            if (auto* account = std::get_if<std::string>(&*decision)) {
              // An account name opens the WebSocket. That takes over the connection, so the loop
              // ends once the socket does.
              co_await serve_socket(stream, parser.release(), id, *account);
              break;
            }
            // A `Reply` refuses the upgrade; the connection can then carry further requests.
            if (!co_await send(stream, std::get<Reply>(*decision), request.keep_alive())) break;
            continue;
          }
        }
        // The record is passed by reference so that `answer_for` can fill in its placeholder
        // values before it is logged.
        Reply reply = answer_for(record);
        if (!co_await send(stream, reply, request.keep_alive())) break;
      }
    }
    SSL_set_ex_data(stream.native_handle(), connection_info_index(), nullptr);
    boost::system::error_code ignored;
    // `closed` is updated and notified only after the socket is closed, so
    // `wait_for_connection_closed` returns after the close.
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).socket().close(ignored);
    {
      std::lock_guard lock(mutex);
      closed.insert(id);
    }
    changed.notify_all();
  }

  // Ends a kept connection on the first bytes of its next request when the
  // test asked for that; false, with nothing done, otherwise.
  asio::awaitable<bool> ended_when_idle(Stream& stream, const beast::flat_buffer& buffer) {
    {
      std::lock_guard lock(mutex);
      // Checked before any waiting, so connections do nothing extra when no end was asked for.
      if (idle_ends_left == 0) co_return false;
    }
    // Bytes already taken in belong to a request that came before the close.
    if (buffer.size() > 0 || SSL_pending(stream.native_handle()) > 0) co_return false;
    // A client that leaves instead is left to the read that follows.
    if (!co_await peer_readable(stream)) co_return false;
    GatewayDouble::IdleEnd how;
    std::chrono::milliseconds after;
    {
      std::lock_guard lock(mutex);
      // Checked again, because another connection may have taken the last end while this one
      // waited.
      if (idle_ends_left == 0) co_return false;
      --idle_ends_left;
      ++idle_ended;
      how = idle_end;
      after = idle_end_after;
    }
    if (after.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, after);
      co_await timer.async_wait(nothrow);
    }
    auto& socket = beast::get_lowest_layer(stream).socket();
    boost::system::error_code ignored;
    if (how == GatewayDouble::IdleEnd::reset) {
      // Lingering with a zero timeout makes the close send a reset instead of a FIN.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return true;
    }
    // Sends a FIN while still reading; the loop below drains what the client sends.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Closing with the request unread would send a reset, which the client
    // might meet before the close. Its bytes are read raw and dropped until
    // the client closes its end.
    std::array<char, 4096> dropped;
    for (;;) {
      auto [error, n] = co_await socket.async_read_some(asio::buffer(dropped), nothrow);
      if (error) break;
    }
    co_return true;
  }

  // An exact route wins first. Otherwise the matching pattern with the most literals wins, and on
  // a tie the one registered first stays, because `>=` skips the rest. For "/chats/7/messages",
  // "/chats/:id/messages" (2 literals) beats "/:kind/:id/messages" (1). The handler is copied and
  // called outside the lock, so it may call the double's methods, which take the same
  // non-recursive mutex.
  Reply answer_for(RecordedRequest& record) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto found = routes.find({record.method, record.path});
      if (found != routes.end()) {
        handler = found->second;
      } else {
        const PatternRoute* best = nullptr;
        for (const auto& pattern : patterns) {
          if (pattern.method != record.method || (best && best->literals >= pattern.literals)) continue;
          if (auto params = match(pattern, record.path)) {
            best = &pattern;
            record.params = std::move(*params);
          }
        }
        if (best) handler = best->handler;
      }
      log.push_back(record);
    }
    changed.notify_all();
    // The request is logged even when no route matches.
    if (!handler) return Reply::json(404, R"({"error":"not_found"})");
    try {
      return handler(record);
    } catch (...) {
      // A handler that throws turns into a 500 instead of ending the connection coroutine.
      return Reply::json(500, R"({"error":"double_handler_failed"})");
    }
  }

  // The decision on an upgrade of a WebSocket path, logged like a request;
  // nothing for other paths.
  std::optional<std::variant<std::string, Reply>> decide_upgrade(const RecordedRequest& record) {
    SocketAuthorizer authorize;
    {
      std::lock_guard lock(mutex);
      auto found = socket_routes.find(record.path);
      if (found == socket_routes.end()) return std::nullopt;
      authorize = found->second;
      log.push_back(record);
    }
    changed.notify_all();
    try {
      return authorize(record);
    } catch (...) {
      return Reply::json(500, R"({"error":"double_handler_failed"})");
    }
  }

  // Targets are chosen under the mutex, but their queues are filled on each socket's strand. The
  // count returned is the number of sockets chosen at that moment, so a socket that closes before
  // the post runs is still counted. The shared pointer keeps the `OpenSocket` alive for the posted
  // handler, and the null check skips the wake-up once the socket has ended.
  std::size_t queue_push(const std::function<bool(const OpenSocket&)>& wanted, Push push) {
    std::vector<std::shared_ptr<OpenSocket>> targets;
    {
      std::lock_guard lock(mutex);
      for (const auto& socket : sockets)
        if (wanted(*socket)) targets.push_back(socket);
    }
    for (const auto& socket : targets) {
      asio::post(socket->strand, [socket, push] {
        socket->queue.push_back(push);
        if (socket->wake) socket->wake->cancel();
      });
    }
    return targets.size();
  }

  void record_frame(std::uint64_t connection, SocketFrame::Kind kind, std::string payload) {
    {
      std::lock_guard lock(mutex);
      socket_frames.push_back(SocketFrame{connection, kind, std::move(payload)});
    }
    changed.notify_all();
  }

  asio::awaitable<void> serve_socket(Stream& stream, http::request<http::string_body> request, std::uint64_t id,
                                     std::string account) {
    // Runs over the existing TLS stream by reference, so raw pushes and aborts reach the same
    // connection.
    websocket::stream<Stream&> ws(stream);
    ws.read_message_max(socket_read_limit);
    // Each push goes out as a single frame.
    ws.auto_fragment(false);
    // The socket counts as open before the upgrade answer goes out: a client
    // that has read that answer finds it counted, and pushes queued from then
    // on are written once the handshake is done.
    auto socket = std::make_shared<OpenSocket>();
    socket->connection = id;
    socket->account = std::move(account);
    socket->strand = co_await asio::this_coro::executor;
    // Never expires on its own; only a cancel wakes it.
    asio::steady_timer wake(socket->strand, asio::steady_timer::time_point::max());
    socket->wake = &wake;
    {
      std::lock_guard lock(mutex);
      sockets.push_back(socket);
      ++sockets_opened;
    }
    changed.notify_all();

    // `async_accept` answers the stored upgrade request. When that fails, the socket is still
    // removed below.
    if (auto [error] = co_await ws.async_accept(request, nothrow); !error) {
      // Logs the ping, pong and close frames the client sends; the data frames are logged by
      // `read_client`.
      ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
        const auto logged = kind == websocket::frame_type::ping   ? SocketFrame::Kind::ping
                            : kind == websocket::frame_type::pong ? SocketFrame::Kind::pong
                                                                  : SocketFrame::Kind::close;
        record_frame(id, logged, std::string(payload));
      });
      // Runs the reader and the writer until one of them finishes; the other is then cancelled.
      co_await (read_client(ws, id) || write_pushes(ws, stream, *socket));
    }

    // Cleared on the strand before `wake` leaves scope, so pushes posted later never touch the
    // timer.
    socket->wake = nullptr;
    {
      std::lock_guard lock(mutex);
      std::erase(sockets, socket);
    }
    changed.notify_all();
  }

  // Logs every data frame the client sends; on the end of the connection it
  // closes the socket, which also ends a write in progress.
  asio::awaitable<void> read_client(websocket::stream<Stream&>& ws, std::uint64_t id) {
    // Cleared after each message, so each logged payload holds exactly one message.
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await ws.async_read(buffer, nothrow);
      if (error) break;
      record_frame(id, ws.got_text() ? SocketFrame::Kind::text : SocketFrame::Kind::binary,
                   beast::buffers_to_string(buffer.data()));
      buffer.clear();
    }
    abort_connection(ws.next_layer());
  }

  static asio::awaitable<void> write_pushes(websocket::stream<Stream&>& ws, Stream& stream, OpenSocket& socket) {
    for (;;) {
      while (socket.queue.empty()) {
        // Each wait starts from "never", so the writer sleeps until a push or a cancel arrives.
        socket.wake->expires_at(asio::steady_timer::time_point::max());
        co_await socket.wake->async_wait(nothrow);
        // A push cancels the wait, and so does the end of the reader.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      }
      Push push = std::move(socket.queue.front());
      socket.queue.pop_front();
      boost::system::error_code error;
      // Called just before the frame is written, so a test can tell when the write starts.
      if (push.on_write) push.on_write();
      switch (push.kind) {
        case Push::Kind::text:
        case Push::Kind::binary: {
          // Sets the opcode for this frame: text or binary.
          ws.text(push.kind == Push::Kind::text);
          std::tie(error, std::ignore) = co_await ws.async_write(asio::buffer(push.payload), nothrow);
          break;
        }
        case Push::Kind::ping:
          std::tie(error) = co_await ws.async_ping(websocket::ping_data(push.payload), nothrow);
          break;
        case Push::Kind::raw:
          // Written straight to the TLS stream without WebSocket framing, so a test can send
          // crafted bytes such as `Push::close()`.
          std::tie(error, std::ignore) = co_await asio::async_write(stream, asio::buffer(push.payload), nothrow);
          break;
        case Push::Kind::drop:
          // Ends the connection with no close frame; the reader's read then fails as well.
          abort_connection(stream);
          co_return;
      }
      if (error) co_return;
    }
  }

  // Waits for the gate; false when the peer went away first.
  static asio::awaitable<bool> wait_gate(Stream& stream, const std::shared_ptr<Gate::State>& gate) {
    auto executor = co_await asio::this_coro::executor;
    // Held through a shared pointer so that the waker's weak pointer can tell whether this frame
    // still exists.
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(gate->mutex);
      if (gate->released) co_return true;
      // The gate may outlive the double: its waker reaches the timer, and the
      // timer's executor, only while this frame still owns them.
      gate->wakers.push_back([weak = std::weak_ptr<asio::steady_timer>(timer)] {
        // The cancel is posted to the timer's own executor (the connection's strand), because
        // `release` may run on any thread.
        if (auto held = weak.lock()) asio::post(held->get_executor(), [held] { held->cancel(); });
      });
    }
    auto first = co_await (timer->async_wait(nothrow) || peer_readable(stream));
    // Index 0 means the timer was cancelled by a release; peer activity wins otherwise.
    co_return first.index() == 0;
  }

  // Writes the scripted answer; true when the connection may carry another.
  static asio::awaitable<bool> send(Stream& stream, const Reply& reply, bool client_keep_alive) {
    if (reply.abort == Reply::Abort::before_head) {
      abort_connection(stream);
      co_return false;
    }
    if (reply.gate && !co_await wait_gate(stream, reply.gate->state())) co_return false;
    if (reply.never_answer) {
      co_await peer_readable(stream);
      co_return false;
    }
    if (reply.head_delay.count() > 0 && !co_await pause(stream, reply.head_delay)) co_return false;

    // The connection is kept only when the client asked for it, the reply does not force a close,
    // and the body is not delimited by the close.
    bool keep = client_keep_alive && !reply.close && reply.framing != Reply::Framing::until_close;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      head += name + ": " + value + "\r\n";
      has_length = has_length || same_name(name, "content-length");
    }
    // Added only when the handler supplied no length. `declared_length` may differ from the body:
    // with a 5-byte body and a declared length of 10, the header says 10 while 5 bytes are sent.
    if (reply.framing == Reply::Framing::length && !has_length)
      head += "content-length: " + std::to_string(reply.declared_length.value_or(reply.content().size())) + "\r\n";
    if (reply.framing == Reply::Framing::chunked) head += "transfer-encoding: chunked\r\n";
    if (!keep) head += "connection: close\r\n";
    head += "\r\n";
    if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(head), nothrow); error) co_return false;
    if (reply.abort == Reply::Abort::after_head) {
      abort_connection(stream);
      co_return false;
    }

    const std::string& body = reply.content();
    // With no piece size the whole body goes in one write; `max(…, 1)` keeps the step above zero.
    const std::size_t step = reply.piece > 0 ? reply.piece : std::max<std::size_t>(body.size(), 1);
    const bool limited = reply.abort == Reply::Abort::after_body_bytes;
    std::size_t sent = 0;
    while (sent < body.size()) {
      // Pauses fall between pieces, never before the first.
      if (sent > 0 && reply.pause.count() > 0 && !co_await pause(stream, reply.pause)) co_return false;
      std::size_t n = std::min(step, body.size() - sent);
      // Keeps the total at `abort_after` or below. With a 10-byte body, pieces of 4 and
      // `abort_after` 6, the writes are 4 bytes then 2; then n is 0, the loop breaks, and the
      // connection is aborted.
      if (limited) n = std::min(n, reply.abort_after - sent);
      if (n == 0) break;
      const bool chunked = reply.framing == Reply::Framing::chunked;
      char size[32];
      // The chunk size is in hex, so 4096 bytes gives "1000\r\n". Without chunking, the size and
      // the trailing CRLF are empty buffers.
      int size_length = chunked ? std::snprintf(size, sizeof size, "%zx\r\n", n) : 0;
      const std::array<asio::const_buffer, 3> out{asio::buffer(size, static_cast<std::size_t>(size_length)),
                                                  asio::buffer(body.data() + sent, n),
                                                  asio::buffer("\r\n", chunked ? 2 : 0)};
      if (auto [error, written] = co_await asio::async_write(stream, out, nothrow); error) co_return false;
      sent += n;
    }
    if (limited) {
      abort_connection(stream);
      co_return false;
    }
    if (reply.framing == Reply::Framing::chunked) {
      // A zero-sized last chunk ends a chunked body.
      static const std::string last = "0\r\n\r\n";
      if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(last), nothrow); error) co_return false;
    }
    if (!keep) {
      // The close notification marks the end of a body framed by the close;
      // a client that never answers it does not hold the connection open.
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds{1});
      // The close notification is given at most one second.
      co_await (stream.async_shutdown(nothrow) || timer.async_wait(nothrow));
    }
    co_return keep;
  }
};

GatewayDouble::GatewayDouble(std::uint16_t port, Start start)
    : impl_(std::make_unique<Impl>(port, start == Start::now)) {}

void GatewayDouble::start() { impl_->start(); }
GatewayDouble::~GatewayDouble() = default;

// An exact route replaces any earlier one for the same method and path. A pattern replaces any
// earlier pattern with the same method and path text.
void GatewayDouble::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  if (!is_pattern(path)) {
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
    return;
  }
  // `method` and `path` are copied rather than moved, because the `erase_if` below still compares
  // against them.
  PatternRoute pattern{method, path, path_pieces(path), 0, std::move(handler)};
  for (const auto& piece : pattern.pieces)
    if (piece.front() != ':') ++pattern.literals;
  auto& patterns = impl_->patterns;
  std::erase_if(patterns, [&](const PatternRoute& p) { return p.method == method && p.path == path; });
  patterns.push_back(std::move(pattern));
}

void GatewayDouble::route(std::string method, std::string path, Reply reply) {
  // Each request gets its own copy of the reply.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Reports the bound port, which is the system's pick when the double was built with port 0.
std::uint16_t GatewayDouble::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string GatewayDouble::origin() const { return "https://localhost:" + std::to_string(port()); }

const TestPki& GatewayDouble::pki() const { return impl_->pki; }
std::filesystem::path GatewayDouble::ca_file() const { return impl_->directory / "ca.pem"; }
std::filesystem::path GatewayDouble::other_ca_file() const { return impl_->directory / "other-ca.pem"; }
const std::filesystem::path& GatewayDouble::directory() const { return impl_->directory; }

void GatewayDouble::websocket(std::string path, SocketAuthorizer authorize) {
  std::lock_guard lock(impl_->mutex);
  impl_->socket_routes[std::move(path)] = std::move(authorize);
}

std::size_t GatewayDouble::push(std::string_view account, Push push) {
  // Returns the number of open sockets signed in as `account`; 0 means the push went nowhere.
  return impl_->queue_push([&](const OpenSocket& socket) { return socket.account == account; }, std::move(push));
}

std::size_t GatewayDouble::push_to_all(Push push) {
  return impl_->queue_push([](const OpenSocket&) { return true; }, std::move(push));
}

std::size_t GatewayDouble::push_text(std::string_view account, std::string text) {
  return push(account, Push{Push::Kind::text, std::move(text)});
}

std::size_t GatewayDouble::push_text_to_all(std::string text) {
  return push_to_all(Push{Push::Kind::text, std::move(text)});
}

std::size_t GatewayDouble::open_sockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets.size();
}

std::uint64_t GatewayDouble::sockets_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets_opened;
}

bool GatewayDouble::wait_for_open_sockets(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // Waits for exactly `count` sockets, so a test can also wait for all of them to close.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->sockets.size() == count; });
}

std::vector<SocketFrame> GatewayDouble::socket_log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->socket_frames;
}

// Replaces any count still left instead of adding to it; 0 cancels the ends still pending.
void GatewayDouble::end_kept_connections(IdleEnd how, std::size_t count, std::chrono::milliseconds after) {
  std::lock_guard lock(impl_->mutex);
  impl_->idle_end = how;
  impl_->idle_end_after = after;
  impl_->idle_ends_left = count;
}

std::size_t GatewayDouble::kept_connections_ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle_ended;
}

std::vector<RecordedRequest> GatewayDouble::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t GatewayDouble::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

bool GatewayDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // Waits for at least `count` logged requests; logged upgrades count too.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->log.size() >= count; });
}

std::uint64_t GatewayDouble::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

bool GatewayDouble::wait_for_connection_closed(std::uint64_t connection, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // True once `serve` has finished with that connection id, however it ended.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->closed.count(connection) > 0; });
}

}  // namespace tamzo::testing
