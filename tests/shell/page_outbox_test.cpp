// Channel frames go to a page one call at a time: what arrives while a call
// is out joins the next one, answers keep their place behind the frames
// before them, frames of a document that is gone are dropped, and what waits
// for one document is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_outbox.hpp"

namespace tamzo::shell {
namespace {

// A page that takes calls and finishes them when told to, and a main thread
// whose posted work runs when told to.
struct FakePage {
  std::set<std::uint64_t> gone;           // documents (generations) no longer shown
  bool finish_at_once = false;            // the call finishes inside the send
  std::vector<std::string> log;           // "g:entries" per call, "answer:x" per answer
  std::deque<std::function<void()>> out;  // finish of each call still out
  std::mutex posted_mutex;
  std::vector<std::function<void()>> posted;
  std::shared_ptr<PageOutbox> outbox;

  FakePage() {
    outbox = std::make_shared<PageOutbox>(
        [this](std::uint64_t generation, const std::string& entries, std::function<void()> finished) {
          if (gone.contains(generation)) return false;
          log.push_back(std::to_string(generation) + ":" + entries);
          if (finish_at_once) {
            finished();
          } else {
            out.push_back(std::move(finished));
          }
          return true;
        },
        [this](std::function<void()> work) {
          std::lock_guard lock(posted_mutex);
          posted.push_back(std::move(work));
        });
  }

  void run_posted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(posted_mutex);
      batch.swap(posted);
    }
    for (auto& work : batch) work();
  }

  void finish() {
    ASSERT_FALSE(out.empty()) << "no call is out";
    auto finished = std::move(out.front());
    out.pop_front();
    finished();
  }
};

struct Step {
  enum Kind { frame, answer, run_posted, finish } kind;
  std::string text;
  std::uint64_t generation = 1;
};

struct Case {
  const char* name;
  std::set<std::uint64_t> gone;
  bool finish_at_once;
  std::vector<Step> steps;
  std::vector<std::string> log;
  std::size_t calls_out;  // calls left unfinished at the end
};

TEST(PageOutbox, OneCallAtATimeWithAnswersBehindTheirFrames) {
  using S = Step;
  const Case cases[] = {
      {"a_frame_goes_when_the_main_thread_runs", {}, false, {{S::frame, "a"}, {S::run_posted}}, {"1:a"}, 1},
      {"frames_while_a_call_is_out_wait_for_it_and_go_together",
       {},
       false,
       {{S::frame, "a"}, {S::run_posted}, {S::frame, "b"}, {S::frame, "c"}, {S::run_posted}},
       {"1:a"},
       1},
      {"the_finished_call_sends_what_waited",
       {},
       false,
       {{S::frame, "a"}, {S::run_posted}, {S::frame, "b"}, {S::frame, "c"}, {S::finish}, {S::finish}},
       {"1:a", "1:b,c"},
       0},
      {"an_answer_with_nothing_waiting_settles_at_once",
       {},
       false,
       {{S::frame, "a"}, {S::run_posted}, {S::answer, "x"}},
       {"1:a", "answer:x"},
       1},
      {"an_answer_waits_for_the_frames_before_it",
       {},
       false,
       {{S::frame, "a"}, {S::answer, "x"}, {S::run_posted}},
       {"1:a", "answer:x"},
       1},
      {"a_frame_after_an_answer_goes_after_it",
       {},
       false,
       {{S::frame, "a"}, {S::run_posted}, {S::frame, "b"}, {S::answer, "x"}, {S::frame, "c"}, {S::finish}, {S::finish}},
       {"1:a", "1:b", "answer:x", "1:c"},
       1},
      {"a_call_finished_inside_its_send_keeps_the_answer_between",
       {},
       true,
       {{S::frame, "a"}, {S::answer, "x"}, {S::frame, "b"}, {S::run_posted}},
       {"1:a", "answer:x", "1:b"},
       0},
      {"a_replaced_document_gets_none_of_its_frames",
       {1},
       false,
       {{S::frame, "a", 1}, {S::frame, "b", 2}, {S::run_posted}},
       {"2:b"},
       1},
      {"a_frame_of_an_older_document_than_the_waiting_ones_is_dropped",
       {},
       false,
       {{S::frame, "a", 2}, {S::frame, "b", 1}, {S::frame, "c", 2}, {S::run_posted}},
       {"2:a,c"},
       1},
      {"a_view_that_is_gone_still_gets_its_answers_run",
       {1},
       false,
       {{S::frame, "a"}, {S::answer, "x"}, {S::frame, "b"}, {S::run_posted}},
       {"answer:x"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePage page;
    page.gone = c.gone;
    page.finish_at_once = c.finish_at_once;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::frame:
          page.outbox->add(step.generation, step.text);
          break;
        case Step::answer:
          page.outbox->after_frames([&page, text = step.text] { page.log.push_back("answer:" + text); });
          break;
        case Step::run_posted:
          page.run_posted();
          break;
        case Step::finish:
          page.finish();
          break;
      }
    }
    EXPECT_EQ(page.log, c.log);
    EXPECT_EQ(page.out.size(), c.calls_out);
  }
}

TEST(PageOutbox, ALongBacklogGoesInBoundedCallsThatKeepEveryFrameInOrder) {
  FakePage page;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string entry = std::to_string(i);
    entry.resize(10'000, 'x');
    expected += (i == 0 ? "" : ",") + entry;
    page.outbox->add(1, entry);
  }
  page.run_posted();
  while (!page.out.empty()) page.finish();
  ASSERT_GE(page.log.size(), 3u);
  std::string all;
  for (const auto& call : page.log) {
    EXPECT_LE(call.size(), 2 + PageOutbox::call_bytes);
    all += (all.empty() ? "" : ",") + call.substr(2);
  }
  EXPECT_EQ(all, expected);
}

TEST(PageOutbox, EntriesBeyondWhatMayWaitForADocumentAreRefusedUntilThePageTakesWhatWaits) {
  FakePage page;
  const std::string entry(100'000, 'x');
  // The first call goes out and stays out: everything after it waits.
  ASSERT_TRUE(page.outbox->add(1, entry));
  page.run_posted();
  ASSERT_EQ(page.out.size(), 1u);
  std::size_t kept = 0;
  while (page.outbox->add(1, entry)) ++kept;
  EXPECT_LE(kept * entry.size(), PageOutbox::waiting_bytes);
  EXPECT_GT((kept + 1) * (entry.size() + 1), PageOutbox::waiting_bytes);

  // Once the page has run its call, the next one takes what waited first,
  // and that makes room again.
  page.finish();
  EXPECT_TRUE(page.outbox->add(1, entry));
  ++kept;
  while (!page.out.empty()) page.finish();
  std::size_t sent = 0;
  for (const auto& call : page.log) sent += (call.size() - 2 + 1) / (entry.size() + 1);
  EXPECT_EQ(sent, 1 + kept) << "every entry taken was sent, and no refused one";

  // A newer document has room of its own beside an older one's backlog.
  FakePage replaced;
  ASSERT_TRUE(replaced.outbox->add(1, entry));
  replaced.run_posted();
  while (replaced.outbox->add(1, entry)) {
  }
  EXPECT_TRUE(replaced.outbox->add(2, entry));

  // A single entry larger than the bound goes when nothing waits.
  FakePage large;
  EXPECT_TRUE(large.outbox->add(1, std::string(PageOutbox::waiting_bytes + 1, 'y')));
  EXPECT_FALSE(large.outbox->add(1, "z"));
  large.run_posted();
  EXPECT_TRUE(large.outbox->add(1, "z"));
}

TEST(PageOutbox, FramesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int threads = 4;
  constexpr int per_thread = 2'000;
  FakePage page;
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&page, &done, t] {
      for (int i = 0; i < per_thread; ++i) page.outbox->add(1, std::to_string(t) + "." + std::to_string(i));
      done.fetch_add(1);
    });
  }
  // The main thread meanwhile, as its loop would: posted work, and the page
  // finishing each call; then whatever is left once every sender is done.
  auto turn = [&page] {
    page.run_posted();
    if (!page.out.empty()) page.finish();
  };
  while (done.load() < threads) turn();
  for (auto& sender : senders) sender.join();
  while (true) {
    turn();
    std::lock_guard lock(page.posted_mutex);
    if (page.out.empty() && page.posted.empty()) break;
  }
  std::vector<int> next(threads, 0);
  for (const auto& call : page.log) {
    std::size_t start = 2;
    while (start <= call.size()) {
      const auto end = std::min(call.find(',', start), call.size());
      const std::string piece = call.substr(start, end - start);
      const auto dot = piece.find('.');
      ASSERT_NE(dot, std::string::npos) << piece;
      const int t = std::stoi(piece.substr(0, dot));
      EXPECT_EQ(std::stoi(piece.substr(dot + 1)), next[t]++) << piece;
      start = end + 1;
    }
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread);
}

}  // namespace
}  // namespace tamzo::shell
