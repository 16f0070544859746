/*
 * Implements the fixture's two parts: an in-memory keychain whose every call takes one mutex,
 * counts itself and can fail saves or reads on demand, and a test base that builds the gateway
 * double with two accounts, a temporary root folder and a session service over a real transport.
 * Test helpers turn JSON operations into gateway requests and run them to completion on the run
 * time, while the marker helpers touch the restore-allowed file directly. Teardown runs in a fixed
 * order: stop the run time, drop the service, wait until every accepted connection has closed, and
 * only then delete the temporary tree.
 */
#include "service_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "trusted_origin.hpp"

namespace tamzo::session::testing {

// A save counts as a call even when it fails, and a failed save leaves the stored items unchanged.
Result<void> FakeKeychain::save(std::string_view account, std::string_view data) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (fail_saves_) return vault::secure_storage_unavailable;
  items_[std::string(account)] = std::string(data);
  return {};
}

// Counts toward both `calls` and `reads`; a missing item is a success holding an empty optional,
// distinct from the failure error.
Result<std::optional<std::string>> FakeKeychain::read(std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  ++reads_;
  if (fail_reads_) return vault::secure_storage_unavailable;
  auto found = items_.find(account);
  if (found == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

// Removing a missing item still counts as a call and still succeeds; removal has no fault switch.
Result<void> FakeKeychain::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto found = items_.find(account); found != items_.end()) items_.erase(found);
  return {};
}

void FakeKeychain::fail_saves(bool fail) {
  std::lock_guard lock(mutex_);
  fail_saves_ = fail;
}

void FakeKeychain::fail_reads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reads_ = fail;
}

// `put` and `item` are test-side access: they take the lock but never change the counters and
// ignore the fault switches.
void FakeKeychain::put(std::string account, std::string data) {
  std::lock_guard lock(mutex_);
  items_[std::move(account)] = std::move(data);
}

std::optional<std::string> FakeKeychain::item(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(account);
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

std::size_t FakeKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeKeychain::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// `auth_` is built on `*gateway_`, so the double must be constructed first, as the member order
// ensures.
ServiceTest::ServiceTest()
    : gateway_(std::make_unique<GatewayDouble>()),
      auth_(std::make_unique<AuthRoutes>(
          *gateway_, std::vector<AuthRoutes::Account>{{alice, alice_password, "alice"}, {bob, bob_password, "bob"}})) {
  // `mkdtemp` fills in the X's in place, so the array then holds the created folder's name.
  char pattern[] = "/tmp/tamzo-session-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  // Any bearer-authorised GET of the profile gets a fixed 200 reply whose body also carries fields
  // named access_token and refresh_token, both at the top level and nested.
  auth_->bearer_route("GET", "/v1/profile",
                      Reply::json(200, R"({"account_id":"alice","display_name":"Alice",)"
                                       R"("access_token":"leak","nested":[{"refresh_token":"leak"}]})"));
  // Relies on `keychain_` and `revocation_limit_` already holding their default member values.
  open_service();
}

// The run time stops first so no task still uses the service when it is dropped.
ServiceTest::~ServiceTest() {
  runtime_.stop();
  service_.reset();
  // The double must not be torn down under a live connection.
  if (gateway_) {
    // Connection numbers run from 1 to the number accepted, and each is given up to five seconds
    // to close.
    for (std::uint64_t c = 1; c <= gateway_->connections_accepted(); ++c)
      gateway_->wait_for_connection_closed(c, std::chrono::seconds{5});
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

gateway::Timeouts ServiceTest::short_timeouts() {
  gateway::Timeouts timeouts;
  // A 300 ms slot and a 2 s read bound keep timeout cases quick.
  timeouts.slot = std::chrono::milliseconds{300};
  timeouts.read = std::chrono::seconds{2};
  return timeouts;
}

void ServiceTest::open_service(gateway::Timeouts timeouts) {
  // Drops any earlier service before another is opened over the same profile folder.
  service_.reset();
  auto origin = origin::parse_origin(gateway_->origin());
  if (!origin) throw std::runtime_error("double origin");
  // Any failure while opening throws, so a broken setup fails the test rather than leaving
  // `service_` empty.
  auto transport = gateway::Transport::from_configuration(*origin, gateway_->ca_file(), timeouts);
  if (!transport) throw std::runtime_error("transport");
  SessionService::Options options;
  options.keychain = keychain_;
  options.revocation_limit = revocation_limit_;
  auto opened = SessionService::open(std::move(*transport), profile_directory(), options);
  if (!opened) throw std::runtime_error(std::string(opened.error().code()));
  service_ = std::move(*opened);
}

// Throws with the decoder's message when the JSON is not a valid gateway request.
gateway::GatewayRequest ServiceTest::request_of(const json::Json& value) {
  auto decoded = gateway::GatewayRequest::from_json(value);
  if (!decoded) throw std::runtime_error(decoded.error());
  return std::move(*decoded);
}

Result<gateway::GatewayResponse> ServiceTest::request(const json::Json& value) {
  return run(service_->request(request_of(value)));
}

Result<gateway::GatewayResponse> ServiceTest::login(const char* identifier, const char* password,
                                                    std::optional<bool> remember) {
  // The "remember" key is only added when a value is given, so its absence can be tested too.
  json::Json value = {{"operation", "login"}, {"body", {{"identifier", identifier}, {"password", password}}}};
  if (remember) value["remember"] = *remember;
  return request(value);
}

Result<gateway::GatewayResponse> ServiceTest::logout() { return request({{"operation", "logout"}}); }

Result<gateway::GatewayResponse> ServiceTest::profile_get() { return request({{"operation", "profile_get"}}); }

// Throws when no lease exists, matching the must-exist rule declared in the header.
Lease ServiceTest::current_lease() {
  auto lease = run(service_->lease());
  if (!lease) throw std::runtime_error(std::string(lease.error().code()));
  return *lease;
}

bool ServiceTest::signed_in() { return run(service_->status()).session.has_value(); }

std::optional<std::string> ServiceTest::marker() const {
  // Reads in binary mode so the exact bytes, line feeds included, come back; a file that cannot be
  // opened counts as missing.
  std::ifstream in(profile_directory() / "restore-allowed", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void ServiceTest::write_marker(std::string_view content) const {
  const auto path = profile_directory() / "restore-allowed";
  // O_NOFOLLOW makes the open fail on a symlink, O_TRUNC leaves exactly the given bytes, and 0600
  // applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("marker");
  // A short write counts as failure, closing the descriptor before throwing.
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ::close(fd);
    throw std::runtime_error("marker write");
  }
  ::close(fd);
}

// Makes the next health reply close its connection, waits for every connection to close, then
// destroys the double so later connects find no listener.
void ServiceTest::stop_gateway_cleanly() {
  Reply closing = Reply::json(200, R"({"status":"ok"})");
  closing.close = true;
  gateway_->route("GET", "/healthz", closing);
  (void)request({{"operation", "health"}});
  for (std::uint64_t c = 1; c <= gateway_->connections_accepted(); ++c)
    ASSERT_TRUE(gateway_->wait_for_connection_closed(c, std::chrono::seconds{5})) << "connection " << c;
  gateway_.reset();
}

// Reads the item under the service's realm, which is the keychain account the service uses.
std::optional<std::string> ServiceTest::keychain_item() const { return keychain_->item(service_->realm()); }

}  // namespace tamzo::session::testing
