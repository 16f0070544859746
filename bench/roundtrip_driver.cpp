// Round-trip benchmark: runs the app and the bare WebKitGTK echo program
// alternately, several rounds in each process, and prints per figure the
// median and the spread (lowest to highest round) of the mean time per call,
// then the ratios against the goals, taken per pair of runs (app run i beside
// bare run i) so that a busy moment of the machine falls on both sides.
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

constexpr int run_limit_ms = 300'000;

using Figures = std::map<std::string, std::vector<double>>;

// Runs `program rounds` with private data folders; the figures of its
// "round name=value ..." lines, or nothing when it did not end well.
std::optional<Figures> run_once(const std::string& program, int rounds, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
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
  std::string path = program;
  std::string count = std::to_string(rounds);
  char* argv[] = {path.data(), count.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  pollfd watch{out[0], POLLIN, 0};
  while (poll(&watch, 1, run_limit_ms) > 0) {
    char buffer[4096];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);

  Figures figures;
  std::istringstream lines(text);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("round ", 0) != 0) continue;
    ++seen;
    std::istringstream fields(line.substr(6));
    std::string field;
    while (fields >> field) {
      auto equals = field.find('=');
      if (equals == std::string::npos) continue;
      figures[field.substr(0, equals)].push_back(std::strtod(field.c_str() + equals + 1, nullptr));
    }
  }
  if (seen != rounds) {
    std::fprintf(stderr, "%s reported %d of %d rounds (status %d)\n", program.c_str(), seen, rounds, status);
    return std::nullopt;
  }
  return figures;
}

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
  std::printf("  %-52s %.3f (runs %.3f to %.3f; goal %s)\n", label, median(per_run), *low, *high, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app> <baseline> [runs] [rounds per run]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  auto home = std::filesystem::temp_directory_path() / ("tamzo-bench-roundtrip-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "data");
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);

  Figures app, bare;
  std::vector<double> inline_ratio, gateway_ratio, gateway_over_bound;
  for (int i = 0; i < runs; ++i) {
    std::optional<Figures> ours, base;
    // Alternate which goes first so that neither always meets a warm cache.
    for (int turn = 0; turn < 2; ++turn) {
      const bool app_turn = (turn == 0) == (i % 2 == 0);
      auto figures = run_once(app_turn ? argv[1] : argv[2], rounds, home / (app_turn ? "app" : "baseline"));
      if (!figures) return 1;
      (app_turn ? ours : base) = std::move(figures);
    }
    for (auto& [name, values] : *ours) app[name].insert(app[name].end(), values.begin(), values.end());
    for (auto& [name, values] : *base) bare[name].insert(bare[name].end(), values.begin(), values.end());
    const double echo = median((*base)["echo"]);
    const double transport = median((*ours)["transport"]);
    inline_ratio.push_back(median((*ours)["inline"]) / echo);
    gateway_ratio.push_back(median((*ours)["gateway"]) / echo);
    gateway_over_bound.push_back(median((*ours)["gateway"]) / (echo + 1.5 * transport));
  }
  std::filesystem::remove_all(home);

  std::printf("round trip from the page: %d sequential calls per figure, %d runs of each program, %d rounds per run\n",
              tamzo::bench::roundtrip_calls, runs, rounds);
  print_figure("bare WebKitGTK echo", bare["echo"]);
  print_figure("inline command", app["inline"]);
  print_figure("task command", app["task"]);
  print_figure("gateway_request health", app["gateway"]);
  print_figure("transport alone, health", app["transport"]);
  std::printf("ratios (median of the runs' medians):\n");
  print_ratio("inline / bare echo", inline_ratio, "<= 1.2");
  print_ratio("gateway_request / bare echo", gateway_ratio, "none, for reading");
  print_ratio("gateway_request / (bare echo + 1.5 x transport alone)", gateway_over_bound, "<= 1.0");
  return 0;
}
