#pragma once

// Shared by the two start-up programs: what each prints once its page has
// loaded, so that the driver compares like with like.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamzo::bench {

inline std::uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

inline pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

inline std::uint64_t pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stoull(line.substr(4));
  }
  return 0;
}

// This process and every process below it (the web view's web and network
// processes, sandboxed or not).
inline std::set<pid_t> process_tree() {
  std::set<pid_t> tree{getpid()};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) break;
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 || tree.contains(pid)) continue;
      if (tree.contains(parent_of(pid))) grew = tree.insert(pid).second || grew;
    }
    closedir(proc);
  }
  return tree;
}

// CPU time (user and system) a process has used so far, in ms.
inline double cpu_ms_of(pid_t pid) {
  double ticks = 0;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // Fields 3 to 13, then utime and stime.
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    if (rest >> user >> system) ticks += static_cast<double>(user + system);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same for the whole tree: on a loaded machine a steadier figure than
// the wall time.
inline double tree_cpu_ms() {
  double total = 0;
  for (pid_t pid : process_tree()) total += cpu_ms_of(pid);
  return total;
}

// PSS of the process tree.
inline std::uint64_t tree_pss_kib() {
  const std::set<pid_t> tree = process_tree();
  // With TAMZO_BENCH_PSS_DETAIL set, each process's share goes to standard
  // error, to see which side of the web view a difference lies in.
  const bool detail = std::getenv("TAMZO_BENCH_PSS_DETAIL") != nullptr;
  std::uint64_t total = 0;
  for (pid_t pid : tree) {
    const std::uint64_t pss = pss_kib(pid);
    total += pss;
    if (detail) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::string line, kinds;
      while (std::getline(rollup, line)) {
        if (line.rfind("Pss_", 0) == 0)
          kinds +=
              " " + line.substr(0, line.find(':')) + "=" + std::to_string(std::stoull(line.substr(line.find(':') + 1)));
      }
      std::fprintf(stderr, "pss %s %llu KiB%s cpu=%.0f ms\n", name.c_str(), static_cast<unsigned long long>(pss),
                   kinds.c_str(), cpu_ms_of(pid));
      // TAMZO_BENCH_SMAPS_DIR=DIR keeps each process's whole memory map there,
      // to compare two programs mapping by mapping.
      if (const char* dir = std::getenv("TAMZO_BENCH_SMAPS_DIR")) {
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::ofstream copy(std::string(dir) + "/" + name + "." + std::to_string(pid) + ".smaps");
        copy << smaps.rdbuf();
      }
    }
  }
  return total;
}

// With TAMZO_BENCH_STAGES set, each program notes when it passes each stage
// of its start-up and prints them, before its report line, as
// "stage <monotonic ns> <name>"; the driver lines them up against its own
// clock at the program's spawn.
inline bool stages_wanted() { return std::getenv("TAMZO_BENCH_STAGES") != nullptr; }

struct Stages {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::string>> marks;
};

inline Stages& stages() {
  static Stages* instance = new Stages;
  return *instance;
}

inline void stage(std::string_view name, std::uint64_t at_ns = 0) {
  if (!stages_wanted()) return;
  if (at_ns == 0) at_ns = monotonic_ns();
  std::lock_guard lock(stages().mutex);
  stages().marks.emplace_back(at_ns, std::string(name));
}

// The page's own marks, as the probe returns them: [[name, epoch ms], ...]
// from performance.timeOrigin, moved onto the monotonic clock.
inline void page_stages(const std::string& result_json) {
  if (!stages_wanted()) return;
  timespec real{}, mono{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const double offset_ms = (static_cast<double>(mono.tv_sec) - static_cast<double>(real.tv_sec)) * 1e3 +
                           (static_cast<double>(mono.tv_nsec) - static_cast<double>(real.tv_nsec)) / 1e6;
  auto parsed = nlohmann::json::parse(result_json, nullptr, false);
  if (!parsed.is_object() || !parsed["marks"].is_array()) return;
  for (const auto& mark : parsed["marks"]) {
    if (!mark.is_array() || mark.size() != 2 || !mark[0].is_string() || !mark[1].is_number()) continue;
    const double at_ms = mark[1].get<double>() + offset_ms;
    if (at_ms > 0) stage("page: " + mark[0].get<std::string>(), static_cast<std::uint64_t>(at_ms * 1e6));
  }
}

inline void print_stages() {
  if (!stages_wanted()) return;
  std::lock_guard lock(stages().mutex);
  for (const auto& [at, name] : stages().marks)
    std::printf("stage %llu %s\n", static_cast<unsigned long long>(at), name.c_str());
}

// One line for the driver: the monotonic times of the measured moment and of
// the moment the page was known to be painted, the tree's PSS now and the CPU
// time it has used.
inline void report_loaded(std::uint64_t at_ns, std::uint64_t painted_ns) {
  print_stages();
  const double cpu_ms = tree_cpu_ms();
  std::printf("loaded_ns=%llu pss_kib=%llu painted_ns=%llu cpu_ms=%.0f\n", static_cast<unsigned long long>(at_ns),
              static_cast<unsigned long long>(tree_pss_kib()), static_cast<unsigned long long>(painted_ns), cpu_ms);
  std::fflush(stdout);
}

// The body of an async function that ends once the document's current
// content has been painted: a frame after the one that holds it.
inline constexpr const char* painted_probe = R"JS(
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));)JS";

// The same, marking each step for the stage listing: the frame that holds the
// content, the one after it, and the task after that.
inline constexpr const char* painted_probe_marked = R"JS(
  await new Promise((resolve) => requestAnimationFrame(() => {
    performance.mark("probe frame 1");
    requestAnimationFrame(() => {
      performance.mark("probe frame 2");
      setTimeout(resolve, 0);
    });
  }));)JS";

inline const char* painted_probe_for_run() { return stages_wanted() ? painted_probe_marked : painted_probe; }

// Appended to a probe: returns the page's marks for `page_stages`, the
// navigation's steps, each file fetched, the paints, the user-timing marks.
inline constexpr const char* page_marks_probe = R"JS(
  const marks = [["time origin", performance.timeOrigin]];
  const add = (name, t) => { if (typeof t === "number" && t > 0) marks.push([name, performance.timeOrigin + t]); };
  const nav = performance.getEntriesByType("navigation")[0];
  if (nav) {
    for (const key of ["fetchStart", "responseStart", "responseEnd", "domInteractive", "domContentLoadedEventStart",
                       "domContentLoadedEventEnd", "loadEventStart"]) add(key, nav[key]);
  }
  for (const e of performance.getEntriesByType("resource")) {
    const path = new URL(e.name).pathname;
    add("fetch " + path + " asked", e.startTime);
    add("fetch " + path + " received", e.responseEnd);
  }
  for (const e of performance.getEntriesByType("paint")) add(e.name, e.startTime);
  for (const e of performance.getEntriesByType("mark")) add("mark " + e.name, e.startTime);
  add("probe ends", performance.now());
  return { marks };)JS";

}  // namespace tamzo::bench
