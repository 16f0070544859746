// Round-trip benchmark: starts the app and the bare WebKitGTK echo program
// side by side and has them take their rounds in turn (each waits on its
// standard input before a round, and the first to go alternates), so that a
// round of one and a round of the other meet nearly the same machine. Prints
// per figure the median and the spread (lowest to highest round) of the mean
// time per call, then the ratios against the goals, taken per pair of rounds,
// and two floors of the gateway ratio on this machine. The first adds the
// transport alone to a task command: where handing a call to a worker and
// back costs more than half the transport call, no gateway_request meets the
// goal. The second is a task command that only waits as long as the transport
// call: during such a wait the main thread and the web process go idle, and
// on a virtual machine whose idle processors sleep, waking them again costs
// tens of microseconds each, which no gateway code can save.
// Needs a display.
//
//   tamzo-bench-roundtrip <app> <baseline> [runs] [rounds per run]

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/roundtrip_common.hpp"

extern char** environ;

namespace {

// Start-up and one round, on a loaded machine.
constexpr int round_limit_ms = 300'000;

using Figures = std::map<std::string, double>;

// One program, started with private data folders, its standard input and
// output held by the driver.
class Program {
 public:
  Program(const std::string& path, int rounds, const std::filesystem::path& home) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("XDG_DATA_HOME=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0) variables.push_back(v);
    }
    variables.push_back("XDG_DATA_HOME=" + (home / "data").string());
    variables.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    std::string program = path;
    std::string count = std::to_string(rounds);
    char* argv[] = {program.data(), count.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  ~Program() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Lets the program run its next round and reads that round's figures.
  std::optional<Figures> round() {
    if (pid_ <= 0 || write(input_, "\n", 1) != 1) return std::nullopt;
    std::string line;
    pollfd watch{output_, POLLIN, 0};
    while (true) {
      auto end = pending_.find('\n');
      if (end != std::string::npos) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.rfind("round ", 0) == 0) break;
        continue;
      }
      if (poll(&watch, 1, round_limit_ms) <= 0) return std::nullopt;
      char buffer[4096];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    Figures figures;
    std::istringstream fields(line.substr(6));
    std::string field;
    while (fields >> field) {
      auto equals = field.find('=');
      if (equals != std::string::npos)
        figures[field.substr(0, equals)] = std::strtod(field.c_str() + equals + 1, nullptr);
    }
    return figures;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_figure(const char* label, const std::vector<double>& values) {
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("  %-26s %.3f ms per call (median of the rounds; rounds %.3f to %.3f)\n", label, median(values), *low,
              *high);
}

void print_ratio(const char* label, const std::vector<double>& per_run, const char* goal) {
  auto [low, high] = std::minmax_element(per_run.begin(), per_run.end());
  std::printf("  %-52s %.3f (pairs %.3f to %.3f; goal %s)\n", label, median(per_run), *low, *high, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app> <baseline> [runs] [rounds per run]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
  auto home = std::filesystem::temp_directory_path() / ("tamzo-bench-roundtrip-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "data");
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);

  std::map<std::string, std::vector<double>> figures;
  std::vector<double> inline_ratio, gateway_ratio, gateway_over_bound, floor_over_bound, waiting_over_bound;
  for (int run = 0; run < runs; ++run) {
    Program app(argv[1], rounds, home / "app" / std::to_string(run));
    Program bare(argv[2], rounds, home / "baseline" / std::to_string(run));
    for (int round = 0; round < rounds; ++round) {
      std::optional<Figures> ours, base;
      // Alternate which goes first so that neither always meets a warm cache.
      for (int turn = 0; turn < 2; ++turn) {
        const bool app_turn = (turn == 0) == ((run * rounds + round) % 2 == 0);
        auto got = (app_turn ? app : bare).round();
        if (!got) {
          std::fprintf(stderr, "%s did not report round %d\n", app_turn ? argv[1] : argv[2], round + 1);
          std::filesystem::remove_all(home);
          return 1;
        }
        (app_turn ? ours : base) = std::move(got);
      }
      for (auto* side : {&*ours, &*base}) {
        for (auto& [name, value] : *side) figures[name].push_back(value);
      }
      const double echo = (*base)["echo"];
      inline_ratio.push_back((*ours)["inline"] / echo);
      gateway_ratio.push_back((*ours)["gateway"] / echo);
      const double bound = echo + 1.5 * (*ours)["transport"];
      gateway_over_bound.push_back((*ours)["gateway"] / bound);
      // A gateway_request is a task command whose body makes the transport
      // call, so the two together are about the least it can take: the
      // lowest the ratio above can read on the machine at hand.
      floor_over_bound.push_back(((*ours)["task"] + (*ours)["transport"]) / bound);
      // A task command that only waits as long as the transport call: what
      // the page's side of a call that long costs, idle threads woken
      // included, with no gateway code in it.
      waiting_over_bound.push_back((*ours)["waiting"] / bound);
    }
  }
  std::filesystem::remove_all(home);

  std::printf(
      "round trip from the page: %d sequential calls per figure and round, %d runs of %d rounds, the two "
      "programs' rounds in turn\n",
      tamzo::bench::roundtrip_calls, runs, rounds);
  print_figure("bare WebKitGTK echo", figures["echo"]);
  print_figure("inline command", figures["inline"]);
  print_figure("task command", figures["task"]);
  print_figure("gateway_request health", figures["gateway"]);
  print_figure("transport alone, health", figures["transport"]);
  print_figure("  paced like page calls", figures["paced"]);
  print_figure("task waiting as long", figures["waiting"]);
  std::printf("ratios (median of the pairs of rounds; lowest to highest pair):\n");
  print_ratio("inline / bare echo", inline_ratio, "<= 1.2");
  print_ratio("gateway_request / bare echo", gateway_ratio, "none, for reading");
  print_ratio("gateway_request / (bare echo + 1.5 x transport alone)", gateway_over_bound, "<= 1.0");
  print_ratio("(task command + transport alone) / (bare echo + 1.5 x transport alone)", floor_over_bound,
              "none: the floor of the ratio above");
  print_ratio("task waiting as long as transport alone / (bare echo + 1.5 x transport alone)", waiting_over_bound,
              "none: the same floor, idle threads woken included");
  return 0;
}
