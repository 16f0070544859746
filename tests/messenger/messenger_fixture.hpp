#pragma once

// The messenger routes on a gateway double, called over real HTTPS through
// the product's request preparation and transport, as four accounts with
// their own bearer tokens. Realtime events are recorded per account.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth_routes.hpp"
#include "gateway/response.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "json/bounded.hpp"
#include "messenger_routes.hpp"
#include "messenger_state.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::testing::messenger_tests {

using json::Json;
using namespace std::chrono_literals;

// Every event handed to the sinks, as (account, event).
class EventLog {
 public:
  void record(std::string_view account, const std::string& text);
  std::vector<std::pair<std::string, Json>> all() const;
  // The events of one account, in order.
  std::vector<Json> of(const std::string& account) const;
  void clear();
  // Waits (bounded) until `done` holds over everything recorded.
  bool wait_until(const std::function<bool(const std::vector<std::pair<std::string, Json>>&)>& done,
                  std::chrono::milliseconds bound) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

class MessengerTest : public ::testing::Test {
 protected:
  MessengerTest();
  ~MessengerTest() override;

  // The answer of a gateway request made by `account` (request preparation
  // included, so that the double is reached the way the page reaches it).
  gateway::GatewayResponse call(const std::string& account, const Json& request);
  // The body of a 2xx answer; a failure of the test otherwise.
  Json ok(const std::string& account, const Json& request);
  // "201", or the status and the code of a refusal: "403 forbidden".
  std::string outcome(const std::string& account, const Json& request);
  // A request that preparation would refuse, sent as it is: method, target
  // (path and query) and an optional JSON or raw body.
  gateway::GatewayResponse raw(const std::string& account, const std::string& method, const std::string& target,
                               std::optional<std::string> body = std::nullopt,
                               std::string content_type = "application/json");
  static std::string outcome_of(const gateway::GatewayResponse& response);

  // A direct chat opened by `a` with `b`; its id.
  std::string direct(const std::string& a, const std::string& b);
  // A group of `owner` with `members`; its id.
  std::string group(const std::string& owner, const std::string& id, const std::vector<std::string>& members);
  // A message sent by `account`; its record.
  Json send(const std::string& account, const std::string& chat_id, const std::string& body,
            std::optional<std::string> key = std::nullopt);

  static constexpr std::int64_t start_ms = 1'780'000'000'000;  // 2026-05-28

  GatewayDouble gateway_;
  AuthRoutes auth_;
  // Each call of the clock moves it on by `step_` milliseconds.
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(start_ms);
  std::shared_ptr<std::atomic<std::int64_t>> step_ = std::make_shared<std::atomic<std::int64_t>>(1);
  std::shared_ptr<MessengerState> state_;
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  std::map<std::string, std::string> tokens_;
  std::shared_ptr<gateway::Transport> transport_;
  runtime::Runtime runtime_{2, 1};
};

}  // namespace tamzo::testing::messenger_tests
