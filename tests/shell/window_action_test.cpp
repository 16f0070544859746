#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "integrations/window_action.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations {
namespace {

using Operations = std::vector<std::string>;
using Reports = std::vector<shell::ReportedState>;

// Answered before any report.
constexpr int at_once = 0;
// Answered only when the wait runs out.
constexpr int when_the_wait_runs_out = -1;

struct Case {
  const char* name;
  WindowAction action;
  std::optional<bool> maximized;  // what the window reports (nullopt: the query fails)
  bool minimized;
  std::string failing;         // operation that fails
  Operations operations;       // what reaches the window, in order
  Reports reports;             // what the window manager reports afterwards, in order
  int answered_after;          // number of reports before the answer, or one of the two above
  std::optional<bool> answer;  // nullopt: "window_action_failed"
  bool queried;
};

const Case cases[] = {
    {"minimize_answers_once_minimized",
     WindowAction::minimize,
     true,
     false,
     "",
     {"minimize"},
     {{true, true}},
     1,
     true,
     true},
    {"minimize_ignored_answers_the_state_as_it_stands",
     WindowAction::minimize,
     false,
     false,
     "",
     {"minimize"},
     {},
     when_the_wait_runs_out,
     false,
     true},
    {"toggle_on_normal_maximizes_only_and_answers_the_new_state",
     WindowAction::toggle_maximize,
     false,
     false,
     "",
     {"maximize"},
     {{false, false}, {true, false}},
     2,
     true,
     true},
    {"toggle_on_maximized_unmaximizes_only",
     WindowAction::toggle_maximize,
     true,
     false,
     "",
     {"unmaximize"},
     {{false, false}},
     1,
     false,
     true},
    {"toggle_ignored_answers_the_state_as_it_stands",
     WindowAction::toggle_maximize,
     false,
     false,
     "",
     {"maximize"},
     {},
     when_the_wait_runs_out,
     false,
     true},
    {"restore_runs_all_four_in_order",
     WindowAction::restore,
     false,
     false,
     "",
     {"unminimize", "unmaximize", "show", "focus"},
     {},
     at_once,
     false,
     true},
    {"restore_waits_until_neither_minimized_nor_maximized",
     WindowAction::restore,
     true,
     true,
     "",
     {"unminimize", "unmaximize", "show", "focus"},
     {{true, false}, {false, false}},
     2,
     false,
     true},
    {"restore_stops_at_the_first_failure",
     WindowAction::restore,
     false,
     false,
     "unmaximize",
     {"unminimize", "unmaximize"},
     {},
     at_once,
     std::nullopt,
     false},
    {"close_answers_false_without_asking",
     WindowAction::close,
     true,
     false,
     "",
     {"request_close"},
     {},
     at_once,
     false,
     false},
    {"close_that_cannot_be_posted",
     WindowAction::close,
     false,
     false,
     "request_close",
     {"request_close"},
     {},
     at_once,
     std::nullopt,
     false},
    {"minimize_fails",
     WindowAction::minimize,
     false,
     false,
     "minimize",
     {"minimize"},
     {},
     at_once,
     std::nullopt,
     false},
    {"state_query_fails",
     WindowAction::minimize,
     std::nullopt,
     false,
     "",
     {"minimize"},
     {{false, true}},
     1,
     std::nullopt,
     true},
    {"toggle_with_unknown_state_does_nothing",
     WindowAction::toggle_maximize,
     std::nullopt,
     false,
     "",
     {},
     {},
     at_once,
     std::nullopt,
     true},
};

class WindowActions : public ::testing::TestWithParam<Case> {};

TEST_P(WindowActions, PerformTheirOperationsInOrderAndAnswerOnceReported) {
  const auto& c = GetParam();
  auto window = std::make_shared<testing::FakeWindow>("main", local_document_url);
  window->maximized = c.maximized;
  window->minimized = c.minimized;
  window->failing = c.failing;

  std::vector<Result<WindowState>> answers;
  window_action(window, c.action, [&](Result<WindowState> state) { answers.push_back(std::move(state)); });
  EXPECT_EQ(window->operations, c.operations);

  for (std::size_t seen = 0;; ++seen) {
    const bool due = c.answered_after != when_the_wait_runs_out && seen >= std::size_t(c.answered_after);
    ASSERT_EQ(answers.size(), due ? 1u : 0u) << "after " << seen << " reports";
    if (seen == c.reports.size()) break;
    window->report(c.reports[seen]);
  }
  if (c.answered_after == when_the_wait_runs_out) window->expire();
  ASSERT_EQ(answers.size(), 1u);

  EXPECT_EQ(!window->queries.empty(), c.queried);
  for (auto limit : window->limits) EXPECT_EQ(limit, window_report_limit);
  const auto& result = answers.front();
  if (c.answer) {
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->maximized, *c.answer);
    EXPECT_EQ(json::write(result->to_json()), *c.answer ? R"({"maximized":true})" : R"({"maximized":false})");
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "window_action_failed");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowActions, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FocusedLocalWindow, NeedsMainLocalAndFocused) {
  struct FocusCase {
    const char* name;
    const char* label;
    std::optional<std::string> url;
    std::optional<bool> focused;
    bool expected;
  };
  const FocusCase focus_cases[] = {
      {"focused_main_on_the_page", "main", local_document_url, true, true},
      {"unfocused", "main", local_document_url, false, false},
      {"focus_query_fails", "main", local_document_url, std::nullopt, false},
      {"main_on_another_document", "main", "https://example.com/", true, false},
      {"unreadable_url", "main", std::nullopt, true, false},
      {"other_label", "other", local_document_url, true, false},
  };
  for (const auto& c : focus_cases) {
    testing::FakeWindow window(c.label, c.url);
    window.focused = c.focused;
    EXPECT_EQ(focused_local_window(window), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::integrations
