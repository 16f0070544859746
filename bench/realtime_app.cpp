// Realtime events as the page gets them: the app as users get it (context
// thread, run time, setup hook, main window on the embedded page), pointed at
// the gateway double. The page signs in, subscribes with a page channel and
// acknowledges the epoch with realtime_ready; then, per round, the double
// pushes 10,000 events over the app's WebSocket, each timed from the moment
// the double starts writing it to the page's callback, checked in order and
// none lost. Beside it, a bare Beast WebSocket client on its own thread reads
// the same 10,000 events from the same double (another account, another
// socket), timed the same way. The two take their rounds in turn, the first
// alternating. Prints one line per round and sides, then the medians and
// spreads and the ratios against the goals.
//
//   scripts/with-display.sh build-bench/bench/tamzo-bench-realtime [rounds]

#include <dirent.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "auth_routes.hpp"
#include "bench/app_options.hpp"
#include "gateway_double.hpp"
#include "shell/web_engine.hpp"

namespace {

using namespace tamzo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr int events_per_round = 10'000;
// A round that has not seen all its events by then has lost some.
constexpr int round_limit_ms = 120'000;

constexpr const char* page_account = "bench";
constexpr const char* bare_account = "bare";

// Wall-clock nanoseconds: the page's clock (performance.timeOrigin +
// performance.now()) counts from the same epoch.
std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A new-message event of a usual size, numbered by "n" (also its sequence).
// The sender is the account itself, so no notification is considered.
std::string event_text(int n, const char* account) {
  const std::string number = std::to_string(n);
  return R"({"type":"message.created","chat_id":"chat_bench","message_id":"m-)" + number + R"(","sequence":)" + number +
         R"(,"sender_user_id":")" + account +
         R"(","created_at":"2026-12-14T18:00:00Z","kind":"text","body":"Привет! Это сообщение для замера: )"
         R"(оно примерно такой длины, как обычная реплика в переписке.","n":)" +
         number + "}";
}

// CPU time by side, from the kernel's per-thread accounts (nanoseconds on a
// CPU): the app's main thread, its run time's workers and lane, the gateway double,
// the bench's own threads, and the web processes that the app started.
struct CpuSplit {
  double main_ns = 0;
  double workers_ns = 0;
  double double_ns = 0;
  double other_ns = 0;
  double web_ns = 0;
};

double scheduled_ns(const std::string& task_dir) {
  std::ifstream in(task_dir + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> numbered_entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') names.emplace_back(entry->d_name);
    }
    closedir(d);
  }
  return names;
}

// Parent of a process, from its stat line (the field after the command name).
long parent_of(const std::string& pid) {
  const std::string stat = first_line("/proc/" + pid + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent);
  return parent;
}

CpuSplit cpu_now() {
  CpuSplit split;
  const std::string self = std::to_string(getpid());
  for (const auto& tid : numbered_entries("/proc/self/task")) {
    const std::string dir = "/proc/self/task/" + tid;
    const double ns = scheduled_ns(dir);
    const std::string name = first_line(dir + "/comm");
    if (tid == self) {
      split.main_ns += ns;
    } else if (name == "tamzo-worker" || name == "tamzo-lane") {
      split.workers_ns += ns;
    } else if (name == "gateway-double") {
      split.double_ns += ns;
    } else {
      split.other_ns += ns;
    }
  }
  std::map<long, long> parents;
  const auto processes = numbered_entries("/proc");
  for (const auto& pid : processes) parents[std::atol(pid.c_str())] = parent_of(pid);
  for (const auto& pid : processes) {
    if (first_line("/proc/" + pid + "/comm") != "WebKitWebProces") continue;
    bool ours = false;
    for (long at = std::atol(pid.c_str()), hops = 0; at > 1 && hops < 16; at = parents[at], ++hops) {
      if (at == getpid()) ours = true;
    }
    if (!ours) continue;
    for (const auto& tid : numbered_entries("/proc/" + pid + "/task")) {
      split.web_ns += scheduled_ns("/proc/" + pid + "/task/" + tid);
    }
  }
  return split;
}

// Microseconds of CPU per event, by side, over one round.
CpuSplit per_event_us(const CpuSplit& before, const CpuSplit& after) {
  const double to_us = 1e3 * events_per_round;
  return CpuSplit{(after.main_ns - before.main_ns) / to_us, (after.workers_ns - before.workers_ns) / to_us,
                  (after.double_ns - before.double_ns) / to_us, (after.other_ns - before.other_ns) / to_us,
                  (after.web_ns - before.web_ns) / to_us};
}

struct Figures {
  double events_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  CpuSplit cpu_us;  // per event
};

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// Latencies from each write to its arrival, and the rate from the first write
// to the last arrival.
Figures figures(const std::vector<std::int64_t>& written_ns, const std::vector<double>& arrived_ns) {
  std::vector<double> latencies_ms(written_ns.size());
  for (std::size_t i = 0; i < written_ns.size(); ++i) latencies_ms[i] = (arrived_ns[i] - written_ns[i]) / 1e6;
  const double span_s = (arrived_ns.back() - static_cast<double>(written_ns.front())) / 1e9;
  return Figures{static_cast<double>(written_ns.size()) / span_s, percentile(latencies_ms, 0.50),
                 percentile(latencies_ms, 0.99)};
}

// One round's pushes to one account: queued from a thread of their own, each
// stamped by the double when its write starts.
class Pushes {
 public:
  explicit Pushes(testing::GatewayDouble& gateway) : gateway_(gateway), written_(events_per_round) {}

  // False when the account has no open socket.
  bool push(const char* account) {
    for (auto& stamp : written_) stamp.store(0);
    for (int i = 0; i < events_per_round; ++i) {
      testing::Push push{testing::Push::Kind::text, event_text(i + 1, account), [this, i] {
                           written_[static_cast<std::size_t>(i)].store(wall_ns(), std::memory_order_relaxed);
                         }};
      if (gateway_.push(account, std::move(push)) != 1) return false;
    }
    return true;
  }

  std::vector<std::int64_t> written() const {
    std::vector<std::int64_t> stamps;
    for (const auto& stamp : written_) stamps.push_back(stamp.load(std::memory_order_relaxed));
    return stamps;
  }

 private:
  testing::GatewayDouble& gateway_;
  std::vector<std::atomic<std::int64_t>> written_;
};

// The baseline: Beast's WebSocket over TLS, read synchronously on its own
// thread, nothing done per message but the arrival time and its number.
class BareClient {
 public:
  BareClient(const testing::GatewayDouble& gateway, const std::string& access_token)
      : tls_(asio::ssl::context::tls_client), ws_(io_, tls_) {
    tls_.load_verify_file(gateway.ca_file().string());
    ws_.next_layer().set_verify_mode(asio::ssl::verify_peer);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(beast::get_lowest_layer(ws_), resolver.resolve("127.0.0.1", std::to_string(gateway.port())));
    SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), "localhost");
    ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
    ws_.next_layer().handshake(asio::ssl::stream_base::client);
    ws_.set_option(websocket::stream_base::decorator([access_token](websocket::request_type& request) {
      request.set(beast::http::field::authorization, "Bearer " + access_token);
    }));
    ws_.read_message_max(33'554'432);
    ws_.handshake("localhost:" + std::to_string(gateway.port()), "/v1/ws");
  }

  // Reads one round's events; a failure text when one is missing, out of
  // order, or the connection fails.
  std::optional<std::string> read_round(std::vector<double>& arrived_ns) {
    arrived_ns.assign(events_per_round, 0);
    beast::flat_buffer buffer;
    for (int i = 0; i < events_per_round; ++i) {
      beast::error_code error;
      ws_.read(buffer, error);
      if (error) return "read: " + error.message();
      arrived_ns[static_cast<std::size_t>(i)] = static_cast<double>(wall_ns());
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      const auto at = text.rfind("\"n\":");
      if (at == std::string_view::npos || std::atoi(std::string(text.substr(at + 4)).c_str()) != i + 1) {
        return "event " + std::to_string(i + 1) + " arrived out of order";
      }
      buffer.consume(buffer.size());
    }
    return std::nullopt;
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws_;
};

struct Round {
  Figures page;
  Figures bare;
};

// Everything the bench commands share; touched by one command at a time.
struct Bench {
  // Serves once main has set the environment.
  testing::GatewayDouble gateway{0, testing::GatewayDouble::Start::later};
  testing::AuthRoutes auth{
      gateway,
      {{"bench@tamzo.local", "bench-password", page_account}, {"bare@tamzo.local", "bare-password", bare_account}}};
  std::unique_ptr<Pushes> page_pushes;
  std::unique_ptr<BareClient> bare;
  std::vector<Round> rounds;
  std::optional<Figures> page_round;
  std::optional<Figures> bare_round;
  CpuSplit page_started;
  std::string failure;

  Bench() { auth.websocket("/v1/ws"); }

  void finish_round() {
    if (!page_round || !bare_round) return;
    rounds.push_back({*page_round, *bare_round});
    page_round.reset();
    bare_round.reset();
  }
};

void print_line(const char* side, int round, const Figures& f) {
  std::printf("  round %d %-22s %8.0f events/s  p50 %7.3f ms  p99 %7.3f ms\n", round, side, f.events_per_second,
              f.p50_ms, f.p99_ms);
  const CpuSplit& c = f.cpu_us;
  std::printf("    CPU us/event: main thread %.1f, run time workers %.1f, web process %.1f, double %.1f, bench %.1f\n",
              c.main_ns, c.workers_ns, c.web_ns, c.double_ns, c.other_ns);
  std::fflush(stdout);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_summary(const std::vector<Round>& rounds) {
  auto spread = [&](const char* label, auto pick, const char* unit) {
    std::vector<double> values;
    for (const auto& r : rounds) values.push_back(pick(r));
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-44s %10.3f %s (median; rounds %.3f to %.3f)\n", label, median(values), unit, *low, *high);
  };
  std::printf("realtime events, %d per round, %zu rounds, the two sides in turn:\n", events_per_round, rounds.size());
  spread(
      "app, double's write to the page's callback", [](const Round& r) { return r.page.events_per_second; },
      "events/s");
  spread(
      "  p50 latency", [](const Round& r) { return r.page.p50_ms; }, "ms");
  spread(
      "  p99 latency", [](const Round& r) { return r.page.p99_ms; }, "ms");
  spread(
      "  CPU per event, main thread", [](const Round& r) { return r.page.cpu_us.main_ns; }, "us");
  spread(
      "  CPU per event, run time workers", [](const Round& r) { return r.page.cpu_us.workers_ns; }, "us");
  spread(
      "  CPU per event, web process", [](const Round& r) { return r.page.cpu_us.web_ns; }, "us");
  spread(
      "  CPU per event, gateway double", [](const Round& r) { return r.page.cpu_us.double_ns; }, "us");
  spread(
      "bare Beast client, write to read", [](const Round& r) { return r.bare.events_per_second; }, "events/s");
  spread(
      "  p50 latency", [](const Round& r) { return r.bare.p50_ms; }, "ms");
  spread(
      "  p99 latency", [](const Round& r) { return r.bare.p99_ms; }, "ms");
  spread(
      "  CPU per event, bare client and pusher", [](const Round& r) { return r.bare.cpu_us.other_ns; }, "us");
  spread(
      "  CPU per event, gateway double", [](const Round& r) { return r.bare.cpu_us.double_ns; }, "us");
  std::printf("against the goals (median of the rounds; lowest to highest round):\n");
  spread(
      "app events/s (goal >= 5000)", [](const Round& r) { return r.page.events_per_second; }, "");
  spread(
      "bare events/s / app events/s (goal <= 1.5)",
      [](const Round& r) { return r.bare.events_per_second / r.page.events_per_second; }, "");
  std::fflush(stdout);
}

bridge::Decoded<json::OrderedJson> whole_arguments(const shell::Invocation& call) { return call.args; }

void add_bench_commands(std::vector<bridge::Command>& table, shell::Capability& capability,
                        std::shared_ptr<Bench> bench) {
  using bridge::Answer;
  using bridge::AnswerLater;
  using bridge::NoArgument;
  // Queues one round's events for the page's socket from a thread of its
  // own, and answers once they are queued.
  table.push_back(bridge::inline_command_answering_later<NoArgument>(
      "bench_push", bridge::no_argument,
      [bench](const std::shared_ptr<shell::Window>&, const DesktopRuntime*, NoArgument&, AnswerLater answer) {
        bench->page_started = cpu_now();
        std::thread([bench, answer = std::move(answer)] {
          if (!bench->page_pushes) bench->page_pushes = std::make_unique<Pushes>(bench->gateway);
          if (!bench->page_pushes->push(page_account)) return answer(BridgeError{"bench_no_socket"});
          answer(json::OrderedJson(nullptr));
        }).detach();
      },
      /*needs_runtime=*/false));
  // The page's arrival times of one round ({arrivals: [wall ms...]}), or
  // {failure: text}; answers {p50_ms} for the page to show nothing of it.
  table.push_back(bridge::inline_command<json::OrderedJson>(
      "bench_page_round", whole_arguments,
      [bench](shell::Window&, const DesktopRuntime*, json::OrderedJson& args) -> Answer {
        if (args.contains("failure")) {
          bench->failure = "page: " + args["failure"].get<std::string>();
          return BridgeError{"bench_failed"};
        }
        const auto& arrivals = args["arrivals"];
        std::vector<double> arrived_ns;
        for (const auto& at : arrivals) arrived_ns.push_back(at.get<double>() * 1e6);
        const auto written = bench->page_pushes->written();
        if (arrived_ns.size() != written.size() || std::count(written.begin(), written.end(), 0) != 0) {
          bench->failure = "page: arrivals do not match the writes";
          return BridgeError{"bench_failed"};
        }
        bench->page_round = figures(written, arrived_ns);
        bench->page_round->cpu_us = per_event_us(bench->page_started, cpu_now());
        print_line("app page channel", static_cast<int>(bench->rounds.size()) + 1, *bench->page_round);
        bench->finish_round();
        return json::OrderedJson(nullptr);
      },
      /*needs_runtime=*/false));
  // One round of the bare client, on a thread of its own.
  table.push_back(bridge::inline_command_answering_later<NoArgument>(
      "bench_bare_round", bridge::no_argument,
      [bench](const std::shared_ptr<shell::Window>&, const DesktopRuntime*, NoArgument&, AnswerLater answer) {
        std::thread([bench, answer = std::move(answer)] {
          try {
            if (!bench->bare)
              bench->bare = std::make_unique<BareClient>(bench->gateway, bench->auth.issue(bare_account).access_token);
            Pushes pushes(bench->gateway);
            std::vector<double> arrived_ns;
            const CpuSplit started = cpu_now();
            std::thread pusher([&] { pushes.push(bare_account); });
            auto failure = bench->bare->read_round(arrived_ns);
            pusher.join();
            if (failure) {
              bench->failure = "bare: " + *failure;
              return answer(BridgeError{"bench_failed"});
            }
            bench->bare_round = figures(pushes.written(), arrived_ns);
            bench->bare_round->cpu_us = per_event_us(started, cpu_now());
            print_line("bare Beast client", static_cast<int>(bench->rounds.size()) + 1, *bench->bare_round);
            bench->finish_round();
            answer(json::OrderedJson(nullptr));
          } catch (const std::exception& error) {
            bench->failure = std::string("bare: ") + error.what();
            answer(BridgeError{"bench_failed"});
          }
        }).detach();
      },
      /*needs_runtime=*/false));
  for (const char* name : {"bench_push", "bench_page_round", "bench_bare_round"}) capability.permissions.emplace(name);
}

// The page's side. Signs in, subscribes, acknowledges every epoch at once,
// and checks every event of a round against the one expected next (its
// number, and its order in the epoch).
std::string page_script(int rounds) {
  return R"JS(
    const host = window.__HOST_INTERNALS__;
    const invoke = host.invoke;
    const total = )JS" +
         std::to_string(events_per_round) + R"JS(;
    const limitMs = )JS" +
         std::to_string(round_limit_ms) + R"JS(;
    const signedIn = await invoke("gateway_request",
      { request: { operation: "login", body: { identifier: "bench@tamzo.local", password: "bench-password" } } });
    if (signedIn.status !== 200) throw new Error("sign-in answered " + signedIn.status);

    let connected = null;
    const isConnected = new Promise((resolve) => { connected = resolve; });
    let lastOrder = 0;
    let round = null;  // {arrivals, next, failure, done}
    const id = host.addCallback((frame) => {
      if (!("message" in frame)) return;
      const m = frame.message;
      if (m.kind === "reconcile") {
        lastOrder = 0;
        if (round) round.failure = round.failure || "a new epoch in the middle of a round";
        invoke("realtime_ready", { epoch: m.epoch });
        return;
      }
      if (m.kind === "status") {
        if (m.state === "connected") connected();
        return;
      }
      if (m.kind !== "event") return;
      const at = performance.timeOrigin + performance.now();
      if (m.order !== lastOrder + 1) round && (round.failure = round.failure || `order ${m.order} after ${lastOrder}`);
      lastOrder = m.order;
      if (!round) return;
      if (m.event.n !== round.next + 1) {
        round.failure = round.failure || `event ${m.event.n} where ${round.next + 1} was due`;
      }
      round.arrivals[round.next++] = at;
      if (round.next === total) round.done();
    });
    await invoke("realtime_start", { onEvent: "__CHANNEL__:" + id });
    await isConnected;

    const pageRound = async () => {
      let done = null;
      const finished = new Promise((resolve) => { done = resolve; });
      round = { arrivals: new Array(total), next: 0, failure: null, done };
      await invoke("bench_push", {});
      const late = setTimeout(() => {
        round.failure = round.failure || `${round.next} of ${total} events in ${limitMs} ms`;
        done();
      }, limitMs);
      await finished;
      clearTimeout(late);
      const ended = round;
      round = null;
      // A failure is answered with an error, which ends the probe.
      await invoke("bench_page_round", ended.failure ? { failure: ended.failure } : { arrivals: ended.arrivals });
    };
    for (let r = 0; r < )JS" +
         std::to_string(rounds) + R"JS(; r++) {
      if (r % 2 === 0) {
        await pageRound();
        await invoke("bench_bare_round", {});
      } else {
        await invoke("bench_bare_round", {});
        await pageRound();
      }
    })JS";
}

}  // namespace

int main(int argc, char** argv) {
  shell::prepare_web_engine();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  auto shared = std::make_shared<Bench>();
  setenv("MSG_TAURI_GATEWAY_ORIGIN", shared->gateway.origin().c_str(), 1);
  setenv("MSG_TAURI_GATEWAY_CA_FILE", shared->gateway.ca_file().c_str(), 1);
  shared->gateway.start();

  auto built = bench::app_options();
  if (!built) return 101;
  shell::ApplicationOptions& options = *built;
  runtime::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 8);
  std::vector<bridge::Command> table = bridge::production_commands();
  add_bench_commands(table, options.context.capability, shared);
  bench::handle_commands(options, std::move(table), runtime);
  options.page_probe = std::string(bench::sign_in_card_drawn) + page_script(rounds);
  options.on_page_probed = [shared](const std::string&, bool finished, const std::string&) {
    if (finished && !shared->rounds.empty()) {
      print_summary(shared->rounds);
    } else {
      std::fprintf(stderr, "realtime bench failed: %s\n",
                   shared->failure.empty() ? "the page's script failed" : shared->failure.c_str());
    }
    std::fflush(stdout);
    std::_Exit(finished && shared->failure.empty() ? 0 : 3);
  };
  auto outcome = shell::Application::run(std::move(options));
  std::_Exit(std::holds_alternative<int>(outcome) ? 2 : 1);
}
