#include "gateway/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>

#include "errors/codes.hpp"
#include "gateway/operation/media.hpp"
#include "gateway/operation/prepare.hpp"
#include "gateway/response.hpp"
#include "gateway/transport_connection.hpp"
#include "gateway/transport_headers.hpp"
#include "gateway/transport_tls.hpp"
#include "json/bounded.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/timing.hpp"
#include "trusted_origin.hpp"

namespace tamzo::gateway {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using transport::Answer;
using transport::Clock;
using transport::Replay;
using transport::Request;

// Exchanges in flight at once, across the whole process.
constexpr std::size_t request_slots = 4;

asio::awaitable<Result<GatewayResponse>> fail(BridgeError error) { co_return error; }

std::string request_target(const url::Url& url) {
  std::string target = url.path();
  if (auto query = url.query()) target += "?" + *query;
  return target;
}

bool takes_length_when_empty(http::verb method) {
  return method == http::verb::post || method == http::verb::put || method == http::verb::patch;
}

Result<GatewayResponse> to_response(Answer answer, ResponseMode mode) {
  const auto status = static_cast<std::uint16_t>(answer.status);
  if (status < 200 || status > 299) return GatewayResponse{status, public_error(answer.body, answer.retry_after)};
  switch (mode) {
    case ResponseMode::Json: {
      if (answer.body.empty()) return GatewayResponse{status, nullptr};
      auto body = json::parse<json::Json>(answer.body);
      if (!body) return errors::invalid_gateway_response;
      return GatewayResponse{status, std::move(*body)};
    }
    case ResponseMode::Health: {
      auto body = health_response(status, answer.content_type, answer.body);
      if (!body) return body.error();
      return GatewayResponse{status, std::move(*body)};
    }
    case ResponseMode::Binary: {
      auto type = operation::safe_media_type(answer.content_type).value_or(transport::octet_stream);
      // Moved, never copied: an attachment is up to 25 MiB.
      return GatewayResponse{status, json::Json{{"content_type", std::string(type)}}, std::move(answer.body)};
    }
    case ResponseMode::Credentials:
      return GatewayResponse{status, json::Json(std::move(answer.body))};
  }
  return errors::invalid_gateway_response;
}

// The I/O executor under the caller's strand: a connection outlives the task
// that opened it, so it must not be tied to that task's strand.
asio::any_io_executor io_executor_of(const asio::any_io_executor& caller) {
  using IoExecutor = asio::io_context::executor_type;
  if (auto* strand = caller.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (auto* strand = caller.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return caller;
}

}  // namespace

struct Transport::Impl {
  Impl(TrustedOrigin origin_, std::optional<std::string> ca_pem_, Timeouts timeouts_, Destination destination_,
       std::string host_header_)
      : origin(std::move(origin_)),
        ca_pem(std::move(ca_pem_)),
        timeouts(timeouts_),
        destination(std::move(destination_)),
        host_header(std::move(host_header_)) {}

  TrustedOrigin origin;
  std::optional<std::string> ca_pem;
  Timeouts timeouts;
  Destination destination;
  std::string host_header;
  runtime::Semaphore permits{request_slots};

  // Made by the first exchange, not at start-up: OpenSSL's first use and the
  // system's few hundred roots take a long moment that the window should not
  // wait for. A CA file has already been checked by then, so a failure here
  // is one of resources, and the next exchange tries again.
  std::mutex tls_mutex;
  std::shared_ptr<asio::ssl::context> https_tls;   // guarded by tls_mutex
  std::shared_ptr<asio::ssl::context> socket_tls;  // guarded by tls_mutex

  std::shared_ptr<asio::ssl::context> client_tls(bool for_socket) {
    std::lock_guard lock(tls_mutex);
    auto& kept = for_socket ? socket_tls : https_tls;
    if (!kept) kept = transport::make_client_context(ca_pem, !for_socket);
    return kept;
  }
  std::shared_ptr<transport::ConnectionPool> pool = std::make_shared<transport::ConnectionPool>();

  Request start_request(http::verb method, const url::Url& url) const {
    Request request(method, request_target(url), 11);
    request.insert("host", host_header);
    return request;
  }

  static void set_body(Request& request, std::string content_type, std::string body) {
    request.insert("content-type", content_type);
    request.insert("content-length", std::to_string(body.size()));
    request.body() = std::move(body);
  }

  // The slot is held from here until the answer is converted, and released
  // on every way out, cancellation included.
  asio::awaitable<Result<GatewayResponse>> read_response(Request request, ResponseMode mode, Replay replay) {
    std::optional<runtime::Semaphore::Permit> permit = permits.try_acquire();
    if (!permit) {
      try {
        permit = co_await runtime::with_timeout(timeouts.slot, permits.acquire());
      } catch (const boost::system::system_error&) {
        co_return errors::gateway_busy;  // the caller stopped waiting
      }
      if (!permit) co_return errors::gateway_busy;
    }

    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    asio::execution_context& home = asio::query(caller, asio::execution::context);
    // One total limit for the whole call, a second attempt included.
    const Clock::time_point until = Clock::now() + timeouts.total;
    std::unique_ptr<transport::Connection> connection = pool->take(home);
    const bool kept = connection != nullptr;
    if (!connection) connection = new_connection(caller, home);
    if (!connection) co_return errors::gateway_configuration_invalid;

    transport::Exchanged outcome = co_await exchange(*connection, request, mode, until);
    // The gateway may close a kept connection at the instant the request
    // goes out on it; a request it cannot have answered goes out once more,
    // on a new connection, when sending it twice does no harm. A new
    // connection that fails the same way is a gateway that refuses the
    // request, and its failure stands.
    if (kept && outcome.ended_unanswered && Clock::now() < until &&
        (co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none &&
        transport::may_replay(replay, request.body())) {
      connection = new_connection(caller, home);
      if (!connection) co_return errors::gateway_configuration_invalid;
      outcome = co_await exchange(*connection, request, mode, until);
    }
    // A connection that failed, was cancelled or still holds part of an
    // answer is closed here, never reused.
    if (outcome.answer && connection->reusable()) pool->give_back(std::move(connection));
    connection.reset();
    if (!outcome.answer) co_return outcome.error;
    co_return to_response(std::move(*outcome.answer), mode);
  }

 private:
  std::unique_ptr<transport::Connection> new_connection(const asio::any_io_executor& caller,
                                                        asio::execution_context& home) {
    auto tls = client_tls(false);
    if (!tls) return nullptr;
    return std::make_unique<transport::Connection>(io_executor_of(caller), home, *tls);
  }

  asio::awaitable<transport::Exchanged> exchange(transport::Connection& connection, const Request& request,
                                                 ResponseMode mode, Clock::time_point until) {
    try {
      co_return co_await connection.exchange(destination, request, mode, timeouts, until);
    } catch (...) {
      co_return transport::Exchanged{errors::gateway_unavailable};
    }
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transport::~Transport() { impl_->pool->clear(); }

Result<std::shared_ptr<Transport>> Transport::from_configuration(TrustedOrigin origin,
                                                                 std::optional<std::filesystem::path> ca_file,
                                                                 Timeouts timeouts, Addresses addresses) {
  std::optional<std::string> ca_pem;
  if (ca_file) {
    ca_pem = transport::read_ca_file(*ca_file);
    if (!ca_pem) return errors::gateway_configuration_invalid;
  }
  const url::Url start = origin.start_url();
  auto host = start.host();
  if (!host || host->empty()) return errors::gateway_configuration_invalid;
  Destination destination;
  destination.port = start.port().value_or(443);
  destination.host = *host;
  if (host->front() == '[' && host->back() == ']') destination.host = host->substr(1, host->size() - 2);
  boost::system::error_code not_address;
  asio::ip::make_address(destination.host, not_address);
  destination.is_address = !not_address;
  destination.addresses = std::move(addresses);
  std::string host_header = *host;
  if (start.port()) host_header += ":" + std::to_string(*start.port());

  auto impl = std::make_unique<Impl>(std::move(origin), std::move(ca_pem), timeouts, std::move(destination),
                                     std::move(host_header));
  return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

asio::awaitable<Result<GatewayResponse>> Transport::perform(const operation::PreparedOperation& operation,
                                                            std::optional<std::string> access_token) {
  // Everything is read from `operation` before this returns, so the caller's
  // record need not outlive the call.
  if (!impl_->origin.allows_navigation(operation.url)) return fail(errors::gateway_origin_denied);
  using operation::Operation;
  Request request = impl_->start_request(operation.method, operation.url);
  if (access_token) {
    std::string value = "Bearer " + *access_token;
    if (!transport::is_visible_header_value(value)) return fail(errors::gateway_unavailable);
    request.insert("authorization", value);
  }
  if (operation.operation == Operation::recovery_start || operation.operation == Operation::recovery_complete)
    request.insert("origin", impl_->origin.origin());
  request.insert("accept",
                 operation.operation == Operation::register_ ? "application/json; registration-flow=1" : "*/*");
  if (operation.body) {
    if (!transport::is_visible_header_value(operation.content_type)) return fail(errors::gateway_unavailable);
    Impl::set_body(request, operation.content_type, *operation.body);
  } else if (takes_length_when_empty(operation.method)) {
    request.insert("content-length", "0");
  }
  return impl_->read_response(std::move(request), transport::response_mode(operation.operation),
                              transport::replay_rule(operation.method, operation.operation));
}

asio::awaitable<Result<GatewayResponse>> Transport::session_call(std::string refresh_token, bool logout) {
  url::Url url = impl_->origin.start_url();
  url.set_path(logout ? "/v1/auth/logout" : "/v1/auth/refresh");
  Request request = impl_->start_request(http::verb::post, url);
  request.insert("accept", "*/*");
  Impl::set_body(request, "application/json", json::write(json::Json{{"refresh_token", std::move(refresh_token)}}));
  // Token calls are POSTs without an idempotency key: never sent twice.
  return impl_->read_response(std::move(request), logout ? ResponseMode::Json : ResponseMode::Credentials,
                              Replay::never);
}

Result<Socket> Transport::socket() const {
  url::Url endpoint = impl_->origin.start_url();
  if (!endpoint.set_scheme("wss")) return errors::gateway_configuration_invalid;
  endpoint.set_path("/v1/ws");
  endpoint.set_query(std::nullopt);
  endpoint.set_fragment(std::nullopt);
  auto tls = impl_->client_tls(true);
  if (!tls) return errors::gateway_configuration_invalid;
  return Socket{std::move(endpoint), TlsConnector(std::move(tls), impl_->destination)};
}

const TrustedOrigin& Transport::origin() const { return impl_->origin; }

}  // namespace tamzo::gateway
