#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "integrations/window_action.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations {
namespace {

using Operations = std::vector<std::string>;

struct Case {
  const char* name;
  WindowAction action;
  std::optional<bool> maximized;  // what the window reports
  std::string failing;            // operation that fails
  Operations operations;          // what reaches the window, in order
  std::optional<bool> answer;     // nullopt: "window_action_failed"
  bool queried;
};

const Case cases[] = {
    {"minimize", WindowAction::minimize, false, "", {"minimize"}, false, true},
    {"toggle_on_normal_maximizes_only", WindowAction::toggle_maximize, false, "", {"maximize"}, false, true},
    {"toggle_on_maximized_unmaximizes_only", WindowAction::toggle_maximize, true, "", {"unmaximize"}, true, true},
    {"restore_runs_all_four_in_order", WindowAction::restore, false, "",
     {"unminimize", "unmaximize", "show", "focus"}, false, true},
    {"restore_stops_at_the_first_failure", WindowAction::restore, false, "unmaximize",
     {"unminimize", "unmaximize"}, std::nullopt, false},
    {"close_answers_false_without_asking", WindowAction::close, true, "", {"request_close"}, false, false},
    {"close_that_cannot_be_posted", WindowAction::close, false, "request_close", {"request_close"}, std::nullopt,
     false},
    {"minimize_fails", WindowAction::minimize, false, "minimize", {"minimize"}, std::nullopt, false},
    {"state_query_fails", WindowAction::minimize, std::nullopt, "", {"minimize"}, std::nullopt, true},
    {"toggle_with_unknown_state_does_nothing", WindowAction::toggle_maximize, std::nullopt, "", {}, std::nullopt,
     true},
};

class WindowActions : public ::testing::TestWithParam<Case> {};

TEST_P(WindowActions, PerformTheirOperationsInOrder) {
  const auto& c = GetParam();
  testing::FakeWindow window("main", local_document_url);
  window.maximized = c.maximized;
  window.failing = c.failing;

  auto result = window_action(window, c.action);

  EXPECT_EQ(window.operations, c.operations);
  EXPECT_EQ(!window.queries.empty(), c.queried);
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
