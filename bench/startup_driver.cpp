// Start-up benchmark: runs the application and a bare WebKitGTK program side
// by side, alternating, and prints the ratios of their medians: time from
// process start until the app has painted its sign-in card, against the bare
// program's load event, and PSS of the whole process tree (UI, web and
// network processes) once each has painted its page. Needs a display.
//
//   tamzo-bench-startup <app> <baseline> [runs]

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
#include <string>
#include <vector>

#include "bench/startup_common.hpp"

extern char** environ;

namespace {

constexpr int load_limit_ms = 60'000;

struct Sample {
  double load_ms;
  double painted_ms;
  double pss_kib;
  // CPU time of the program's process tree up to that moment.
  double cpu_ms;
  // With TAMZO_BENCH_STAGES set: each stage the program reported, in ms
  // since its spawn.
  std::vector<std::pair<std::string, double>> stages;
};

std::optional<Sample> run_once(const std::string& program, const std::filesystem::path& home) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);

  // A private data folder per program, so the app's setup finds it private.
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
  char* argv[] = {path.data(), nullptr};

  pid_t pid = 0;
  std::uint64_t started = tamzo::bench::monotonic_ns();
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }

  // Stage lines come first; the report line ends the output.
  std::string text, line;
  std::vector<std::pair<std::string, double>> stages;
  pollfd watch{out[0], POLLIN, 0};
  while (line.empty() && poll(&watch, 1, load_limit_ms) > 0) {
    char buffer[4096];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; line.empty() && (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      std::string next = text.substr(0, end);
      unsigned long long at = 0;
      int name_at = 0;
      if (std::sscanf(next.c_str(), "stage %llu %n", &at, &name_at) == 1 && name_at > 0) {
        stages.emplace_back(next.substr(static_cast<std::size_t>(name_at)),
                            (static_cast<double>(at) - static_cast<double>(started)) / 1e6);
      } else {
        line = next;
      }
    }
  }
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  unsigned long long loaded = 0, pss = 0, painted = 0;
  double cpu_ms = 0;
  // A program that reports no painted moment was measured once painted.
  const int fields = std::sscanf(line.c_str(), "loaded_ns=%llu pss_kib=%llu painted_ns=%llu cpu_ms=%lf", &loaded, &pss,
                                 &painted, &cpu_ms);
  if (fields < 2) return std::nullopt;
  if (fields == 2) painted = loaded;
  return Sample{static_cast<double>(loaded - started) / 1e6, static_cast<double>(painted - started) / 1e6,
                static_cast<double>(pss), cpu_ms, std::move(stages)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "min..max" of the runs, so that a reader sees how noisy the medians are.
std::string spread(const std::vector<double>& values) {
  auto [low, high] = std::minmax_element(values.begin(), values.end());
  return std::to_string(static_cast<long long>(*low)) + ".." + std::to_string(static_cast<long long>(*high));
}

// Each stage's median time since spawn, in order, with its spread and the
// number of runs that reported it.
void print_stages(const char* who, const std::vector<std::vector<std::pair<std::string, double>>>& runs) {
  std::map<std::string, std::vector<double>> by_name;
  for (const auto& run : runs) {
    for (const auto& [name, ms] : run) by_name[name].push_back(ms);
  }
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [name, values] : by_name) order.emplace_back(median(values), name);
  std::sort(order.begin(), order.end());
  std::printf("stages of %s (ms since spawn, median of the runs that reached it, min..max):\n", who);
  for (const auto& [at, name] : order) {
    const auto& values = by_name[name];
    std::printf("  %8.1f  %-60s %s%s\n", at, name.c_str(), spread(values).c_str(),
                values.size() == runs.size() ? "" : (" (" + std::to_string(values.size()) + " runs)").c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <app> <baseline> [runs]\n", argv[0]);
    return 2;
  }
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  auto home = std::filesystem::temp_directory_path() / ("tamzo-bench-startup-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "data");
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);

  std::vector<double> app_ms, app_pss, base_ms, base_painted_ms, base_pss, app_cpu, base_cpu;
  std::vector<std::vector<std::pair<std::string, double>>> app_stages, base_stages;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first so that neither always meets a warm cache.
    for (int turn = 0; turn < 2; ++turn) {
      bool app_turn = (turn == 0) == (i % 2 == 0);
      auto sample = run_once(app_turn ? argv[1] : argv[2], home / (app_turn ? "app" : "baseline"));
      if (!sample) {
        std::fprintf(stderr, "%s did not report its load event\n", app_turn ? argv[1] : argv[2]);
        return 1;
      }
      (app_turn ? app_ms : base_ms).push_back(sample->load_ms);
      (app_turn ? app_pss : base_pss).push_back(sample->pss_kib);
      (app_turn ? app_cpu : base_cpu).push_back(sample->cpu_ms);
      if (!app_turn) base_painted_ms.push_back(sample->painted_ms);
      (app_turn ? app_stages : base_stages).push_back(std::move(sample->stages));
    }
  }
  std::filesystem::remove_all(home);

  double a_ms = median(app_ms), b_ms = median(base_ms), b_painted = median(base_painted_ms);
  double a_pss = median(app_pss), b_pss = median(base_pss);
  std::printf(
      "start-up (median of %d): app to its sign-in card painted %.0f ms, baseline to its load event %.0f ms,"
      " ratio %.3f (goal <= 1.15)\n",
      runs, a_ms, b_ms, a_ms / b_ms);
  // The load event comes before the first paint, which a page's first frame
  // also waits for: the same moment on both sides shows how much of the gap
  // that is.
  std::printf("  the same moment on both sides: baseline to its page painted %.0f ms, ratio %.3f\n", b_painted,
              a_ms / b_painted);
  std::printf("  runs (ms): app %s, baseline load event %s, baseline painted %s\n", spread(app_ms).c_str(),
              spread(base_ms).c_str(), spread(base_painted_ms).c_str());
  // CPU time suffers less than wall time from other work on the machine.
  std::printf(
      "  CPU time of the process tree until then: app %.0f ms, baseline %.0f ms (to its page painted),"
      " ratio %.3f; runs: app %s, baseline %s\n",
      median(app_cpu), median(base_cpu), median(app_cpu) / median(base_cpu), spread(app_cpu).c_str(),
      spread(base_cpu).c_str());
  std::printf("PSS of the process tree once painted: app %.0f KiB, baseline %.0f KiB, ratio %.3f (goal <= 1.10)\n",
              a_pss, b_pss, a_pss / b_pss);
  std::printf("  runs (KiB): app %s, baseline %s\n", spread(app_pss).c_str(), spread(base_pss).c_str());
  if (!app_stages.front().empty()) print_stages("the app", app_stages);
  if (!base_stages.front().empty()) print_stages("the baseline", base_stages);
  return 0;
}
