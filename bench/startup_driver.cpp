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

  std::string line;
  pollfd watch{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&watch, 1, load_limit_ms) > 0) {
    char buffer[256];
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  unsigned long long loaded = 0, pss = 0, painted = 0;
  // A program that reports no painted moment was measured once painted.
  const int fields = std::sscanf(line.c_str(), "loaded_ns=%llu pss_kib=%llu painted_ns=%llu", &loaded, &pss, &painted);
  if (fields < 2) return std::nullopt;
  if (fields == 2) painted = loaded;
  return Sample{static_cast<double>(loaded - started) / 1e6, static_cast<double>(painted - started) / 1e6,
                static_cast<double>(pss)};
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

  std::vector<double> app_ms, app_pss, base_ms, base_painted_ms, base_pss;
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
      if (!app_turn) base_painted_ms.push_back(sample->painted_ms);
    }
  }
  std::filesystem::remove_all(home);

  double a_ms = median(app_ms), b_ms = median(base_ms), b_painted = median(base_painted_ms);
  double a_pss = median(app_pss), b_pss = median(base_pss);
  std::printf("start-up (median of %d): app to its sign-in card painted %.0f ms, baseline to its load event %.0f ms,"
              " ratio %.3f (goal <= 1.15)\n",
              runs, a_ms, b_ms, a_ms / b_ms);
  // The load event comes before the first paint, which a page's first frame
  // also waits for: the same moment on both sides shows how much of the gap
  // that is.
  std::printf("  the same moment on both sides: baseline to its page painted %.0f ms, ratio %.3f\n", b_painted,
              a_ms / b_painted);
  std::printf("  runs (ms): app %s, baseline load event %s, baseline painted %s\n", spread(app_ms).c_str(),
              spread(base_ms).c_str(), spread(base_painted_ms).c_str());
  std::printf("PSS of the process tree once painted: app %.0f KiB, baseline %.0f KiB, ratio %.3f (goal <= 1.10)\n",
              a_pss, b_pss, a_pss / b_pss);
  std::printf("  runs (KiB): app %s, baseline %s\n", spread(app_pss).c_str(), spread(base_pss).c_str());
  return 0;
}
