// The test notification server as a program, for tests that drive the real
// app: it owns org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, prints "ready" once it does, then answers one
// line per command read from standard input:
//
//   wait-shown N      the notifications shown so far, as a JSON array, once
//                     there are at least N; "timeout" after 30 s
//   action ID KEY     emits ActionInvoked(ID, KEY) as the server; "ok"
//   hold              from now on Notify is never answered; "ok"
//   wait-held N       "ok" once at least N Notify calls were held; "timeout"
//                     after 30 s
//
// It ends at the end of its input.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "notification_server.hpp"

namespace {

constexpr auto wait_bound = std::chrono::seconds{30};

std::string shown_json(const tamzo::testing::NotificationServer& server) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& shown : server.shown()) {
    all.push_back({{"id", shown.id},
                   {"app_name", shown.app_name},
                   {"summary", shown.summary},
                   {"body", shown.body},
                   {"actions", shown.actions}});
  }
  return all.dump();
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::cerr << "no DBUS_SESSION_BUS_ADDRESS\n";
    return 2;
  }
  try {
    tamzo::testing::NotificationServer server(address);
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command == "wait-shown") {
        std::size_t count = 0;
        words >> count;
        std::cout << (server.wait_for_shown(count, wait_bound) ? shown_json(server) : "timeout") << std::endl;
      } else if (command == "action") {
        std::uint32_t id = 0;
        std::string key;
        if (words >> id >> key) {
          server.invoke_action(id, key);
          std::cout << "ok" << std::endl;
        } else {
          std::cout << "bad command" << std::endl;
        }
      } else if (command == "hold") {
        server.hold_notify(true);
        std::cout << "ok" << std::endl;
      } else if (command == "wait-held") {
        std::size_t count = 0;
        words >> count;
        std::cout << (server.wait_for_held(count, wait_bound) ? "ok" : "timeout") << std::endl;
      } else {
        std::cout << "unknown command" << std::endl;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
