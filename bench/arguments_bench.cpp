// Reading a command's argument object as the page sends it: an object of
// many keys, read with the order of its keys kept (ours) and by the sorted
// parser (the baseline), side by side. Prints the median time of each, the
// ratio ours/baseline (goal: at most 2), how the time grows from 40,000 to
// 160,000 keys (linear reading: about 4; a quadratic one: 16), and what the
// main thread pays to hand a call to the argument reader.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "json/bounded.hpp"
#include "shell/argument_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int rounds = 7;

// {"action":"close","k0":0,...}: about 1.8 MB at 160,000 keys.
std::string argument_text(std::size_t keys) {
  std::string text = R"({"action":"close")";
  for (std::size_t i = 0; i < keys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

template <class Work>
double median_ms(Work work) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double ordered_ms(const std::string& text) {
  return median_ms([&] {
    if (!tamzo::json::parse<tamzo::json::OrderedJson>(text)) std::abort();
  });
}

double sorted_ms(const std::string& text) {
  return median_ms([&] {
    if (!tamzo::json::parse<tamzo::json::Json>(text)) std::abort();
  });
}

// The main thread's share: handing the call's text to the reader, against the
// whole reading of it, which the reader thread does.
void main_thread_share(const std::string& text) {
  std::mutex mutex;
  std::condition_variable done;
  int delivered = 0;
  tamzo::shell::ArgumentReader reader([&](tamzo::shell::Invocation) {
    std::lock_guard lock(mutex);
    ++delivered;
    done.notify_one();
  });
  std::vector<double> handed, read;
  for (int round = 0; round < rounds; ++round) {
    std::string copy = text;
    const auto start = Clock::now();
    reader.push({"window_action", std::move(copy), nullptr, nullptr, {}});
    const auto pushed = Clock::now();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return delivered == round + 1; });
    handed.push_back(std::chrono::duration<double, std::micro>(pushed - start).count());
    read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(handed.begin(), handed.end());
  std::sort(read.begin(), read.end());
  std::printf("%-34s main thread %8.1f us   reader thread %8.1f ms\n", "hand-over, 160,000 keys",
              handed[handed.size() / 2], read[read.size() / 2]);
}

}  // namespace

int main() {
  const std::string small = argument_text(40'000);
  const std::string large = argument_text(160'000);
  // Warm the allocator and the caches.
  (void)ordered_ms(small);
  (void)sorted_ms(small);

  const double ours_small = ordered_ms(small), baseline_small = sorted_ms(small);
  const double ours_large = ordered_ms(large), baseline_large = sorted_ms(large);
  std::printf("bench_arguments: median of %d reads; %zu bytes at 160,000 keys\n", rounds, large.size());
  std::printf("%-34s ours %8.1f ms (baseline %8.1f ms)  ratio %.2f\n", "40,000 keys", ours_small, baseline_small,
              ours_small / baseline_small);
  std::printf("%-34s ours %8.1f ms (baseline %8.1f ms)  ratio %.2f\n", "160,000 keys", ours_large, baseline_large,
              ours_large / baseline_large);
  std::printf("%-34s ours %8.2f (baseline %8.2f)\n", "growth 40,000 -> 160,000 keys", ours_large / ours_small,
              baseline_large / baseline_small);
  main_thread_share(large);
  return 0;
}
