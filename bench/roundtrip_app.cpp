// The application's command round trip as the page sees it: the app as users
// get it (context thread, run time, setup hook, main window on the embedded
// page), pointed at the gateway double, with commands of the bench's own
// built from the bridge's templates beside the production table. Once the
// page shows its sign-in card, the page times 2,000 sequential calls each of
// an inline command, a task command and `gateway_request` health, and asks
// native code to time the transport alone doing the same health call (back to
// back, and again paced like the page's calls); then it times a task command
// that waits as long as the transport call took. Every round runs once the
// driver says so on standard input, and gives one line of figures on standard
// output.
//
//   tamzo-bench-roundtrip-app [rounds]

#include <stdlib.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_options.hpp"
#include "bench/roundtrip_common.hpp"
#include "bridge.hpp"
#include "gateway/operation/prepare.hpp"
#include "gateway/response.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "runtime/runtime.hpp"
#include "shell/application.hpp"
#include "shell/web_engine.hpp"
#include "trusted_origin.hpp"

namespace {

using namespace tamzo;
using Clock = std::chrono::steady_clock;

// The transport alone: the same health call the page's gateway_request makes,
// on a transport of its own, timed where it is awaited. Back to back when
// `pause` is zero; otherwise each call waits `pause` first, as long as a page
// call's round trip, so that the threads it wakes (ours and the double's)
// have gone idle as they have between the page's calls, and only the calls
// are timed.
runtime::Task<bridge::Answer> time_transport(std::shared_ptr<gateway::Transport> transport,
                                             gateway::operation::PreparedOperation health,
                                             std::chrono::microseconds pause) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  Clock::duration calls_took{};
  auto once = [&]() -> runtime::Task<bool> {
    if (pause.count() > 0) {
      timer.expires_after(pause);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    const auto started = Clock::now();
    auto result = co_await transport->perform(health, std::nullopt);
    calls_took += Clock::now() - started;
    co_return result && result->status == 200;
  };
  for (int i = 0; i < bench::roundtrip_warm_up; ++i) {
    if (!co_await once()) co_return BridgeError{"bench_transport_failed"};
  }
  calls_took = {};
  const auto started = Clock::now();
  for (int i = 0; i < bench::roundtrip_calls; ++i) {
    if (!co_await once()) co_return BridgeError{"bench_transport_failed"};
  }
  const auto took = pause.count() > 0 ? calls_took : Clock::now() - started;
  const double mean = std::chrono::duration<double, std::milli>(took).count() / bench::roundtrip_calls;
  co_return json::OrderedJson{{"mean", mean}};
}

// A pause the page gives in milliseconds, never below zero.
std::chrono::microseconds pause_from(const std::string& milliseconds) {
  const auto pause = std::chrono::microseconds(std::llround(std::strtod(milliseconds.c_str(), nullptr) * 1000));
  return std::max(pause, std::chrono::microseconds(0));
}

// {"pause_ms": text}: the argument of the commands that wait.
bridge::Decoded<std::string> decode_pause(const shell::Invocation& call) {
  return bridge::decode_text(call.args, call.command, "pause_ms");
}

void add_bench_commands(std::vector<bridge::Command>& table, shell::Capability& capability,
                        std::shared_ptr<gateway::Transport> transport, gateway::operation::PreparedOperation health) {
  using bridge::Answer;
  using bridge::NoArgument;
  // Answers null on the handler's own call, after the checks every inline
  // command passes (runtime lookup, local window).
  table.push_back(bridge::inline_command<NoArgument>(
      "bench_inline", bridge::no_argument,
      [](shell::Window&, const DesktopRuntime*, NoArgument&) -> Answer { return json::OrderedJson(nullptr); }));
  // Answers null from a task, after the checks of a task command that needs
  // the session service.
  table.push_back(bridge::task_command<NoArgument>(
      "bench_task", bridge::KeptCode::answered, bridge::no_argument,
      [](bridge::TaskCall, NoArgument) -> runtime::Task<Answer> { co_return json::OrderedJson(nullptr); }));
  // {"pause_ms": "0"} for back to back.
  table.push_back(bridge::task_command<std::string>("bench_transport", bridge::KeptCode::left_to_body, decode_pause,
                                                    [transport, health](bridge::TaskCall, std::string pause_ms) {
                                                      return time_transport(transport, health, pause_from(pause_ms));
                                                    }));
  // Answers null from a task after waiting {"pause_ms"} on a timer: a task
  // command as long as a gateway call, with no gateway code in it. While it
  // waits, the main thread and the web process go idle as they do during a
  // gateway call, and waking them costs what it costs on the machine at hand.
  table.push_back(
      bridge::task_command<std::string>("bench_task_waiting", bridge::KeptCode::answered, decode_pause,
                                        [](bridge::TaskCall, std::string pause_ms) -> runtime::Task<Answer> {
                                          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
                                          timer.expires_after(pause_from(pause_ms));
                                          co_await timer.async_wait(boost::asio::use_awaitable);
                                          co_return json::OrderedJson(nullptr);
                                        }));
  table.push_back(bridge::inline_command<std::string>(
      "bench_report",
      [](const shell::Invocation& call) { return bridge::decode_text(call.args, call.command, "line"); },
      [](shell::Window&, const DesktopRuntime*, std::string& line) -> Answer {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return json::OrderedJson(nullptr);
      },
      /*needs_runtime=*/false));
  // Answers once a line has come on standard input, without holding up the
  // loop or a worker meanwhile.
  table.push_back(bridge::inline_command_answering_later<NoArgument>(
      "bench_go", bridge::no_argument,
      [](const std::shared_ptr<shell::Window>&, const DesktopRuntime*, NoArgument&, bridge::AnswerLater answer) {
        std::thread([answer = std::move(answer)] {
          std::string line;
          std::getline(std::cin, line);
          answer(json::OrderedJson(nullptr));
        }).detach();
      },
      /*needs_runtime=*/false));
  for (const char* name :
       {"bench_inline", "bench_task", "bench_task_waiting", "bench_transport", "bench_report", "bench_go"}) {
    capability.permissions.emplace(name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  shell::prepare_web_engine();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  // Serves once the environment is set.
  testing::GatewayDouble gateway{0, testing::GatewayDouble::Start::later};
  gateway.route("GET", "/healthz", testing::Reply::json(200, R"({"status":"ok"})"));
  setenv("MSG_TAURI_GATEWAY_ORIGIN", gateway.origin().c_str(), 1);
  setenv("MSG_TAURI_GATEWAY_CA_FILE", gateway.ca_file().c_str(), 1);
  gateway.start();

  auto transport = gateway::Transport::from_configuration(*origin::parse_origin(gateway.origin()), gateway.ca_file());
  if (!transport) return 4;
  const gateway::operation::PreparedOperation health{*url::Url::parse(gateway.origin() + "/healthz"),
                                                     std::nullopt,
                                                     "application/json",
                                                     boost::beast::http::verb::get,
                                                     false,
                                                     gateway::operation::AuthMode::Anonymous,
                                                     gateway::operation::Operation::health};

  auto built = bench::app_options();
  if (!built) return 101;
  shell::ApplicationOptions& options = *built;
  runtime::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 8);
  std::vector<bridge::Command> table = bridge::production_commands();
  add_bench_commands(table, options.context.capability, *transport, health);
  bench::handle_commands(options, std::move(table), runtime);
  // Starts once the page is quiet: its sign-in card drawn after its first
  // calls (desktop status, restore) have been answered.
  options.page_probe = std::string(bench::sign_in_card_drawn) + bench::roundtrip_script() +
                       R"JS(
    const health = { request: { operation: "health" } };
    for (let round = 0; round < )JS" +
                       std::to_string(rounds) + R"JS(; round++) {
      await go();
      const inline = await measure("bench_inline", {});
      const task = await measure("bench_task", {});
      const gateway = await measure("gateway_request", health);
      const transport = await invoke("bench_transport", { pause_ms: "0" });
      const paced = await invoke("bench_transport", { pause_ms: String(inline.mean) });
      const waiting = await measure("bench_task_waiting", { pause_ms: String(transport.mean) });
      await report(`round ${figure("inline", inline)} ${figure("task", task)} ${figure("gateway", gateway)} ` +
                   `${figure("transport", transport)} ${figure("paced", paced)} ${figure("waiting", waiting)}`);
    })JS";
  options.on_page_probed = [](const std::string&, bool finished, const std::string&) {
    std::fflush(stdout);
    std::_Exit(finished ? 0 : 3);
  };
  auto outcome = shell::Application::run(std::move(options));
  std::_Exit(std::holds_alternative<int>(outcome) ? 2 : 1);
}
