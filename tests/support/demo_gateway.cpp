// A stand-in gateway on loopback for running the application without the
// real service: /healthz, sign-in, registration with a confirmation code,
// password recovery, the token routes, the messenger behind them, and the
// realtime WebSocket: the demo account starts with a few people and
// conversations, and an account that answers what it is sent; every change
// reaches the open WebSockets of its members, which are pinged every 20 s so
// that an idle connection stays open; a few attachments to save and open.
// What the real gateway would e-mail (codes and reset links) is printed on
// standard error instead.
//
//   tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]
//                      [--resend-seconds N] [--bulk-groups N] [--bulk-messages N]
//                      [--control-stdin]
//
// The account defaults to "demo@tamzo.local" / "demo-password"; the
// TAMZO_DEMO_ACCOUNT environment variable, in the same form, overrides the
// default and --account overrides both. --resend-seconds is the time between
// two confirmation codes of one registration (30 by default). --bulk-groups
// gives the demo account N more groups of its own (for measuring long lists).
// --bulk-messages N gives it the group "Длинная переписка" holding N messages
// (for measuring long conversations; N may be 0 for the same group empty).
//
// Writes the CA that signs its certificate to FILE, prints its origin on one
// line of standard output and serves until SIGINT or SIGTERM. SIGUSR1 ends
// every session, as a sign-out elsewhere would: the app's next call is
// refused and it shows the sign-in card again.
//
// With --control-stdin it also reads commands, one per line, and answers each
// with one line on standard output (for tests that drive it):
//   wait-sockets N        waits up to 20 s until N WebSockets are open: "ok" or "timeout"
//   push ACCOUNT TEXT     sends TEXT as a text frame to every socket of ACCOUNT: "pushed N"
//   drop ACCOUNT          closes the TCP connection of every socket of ACCOUNT, without a
//                         close frame, as a broken network would: "dropped N"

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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "auth_routes.hpp"
#include "demo_messenger.hpp"
#include "gateway_double.hpp"
#include "media_assets.hpp"
#include "messenger_responder.hpp"
#include "messenger_routes.hpp"

namespace {

using tamzo::testing::Reply;

int usage() {
  std::cerr << "usage: tamzo-demo-gateway --ca-out FILE [--port N] [--account IDENTIFIER:PASSWORD]"
               " [--resend-seconds N] [--bulk-groups N] [--bulk-messages N] [--control-stdin]\n";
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
    } else if (command.starts_with("drop ")) {
      command.remove_prefix(5);
      const auto dropped = gateway.push(command, tamzo::testing::Push{tamzo::testing::Push::Kind::drop, ""});
      std::cout << "dropped " << dropped << std::endl;
    } else {
      std::cout << "error: unknown command" << std::endl;
    }
  }
}

// One line per mail, so that a person (or a test) can read codes and links.
void print_mail(const tamzo::testing::Mail& mail, const std::string& origin) {
  if (mail.kind == tamzo::testing::Mail::Kind::confirmation_code) {
    std::cerr << "tamzo-demo-gateway: mail to " << mail.to << ": confirmation code " << mail.secret << std::endl;
  } else {
    std::cerr << "tamzo-demo-gateway: mail to " << mail.to << ": password reset token " << mail.secret << " link "
              << origin << "/reset-password#token=" << mail.secret << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ca_out;
  unsigned long port = 0;
  bool control = false;
  unsigned long resend_seconds = 30;
  unsigned long bulk_groups = 0;
  std::optional<unsigned long> bulk_messages;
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
    } else if (arg == "--bulk-messages" && i + 1 < argc) {
      char* end = nullptr;
      bulk_messages = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || *bulk_messages > 1'000'000) return usage();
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
    // Every change reaches the open WebSockets of the accounts it concerns.
    messenger->add_event_sink(
        [&gateway](std::string_view account_id, std::string text) { gateway.push_text(account_id, std::move(text)); });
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
    if (bulk_messages) tamzo::testing::seed_long_conversation(*messenger, "demo", *bulk_messages);
    tamzo::testing::install_messenger_routes(auth, messenger);
    tamzo::testing::MessengerResponder answering(messenger, tamzo::testing::demo_answering_account, {});
    // A few attachments that saving and opening can be tried with.
    tamzo::testing::MediaAssets media(auth);
    tamzo::testing::add_demo_assets(media);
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

    // Every 20 s of waiting for the end, a ping to every open WebSocket;
    // SIGUSR1 ends every session, as a sign-out elsewhere would.
    const timespec keepalive{20, 0};
    for (;;) {
      const int received = sigtimedwait(&signals, nullptr, &keepalive);
      if (received == SIGUSR1) {
        auth.end_all_sessions();
        std::cerr << "tamzo-demo-gateway: every session ended" << std::endl;
        continue;
      }
      if (received >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) break;
      gateway.push_to_all(tamzo::testing::Push{tamzo::testing::Push::Kind::ping, "demo"});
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
