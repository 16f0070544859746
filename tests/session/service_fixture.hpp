#pragma once

// A session service on a real transport against the gateway double on
// loopback, with an in-memory keychain whose faults a test can switch on.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth_routes.hpp"
#include "errors/result.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "json/bounded.hpp"
#include "runtime/runtime.hpp"
#include "session/session_service.hpp"
#include "session/vault/keychain.hpp"

namespace tamzo::session::testing {

using tamzo::testing::AuthRoutes;
using tamzo::testing::GatewayDouble;
using tamzo::testing::Reply;

class FakeKeychain : public vault::Keychain {
 public:
  Result<void> save(std::string_view account, std::string_view data) override;
  Result<std::optional<std::string>> read(std::string_view account) override;
  Result<void> remove(std::string_view account) override;

  void fail_saves(bool fail);
  void fail_reads(bool fail);
  void put(std::string account, std::string data);
  std::optional<std::string> item(const std::string& account) const;
  std::size_t calls() const;
  std::size_t reads() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  bool fail_saves_ = false;
  bool fail_reads_ = false;
  std::size_t calls_ = 0;
  std::size_t reads_ = 0;
};

inline constexpr const char* alice = "alice@example.org";
inline constexpr const char* alice_password = "alice-password";
inline constexpr const char* bob = "bob@example.org";
inline constexpr const char* bob_password = "bob-password";

class ServiceTest : public ::testing::Test {
 public:
  ServiceTest();
  ~ServiceTest() override;

  // Runs `task` on the run time and waits for its result.
  template <class T>
  T run(runtime::Task<T> task) {
    return runtime_.block_on(std::move(task));
  }
  // Starts `task` on the run time; its result arrives on the future.
  template <class T>
  std::future<T> start(runtime::Task<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future);
  }

  // Opens the service over the profile folder (again after `close_service`).
  void open_service(gateway::Timeouts timeouts = short_timeouts());
  static gateway::Timeouts short_timeouts();

  static gateway::GatewayRequest request_of(const json::Json& value);
  Result<gateway::GatewayResponse> request(const json::Json& value);
  Result<gateway::GatewayResponse> login(const char* identifier, const char* password, std::optional<bool> remember);
  Result<gateway::GatewayResponse> logout();
  Result<gateway::GatewayResponse> profile_get();

  // The current lease, which must exist.
  Lease current_lease();
  std::uint64_t generation() const { return service_->changes().current(); }
  bool signed_in();

  // The content of the restore marker, or nothing when it is missing.
  std::optional<std::string> marker() const;
  void write_marker(std::string_view content) const;
  std::optional<std::string> keychain_item() const;

  // Stops the gateway once the transport's connections are closed, so that
  // later calls find nobody listening.
  void stop_gateway_cleanly();

  std::filesystem::path profile_directory() const { return root_ / "profile"; }

  std::unique_ptr<GatewayDouble> gateway_;
  std::unique_ptr<AuthRoutes> auth_;
  std::shared_ptr<FakeKeychain> keychain_ = std::make_shared<FakeKeychain>();
  std::chrono::milliseconds revocation_limit_ = std::chrono::seconds{2};
  runtime::Runtime runtime_{2, 1};
  std::filesystem::path root_;
  std::shared_ptr<SessionService> service_;
};

}  // namespace tamzo::session::testing
