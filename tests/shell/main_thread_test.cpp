// Work posted to the main thread runs on the event loop, in posting order,
// never inside the caller.

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/main_thread.hpp"

namespace tamzo::shell {
namespace {

// Runs what the main context has ready, as the event loop would.
void drain() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainThread, WorkRunsOnTheLoopInEachPostersOrderAndNeverInsideTheCaller) {
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  std::vector<std::pair<int, int>> runs;
  post_to_main([&runs] { runs.emplace_back(-1, 0); });
  EXPECT_TRUE(runs.empty()) << "a post ran inside its caller";
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&runs, t] {
      for (int i = 0; i < per_thread; ++i) post_to_main([&runs, t, i] { runs.emplace_back(t, i); });
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(runs.empty()) << "work ran before the loop did";
  drain();
  ASSERT_EQ(runs.size(), std::size_t{threads * per_thread + 1});
  EXPECT_EQ(runs.front(), std::make_pair(-1, 0));
  std::vector<int> next(threads, 0);
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const auto [t, i] = runs[k];
    EXPECT_EQ(i, next[t]++) << "thread " << t;
  }
}

}  // namespace
}  // namespace tamzo::shell
