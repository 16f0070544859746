// A stand-in gateway on loopback for running the application without the
// real service: /healthz, the anonymous registration and recovery routes,
// sign-in for one demo account, and the messenger behind it with a few
// people and conversations and an account that answers.
//
//   tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]
//
// The account defaults to "demo@tamzo.local" / "demo-password"; the
// TAMZO_DEMO_ACCOUNT environment variable, in the same form, overrides the
// default and --account overrides both.
//
// Writes the CA that signs its certificate to FILE, prints its origin on one
// line and serves until SIGINT or SIGTERM.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_routes.hpp"
#include "demo_messenger.hpp"
#include "gateway_double.hpp"
#include "json/bounded.hpp"
#include "messenger_responder.hpp"
#include "messenger_routes.hpp"

namespace {

using tamzo::testing::RecordedRequest;
using tamzo::testing::Reply;

int usage() {
  std::cerr << "usage: tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]\n";
  return 2;
}

struct DemoAccount {
  std::string identifier;
  std::string password;
};

// "identifier:password", split at the first colon; both parts non-empty.
std::optional<DemoAccount> read_account(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
  return DemoAccount{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string in_twenty_seconds() {
  std::time_t at = std::time(nullptr) + 20;
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The JSON object of a request body, or nothing when it is not one.
std::optional<tamzo::json::Json> object_body(const RecordedRequest& request) {
  auto body = tamzo::json::parse(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

Reply invalid() { return Reply::json(400, R"({"error":"invalid_request","message":"bad body"})"); }

std::string new_flow() {
  static unsigned counter = 0;
  return "demo-flow-" + std::to_string(++counter) + "-" + std::to_string(std::time(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ca_out;
  unsigned long port = 0;
  std::optional<DemoAccount> account = read_account("demo@tamzo.local:demo-password");
  if (const char* setting = std::getenv("TAMZO_DEMO_ACCOUNT"); setting && *setting) {
    account = read_account(setting);
    if (!account) return usage();
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--ca-out" && i + 1 < argc) {
      ca_out = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) return usage();
    } else if (arg == "--account" && i + 1 < argc) {
      account = read_account(argv[++i]);
      if (!account) return usage();
    } else {
      return usage();
    }
  }
  if (ca_out.empty()) return usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tamzo::testing::GatewayDouble gateway(static_cast<std::uint16_t>(port));
    gateway.route("GET", "/healthz", Reply::json(200, R"({"status":"ok"})"));
    gateway.route("POST", "/v1/auth/register", [](const RecordedRequest& request) {
      auto body = object_body(request);
      if (!body || !body->contains("email") || !body->contains("password")) return invalid();
      if (body->value("registration_disclaimer_accepted", false) != true)
        return Reply::json(422, R"({"error":"registration_disclaimer_required"})");
      tamzo::json::Json answer = {{"status", "pending_confirmation"},
                                  {"registration_flow", new_flow()},
                                  {"resend_available_at", in_twenty_seconds()}};
      return Reply::json(201, tamzo::json::write(answer));
    });
    gateway.route("POST", "/v1/auth/register/resend", [](const RecordedRequest& request) {
      auto body = object_body(request);
      if (!body || !body->contains("email")) return invalid();
      tamzo::json::Json answer = {{"status", "sent"},
                                  {"registration_flow", new_flow()},
                                  {"resend_available_at", in_twenty_seconds()}};
      return Reply::json(200, tamzo::json::write(answer));
    });
    gateway.route("POST", "/v1/auth/password-recovery/request", [](const RecordedRequest& request) {
      auto body = object_body(request);
      if (!body || !body->contains("email")) return invalid();
      return Reply::json(202, R"({"status":"accepted"})");
    });
    gateway.route("POST", "/v1/auth/password-recovery/confirm", [](const RecordedRequest& request) {
      auto body = object_body(request);
      if (!body || !body->contains("token") || !body->contains("password")) return invalid();
      if (body->value("token", "") == "expired")
        return Reply::json(410, R"({"error":"recovery_token_expired"})");
      return Reply::json(200, R"({"status":"password_changed"})");
    });

    // The demo account, its token routes, and the messenger behind them:
    // people and conversations with some history, and an account that
    // answers what the demo account sends it.
    tamzo::testing::AuthRoutes auth(gateway, {{account->identifier, account->password, "demo"}});
    auto messenger = std::make_shared<tamzo::testing::MessengerState>();
    tamzo::testing::seed_demo_messenger(*messenger, "demo", account->identifier);
    tamzo::testing::install_messenger_routes(auth, messenger);
    tamzo::testing::MessengerResponder answering(messenger, tamzo::testing::demo_answering_account, {});

    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << gateway.pki().ca.certificate_pem;
    out.close();
    if (!out) {
      std::cerr << "tamzo-demo-gateway: cannot write " << ca_out << "\n";
      return 1;
    }
    std::cout << gateway.origin() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "tamzo-demo-gateway: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
