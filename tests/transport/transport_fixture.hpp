#pragma once

// A transport pointed at a fresh gateway double, with helpers to run calls
// on a real run time.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "gateway/operation/prepare.hpp"
#include "gateway/response.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "runtime/runtime.hpp"
#include "trusted_origin.hpp"

namespace tamzo::gateway::testing {

using namespace std::chrono_literals;
using tamzo::testing::Gate;
using tamzo::testing::GatewayDouble;
using tamzo::testing::RecordedRequest;
using tamzo::testing::Reply;
using operation::Operation;
using operation::PreparedOperation;
using boost::beast::http::verb;

// ThreadSanitizer checks every byte copied: moving tens of megabytes through
// TLS and the parser then takes minutes instead of a second.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool under_thread_sanitizer = true;
#else
inline constexpr bool under_thread_sanitizer = false;
#endif

// Short limits so that failures by time show in well under a second.
inline Timeouts quick_timeouts() {
  Timeouts timeouts;
  timeouts.slot = 400ms;
  timeouts.connect = 400ms;
  timeouts.read = 400ms;
  timeouts.total = 2s;
  return timeouts;
}

// Limits that no healthy exchange reaches, even on a loaded machine with
// answers of tens of megabytes, for tests whose point is not time.
inline Timeouts roomy_timeouts() {
  Timeouts timeouts;
  timeouts.slot = 3s;
  timeouts.connect = 5s;
  timeouts.read = 20s;
  timeouts.total = 60s;
  return timeouts;
}

inline TrustedOrigin trusted(const std::string& text) {
  auto origin = origin::parse_origin(text);
  if (!origin) throw std::runtime_error("test origin refused: " + text);
  return std::move(*origin);
}

// An anonymous health check against ORIGIN, for servers other than the double.
inline PreparedOperation health_at(const std::string& origin) {
  return PreparedOperation{
      *url::Url::parse(origin + "/healthz"), std::nullopt,     "application/json", verb::get, false,
      operation::AuthMode::Anonymous,        Operation::health};
}

// The code of a failed call, or "ok".
inline std::string code_of(const Result<GatewayResponse>& result) {
  return result ? std::string("ok") : std::string(result.error().code());
}

class TransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<Transport> make_transport(Timeouts timeouts = roomy_timeouts()) {
    auto built = Transport::from_configuration(trusted(gateway.origin()), gateway.ca_file(), timeouts);
    if (!built) throw std::runtime_error("transport refused the double's configuration");
    return *built;
  }

  PreparedOperation prepared(Operation operation, verb method, const std::string& target,
                             std::optional<std::string> body = std::nullopt,
                             std::string content_type = "application/json") {
    auto url = url::Url::parse(gateway.origin() + target);
    if (!url) throw std::runtime_error("test URL refused: " + target);
    return PreparedOperation{
        *url, std::move(body), std::move(content_type), method, false, operation::AuthMode::Anonymous, operation};
  }

  Result<GatewayResponse> perform(Transport& transport, const PreparedOperation& operation,
                                  std::optional<std::string> token = std::nullopt) {
    return runtime.block_on(transport.perform(operation, std::move(token)));
  }

  // Starts a call without waiting for it.
  std::future<Result<GatewayResponse>> start(runtime::Task<Result<GatewayResponse>> call) {
    return boost::asio::co_spawn(runtime.executor(), std::move(call), boost::asio::use_future);
  }

  GatewayDouble gateway;
  runtime::Runtime runtime{4, 1};
};

}  // namespace tamzo::gateway::testing
