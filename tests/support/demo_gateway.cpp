// A stand-in gateway on loopback for running the application without the
// real service: /healthz, sign-in, registration with a confirmation code,
// password recovery, the token routes, and the first bearer routes a
// signed-in page asks for. What the real gateway would e-mail (codes and
// reset links) is printed on standard error instead.
//
//   tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]
//                      [--resend-seconds N]
//
// The account defaults to "demo@tamzo.local" / "demo-password"; the
// TAMZO_DEMO_ACCOUNT environment variable, in the same form, overrides the
// default and --account overrides both. --resend-seconds is the time between
// two confirmation codes of one registration (30 by default).
//
// Writes the CA that signs its certificate to FILE, prints its origin on one
// line of standard output and serves until SIGINT or SIGTERM.

#include <signal.h>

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

#include "auth_routes.hpp"
#include "gateway_double.hpp"

namespace {

using tamzo::testing::Reply;

int usage() {
  std::cerr << "usage: tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]"
               " [--resend-seconds N]\n";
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

// One line per mail, so that a person (or a test) can read codes and links.
void print_mail(const tamzo::testing::Mail& mail, const std::string& origin) {
  if (mail.kind == tamzo::testing::Mail::Kind::confirmation_code) {
    std::cerr << "tamzo-demo-gateway: mail to " << mail.to << ": confirmation code " << mail.secret << std::endl;
  } else {
    std::cerr << "tamzo-demo-gateway: mail to " << mail.to << ": password reset token " << mail.secret
              << " link " << origin << "/reset-password#token=" << mail.secret << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ca_out;
  unsigned long port = 0;
  unsigned long resend_seconds = 30;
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
    } else if (arg == "--resend-seconds" && i + 1 < argc) {
      char* end = nullptr;
      resend_seconds = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || resend_seconds > 86'400) return usage();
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

    // The demo account, the account and token routes, and the first bearer
    // routes a signed-in page asks for.
    tamzo::testing::AuthRoutes auth(gateway, {{account->identifier, account->password, "demo", "", "Demo"}});
    auth.set_resend_interval(std::chrono::seconds{resend_seconds});
    auth.on_mail([origin = gateway.origin()](const tamzo::testing::Mail& mail) { print_mail(mail, origin); });
    auth.bearer_route("GET", "/v1/chats", Reply::json(200, R"({"items":[]})"));
    auth.bearer_route("GET", "/v1/contacts", Reply::json(200, R"({"items":[]})"));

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
