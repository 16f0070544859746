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
#include <set>
#include <sstream>
#include <string>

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

// PSS of this process and every process below it (the web view's web and
// network processes, sandboxed or not).
inline std::uint64_t tree_pss_kib() {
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
        if (line.rfind("Pss_", 0) == 0) kinds += " " + line.substr(0, line.find(':')) + "=" + std::to_string(std::stoull(line.substr(line.find(':') + 1)));
      }
      std::fprintf(stderr, "pss %s %llu KiB%s\n", name.c_str(), static_cast<unsigned long long>(pss), kinds.c_str());
    }
  }
  return total;
}

// One line for the driver: the monotonic times of the measured moment and of
// the moment the page was known to be painted, and the tree's PSS now.
inline void report_loaded(std::uint64_t at_ns, std::uint64_t painted_ns) {
  std::printf("loaded_ns=%llu pss_kib=%llu painted_ns=%llu\n", static_cast<unsigned long long>(at_ns),
              static_cast<unsigned long long>(tree_pss_kib()), static_cast<unsigned long long>(painted_ns));
  std::fflush(stdout);
}

// The body of an async function that ends once the document's current
// content has been painted: a frame after the one that holds it.
inline constexpr const char* painted_probe = R"JS(
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));)JS";

}  // namespace tamzo::bench
