// Health calls through the transport and through a minimal keep-alive Beast
// client, side by side against the gateway double: 2,000 calls in sequence,
// then 2,000 calls from 16 concurrent callers sharing four connections.
// Prints the median latency and the throughput of each and the ratios
// ours/baseline (goal: at most 1.2 on the median, at least 0.9 on throughput).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "gateway/operation/prepare.hpp"
#include "gateway/response.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "trusted_origin.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using tamzo::runtime::Task;

// Each concurrent run splits these among the callers, 2,000 / 16 = 125 calls each, so both modes
// time exactly 2,000 calls.
constexpr int calls = 2'000;
constexpr int callers = 16;
constexpr int connections = 4;
// Calls made by each client, one at a time, before anything is timed.
constexpr int warm_up = 200;
// Every round measures all four cases once; only the best figure of the rounds is printed.
constexpr int rounds = 5;

struct Figures {
  double p50_us = 0;
  double per_second = 0;
};

Figures figures_of(std::vector<double> latencies_us, Clock::duration elapsed) {
  std::sort(latencies_us.begin(), latencies_us.end());
  Figures figures;
  figures.p50_us = latencies_us[latencies_us.size() / 2];
  figures.per_second = static_cast<double>(latencies_us.size()) / std::chrono::duration<double>(elapsed).count();
  return figures;
}

// The baseline: a fixed set of keep-alive connections handed out through a
// channel, one GET /healthz per turn, no limits, no time-outs, no checks.
class BaselineClient {
 public:
  using Stream = beast::ssl_stream<beast::tcp_stream>;
  using Pool = asio::experimental::concurrent_channel<void(boost::system::error_code, Stream*)>;

  // The channel buffers up to `connections` streams, so the four sends in `open` complete without
  // a waiting receiver.
  BaselineClient(asio::any_io_executor executor, asio::ssl::context& tls, std::string host, std::uint16_t port)
      : executor_(executor), tls_(tls), host_(std::move(host)), port_(port), pool_(executor, connections) {}

  // Resolves once, then for each connection connects on its own strand, turns off Nagle, sets SNI
  // and host name checking, and completes the TLS handshake before the stream enters the pool.
  // `health` waits on the channel until some stream has been put there, so `open` has to finish
  // first.
  Task<void> open() {
    asio::ip::tcp::resolver resolver(executor_);
    auto endpoints = co_await resolver.async_resolve(host_, std::to_string(port_), asio::use_awaitable);
    for (int i = 0; i < connections; ++i) {
      auto stream = std::make_unique<Stream>(asio::make_strand(executor_), tls_);
      co_await beast::get_lowest_layer(*stream).async_connect(endpoints, asio::use_awaitable);
      beast::get_lowest_layer(*stream).socket().set_option(asio::ip::tcp::no_delay(true));
      SSL_set_tlsext_host_name(stream->native_handle(), host_.c_str());
      stream->set_verify_callback(asio::ssl::host_name_verification(host_));
      co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      co_await pool_.async_send({}, stream.get(), asio::use_awaitable);
      streams_.push_back(std::move(stream));
    }
  }

  // Taking a stream out of the channel limits the client to four requests in flight; extra callers
  // wait in `async_receive` until a stream is sent back after its response has been read.
  Task<bool> health() {
    Stream* stream = co_await pool_.async_receive(asio::use_awaitable);
    // HTTP/1.1, where keep-alive is the default, so the same connection serves the next turn.
    http::request<http::empty_body> request(http::verb::get, "/healthz", 11);
    request.set("host", host_ + ":" + std::to_string(port_));
    request.set("accept", "*/*");
    co_await http::async_write(*stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(*stream, buffer, response, asio::use_awaitable);
    co_await pool_.async_send({}, stream, asio::use_awaitable);
    co_return response.result_int() == 200;
  }

 private:
  asio::any_io_executor executor_;
  asio::ssl::context& tls_;
  std::string host_;
  std::uint16_t port_;
  Pool pool_;
  // Owns the streams whose raw pointers circulate through `pool_`, so the pointers stay valid as
  // long as the client does.
  std::vector<std::unique_ptr<Stream>> streams_;
};

// One call at a time; each latency is timed alone, while elapsed covers the whole loop. A call
// that reports failure throws and ends the run.
template <class Call>
Task<Figures> sequential(Call call) {
  std::vector<double> latencies;
  latencies.reserve(calls);
  const auto started = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto before = Clock::now();
    if (!co_await call()) throw std::runtime_error("call failed");
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  co_return figures_of(std::move(latencies), Clock::now() - started);
}

// Each caller coroutine appends only to its own vector, so the latency vectors need no lock.
// Capturing `call` and the vectors by reference holds because every future is joined before they
// go out of scope. Elapsed time includes spawning the callers.
template <class Call>
Figures concurrent(tamzo::runtime::Runtime& runtime, Call call) {
  std::vector<std::vector<double>> latencies(callers);
  std::vector<std::future<void>> running;
  const auto started = Clock::now();
  for (int caller = 0; caller < callers; ++caller) {
    running.push_back(asio::co_spawn(
        runtime.executor(),
        [&call, &mine = latencies[caller]]() -> Task<void> {
          for (int i = 0; i < calls / callers; ++i) {
            const auto before = Clock::now();
            if (!co_await call()) throw std::runtime_error("call failed");
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
          }
        },
        asio::use_future));
  }
  // `get` also rethrows a caller's "call failed" here.
  for (auto& done : running) done.get();
  const auto elapsed = Clock::now() - started;
  std::vector<double> all;
  for (auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  return figures_of(std::move(all), elapsed);
}

// The lowest median and the highest throughput are picked independently, so the two can come from
// different rounds.
Figures best(const std::vector<Figures>& runs) {
  Figures result = runs.front();
  for (const auto& run : runs) {
    result.p50_us = std::min(result.p50_us, run.p50_us);
    result.per_second = std::max(result.per_second, run.per_second);
  }
  return result;
}

// For p50 a ratio below 1 favours ours; for throughput a ratio above 1 does.
void print(const char* name, Figures ours, Figures baseline) {
  std::printf(
      "%-34s p50 %8.1f us (baseline %8.1f us)  ratio %.2f   throughput %8.0f/s "
      "(baseline %8.0f/s)  ratio %.2f\n",
      name, ours.p50_us, baseline.p50_us, ours.p50_us / baseline.p50_us, ours.per_second, baseline.per_second,
      ours.per_second / baseline.per_second);
}

}  // namespace

int main() {
  using namespace tamzo;
  testing::GatewayDouble gateway;
  gateway.route("GET", "/healthz", testing::Reply::json(200, R"({"status":"ok"})"));
  runtime::Runtime runtime(4, 1);

  // Ours trusts the double through its CA file and origin; both results are dereferenced without a
  // check.
  auto transport = *gateway::Transport::from_configuration(*origin::parse_origin(gateway.origin()), gateway.ca_file());
  const gateway::operation::PreparedOperation health{*url::Url::parse(gateway.origin() + "/healthz"),
                                                     std::nullopt,
                                                     "application/json",
                                                     http::verb::get,
                                                     false,
                                                     gateway::operation::AuthMode::Anonymous,
                                                     gateway::operation::Operation::health};
  // Counts as success only when `perform` gives a result whose status is 200.
  auto ours = [&]() -> Task<bool> {
    auto result = co_await transport->perform(health, std::nullopt);
    co_return result && result->status == 200;
  };

  // The baseline trusts only the double's CA, and `open` adds host name verification against
  // "localhost".
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(gateway.pki().ca.certificate_pem));
  tls.set_verify_mode(asio::ssl::verify_peer);
  BaselineClient baseline_client(runtime.executor(), tls, "localhost", gateway.port());
  runtime.block_on(baseline_client.open());
  auto baseline = [&]() -> Task<bool> { co_return co_await baseline_client.health(); };

  // Warm-up alternates the clients call by call, so neither meets cold connections or caches when
  // timing starts.
  for (int i = 0; i < warm_up; ++i) {
    runtime.block_on(ours());
    runtime.block_on(baseline());
  }
  std::vector<Figures> ours_sequential, baseline_sequential, ours_concurrent, baseline_concurrent;
  // Within each round the baseline always runs before ours, in both modes.
  for (int round = 0; round < rounds; ++round) {
    baseline_sequential.push_back(runtime.block_on(sequential(baseline)));
    ours_sequential.push_back(runtime.block_on(sequential(ours)));
    baseline_concurrent.push_back(concurrent(runtime, baseline));
    ours_concurrent.push_back(concurrent(runtime, ours));
  }
  std::printf("bench_transport: %d health calls per run, best of %d runs\n", calls, rounds);
  print("sequential", best(ours_sequential), best(baseline_sequential));
  print("16 callers, 4 connections", best(ours_concurrent), best(baseline_concurrent));
  // The double's count includes the baseline's four connections; subtracting them leaves those
  // opened by the transport.
  std::printf("connections opened by the double: %llu (baseline %d)\n",
              static_cast<unsigned long long>(gateway.connections_accepted()) - connections, connections);
  return 0;
}
