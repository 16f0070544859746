// A stand-in gateway on loopback for running the application without the
// real service: /healthz, the anonymous registration and recovery routes,
// sign-in for one demo account, and the realtime WebSocket, which pings its
// clients every 20 s so that an idle connection stays open.
//
//   tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]
//                      [--control-stdin]
//
// The account defaults to "demo@tamzo.local" / "demo-password"; the
// TAMZO_DEMO_ACCOUNT environment variable, in the same form, overrides the
// default and --account overrides both.
//
// Writes the CA that signs its certificate to FILE, prints its origin on one
// line and serves until SIGINT or SIGTERM.
//
// With --control-stdin it also reads commands, one per line, and answers each
// with one line on standard output (for tests that drive it):
//   wait-sockets N        waits up to 20 s until N WebSockets are open: "ok" or "timeout"
//   push ACCOUNT TEXT     sends TEXT as a text frame to every socket of ACCOUNT: "pushed N"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "auth_routes.hpp"
#include "gateway_double.hpp"
#include "json/bounded.hpp"

namespace {

using tamzo::testing::RecordedRequest;
using tamzo::testing::Reply;

int usage() {
  std::cerr << "usage: tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]"
               " [--control-stdin]\n";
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

// Answers the commands read from standard input until it ends.
void serve_control(tamzo::testing::GatewayDouble& gateway) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view command = line;
    if (command.starts_with("wait-sockets ")) {
      const auto count = std::strtoul(line.c_str() + 13, nullptr, 10);
      const bool open = gateway.wait_for_open_sockets(count, std::chrono::seconds{20});
      std::cout << (open ? "ok" : "timeout") << std::endl;
    } else if (command.starts_with("push ")) {
      command.remove_prefix(5);
      const auto space = command.find(' ');
      if (space == std::string_view::npos) {
        std::cout << "error: push ACCOUNT TEXT" << std::endl;
        continue;
      }
      const auto sent = gateway.push_text(command.substr(0, space), std::string(command.substr(space + 1)));
      std::cout << "pushed " << sent << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
}

std::string new_flow() {
  static unsigned counter = 0;
  return "demo-flow-" + std::to_string(++counter) + "-" + std::to_string(std::time(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ca_out;
  unsigned long port = 0;
  bool control = false;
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
    } else if (arg == "--control-stdin") {
      control = true;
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

    // The demo account, its token routes, and the first bearer routes a
    // signed-in page asks for.
    tamzo::testing::AuthRoutes auth(gateway, {{account->identifier, account->password, "demo"}});
    auth.bearer_route("GET", "/v1/profile",
                      Reply::json(200, R"({"account_id":"demo","display_name":"Demo","locale":"ru"})"));
    auth.bearer_route("GET", "/v1/chats", Reply::json(200, R"({"items":[]})"));
    auth.bearer_route("GET", "/v1/contacts", Reply::json(200, R"({"items":[]})"));
    auth.websocket("/v1/ws");

    std::ofstream out(ca_out, std::ios::binary | std::ios::trunc);
    out << gateway.pki().ca.certificate_pem;
    out.close();
    if (!out) {
      std::cerr << "tamzo-demo-gateway: cannot write " << ca_out << "\n";
      return 1;
    }
    std::cout << gateway.origin() << std::endl;

    if (control) std::thread(serve_control, std::ref(gateway)).detach();

    // Every 20 s of waiting for the end, a ping to every open WebSocket.
    const timespec keepalive{20, 0};
    while (sigtimedwait(&signals, nullptr, &keepalive) < 0) {
      if (errno != EAGAIN && errno != EINTR) break;
      if (errno == EAGAIN) gateway.push_to_all(tamzo::testing::Push{tamzo::testing::Push::Kind::ping, "demo"});
    }
    // The control thread may be inside a command that uses the gateway:
    // leave without tearing the gateway down under it.
    if (control) {
      std::cout.flush();
      std::_Exit(0);
    }
  } catch (const std::exception& error) {
    std::cerr << "tamzo-demo-gateway: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
