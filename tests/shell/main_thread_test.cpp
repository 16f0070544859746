// Work posted to the main thread runs in posting order; texts of one key
// posted one right after another run together, joined.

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

struct Step {
  enum Kind { text, work, run_loop } kind;
  int owner = 0;  // which key, for texts: 1 and 2 are views, part 7 or 8
  std::uint64_t part = 7;
  std::string label;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> runs;  // each run, in order, as "owner:text" or the work's label
};

TEST(MainThread, TextsOfOneKeyInARowRunJoinedAndEverythingKeepsItsPlace) {
  int views[3] = {};
  const Case cases[] = {
      {"three_in_a_row", {{Step::text, 1, 7, "a"}, {Step::text, 1, 7, "b"}, {Step::text, 1, 7, "c"}}, {"1:a;b;c"}},
      {"work_between",
       {{Step::text, 1, 7, "a"}, {Step::text, 1, 7, "b"}, {Step::work, 0, 0, "w"}, {Step::text, 1, 7, "c"}},
       {"1:a;b", "w", "1:c"}},
      {"another_view_between",
       {{Step::text, 1, 7, "a"}, {Step::text, 2, 7, "x"}, {Step::text, 1, 7, "b"}},
       {"1:a", "2:x", "1:b"}},
      {"another_document_of_the_view", {{Step::text, 1, 7, "a"}, {Step::text, 1, 8, "b"}}, {"1:a", "1:b"}},
      {"after_the_loop_ran", {{Step::text, 1, 7, "a"}, {Step::run_loop}, {Step::text, 1, 7, "b"}}, {"1:a", "1:b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> runs;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::text:
          post_text_to_main({&views[step.owner], step.part}, step.label, ';',
                            [&runs, owner = step.owner](const std::string& joined) {
                              runs.push_back(std::to_string(owner) + ":" + joined);
                            });
          break;
        case Step::work: post_to_main([&runs, label = step.label] { runs.push_back(label); }); break;
        case Step::run_loop: drain(); break;
      }
    }
    drain();
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(MainThread, TextsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int threads = 4;
  constexpr int per_thread = 500;
  int view = 0;
  std::vector<std::string> runs;
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        post_text_to_main({&view, 1}, std::to_string(t) + "." + std::to_string(i), ';',
                          [&runs](const std::string& joined) { runs.push_back(joined); });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  drain();
  std::vector<int> next(threads, 0);
  for (const auto& run : runs) {
    std::size_t start = 0;
    while (start <= run.size()) {
      const auto end = std::min(run.find(';', start), run.size());
      const std::string piece = run.substr(start, end - start);
      const auto dot = piece.find('.');
      ASSERT_NE(dot, std::string::npos) << piece;
      const int t = std::stoi(piece.substr(0, dot));
      EXPECT_EQ(std::stoi(piece.substr(dot + 1)), next[t]++) << piece;
      start = end + 1;
    }
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread);
}

TEST(MainThread, ALongRunOfTextsIsJoinedIntoBoundedPiecesThatKeepEveryTextInOrder) {
  // 600 texts of 1,000 bytes: far more than one script should carry.
  constexpr int count = 600;
  int view = 0;
  std::vector<std::string> runs;
  std::string expected;
  for (int i = 0; i < count; ++i) {
    std::string text = std::to_string(i);
    text.resize(1'000, 'x');
    expected += (i == 0 ? "" : ";") + text;
    post_text_to_main({&view, 1}, text, ';', [&runs](const std::string& joined) { runs.push_back(joined); });
  }
  drain();
  ASSERT_GE(runs.size(), 2u);
  std::string all;
  for (const auto& run : runs) {
    EXPECT_LE(run.size(), 300'000u);
    all += (all.empty() ? "" : ";") + run;
  }
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace tamzo::shell
