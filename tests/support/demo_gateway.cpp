// A stand-in gateway on loopback for running the application without the
// real service: /healthz, sign-in, registration with a confirmation code,
// password recovery, the token routes, and the messenger behind them: the
// demo account starts with a few people and conversations, and an account
// that answers what it is sent. What the real gateway would e-mail (codes
// and reset links) is printed on standard error instead.
//
//   tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]
//                      [--resend-seconds N] [--bulk-groups N]
//
// The account defaults to "demo@tamzo.local" / "demo-password"; the
// TAMZO_DEMO_ACCOUNT environment variable, in the same form, overrides the
// default and --account overrides both. --resend-seconds is the time between
// two confirmation codes of one registration (30 by default). --bulk-groups
// gives the demo account N more groups of its own (for measuring long lists).
//
// Writes the CA that signs its certificate to FILE, prints its origin on one
// line of standard output and serves until SIGINT or SIGTERM. SIGUSR1 ends
// every session, as a sign-out elsewhere would: the app's next call is
// refused and it shows the sign-in card again.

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
#include <stdexcept>
#include <string>
#include <string_view>

#include "auth_routes.hpp"
#include "demo_messenger.hpp"
#include "gateway_double.hpp"
#include "messenger_responder.hpp"
#include "messenger_routes.hpp"

namespace {

using tamzo::testing::Reply;

int usage() {
  std::cerr << "usage: tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]"
               " [--resend-seconds N] [--bulk-groups N]\n";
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
  unsigned long bulk_groups = 0;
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
    } else if (arg == "--bulk-groups" && i + 1 < argc) {
      char* end = nullptr;
      bulk_groups = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || bulk_groups > 100'000) return usage();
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
  sigaddset(&signals, SIGUSR1);
  // Blocked before the server's threads start, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    tamzo::testing::GatewayDouble gateway(static_cast<std::uint16_t>(port));
    gateway.route("GET", "/healthz", Reply::json(200, R"({"status":"ok"})"));

    // The demo account, the account and token routes, and the messenger
    // behind them: people and conversations with some history, and an
    // account that answers what the demo account sends it. Accounts that
    // register here start with an empty messenger.
    tamzo::testing::AuthRoutes auth(
        gateway, {{account->identifier, account->password, "demo", "", tamzo::testing::demo_display_name}});
    auth.set_resend_interval(std::chrono::seconds{resend_seconds});
    auth.on_mail([origin = gateway.origin()](const tamzo::testing::Mail& mail) { print_mail(mail, origin); });
    auto messenger = std::make_shared<tamzo::testing::MessengerState>();
    tamzo::testing::seed_demo_messenger(*messenger, "demo", account->identifier);
    for (unsigned long n = 1; n <= bulk_groups; ++n) {
      const std::string number = std::to_string(n);
      const std::string padded = std::string(number.size() < 5 ? 5 - number.size() : 0, '0') + number;
      auto made = messenger->group_create("demo", {{"chat_id", "grp_bulk_" + padded},
                                                   {"name", "Группа " + padded},
                                                   {"description", "Группа для длинного списка"},
                                                   {"member_user_ids", tamzo::json::Json::array()}});
      if (made.status >= 300) throw std::runtime_error("bulk group refused");
    }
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
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
      auth.end_all_sessions();
      std::cerr << "tamzo-demo-gateway: every session ended" << std::endl;
    }
  } catch (const std::exception& error) {
    std::cerr << "tamzo-demo-gateway: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
