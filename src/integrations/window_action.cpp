/*
 * Decodes a window action from JSON and carries it out on a shell window, answering through a
 * callback. `decode_window_action` accepts either a bare name or a one-key object with a null
 * value, and both forms are looked up by `by_name` in one table. `window_action` runs the window
 * operations for the action, then registers a wait with `when_state`. When that wait ends,
 * `state_after` queries the maximised state and passes it to `done`; "close" answers at once
 * instead. `focused_local_window` combines the main-window policy check with the focus query.
 */
#include "integrations/window_action.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "errors/codes.hpp"
#include "window_policy.hpp"

namespace tamzo::integrations {
namespace {

// `by_name` scans this table in order, and its error text lists the same names, so both change
// together.
constexpr std::array<std::pair<std::string_view, WindowAction>, 4> action_names = {{
    {"minimize", WindowAction::minimize},
    {"toggle_maximize", WindowAction::toggle_maximize},
    {"restore", WindowAction::restore},
    {"close", WindowAction::close},
}};

// The match is exact and case-sensitive; `error` is written only when it is non-null.
std::optional<WindowAction> by_name(std::string_view name, std::string* error) {
  for (const auto& [text, action] : action_names) {
    if (text == name) return action;
  }
  if (error) {
    *error = "unknown variant `" + std::string(name) +
             "`, expected one of `minimize`, `toggle_maximize`, `restore`, `close`";
  }
  return std::nullopt;
}

// A failed query answers `window_action_failed` rather than a guessed state.
Result<WindowState> state_after(const shell::Window& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return errors::window_action_failed;
  return WindowState{*maximized};
}

}  // namespace

// "close" and {"close": null} decode alike, while {"close": 1} or a two-key object gets the
// generic error.
std::optional<WindowAction> decode_window_action(const json::OrderedJson& value, std::string* error) {
  if (value.is_string()) return by_name(value.get_ref<const std::string&>(), error);
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return by_name(value.begin().key(), error);
  }
  if (error) *error = "expected a window action name or a one-key object with a null value";
  return std::nullopt;
}

// `answer_when` captures by reference and is called only within this switch. It moves `done` into
// the wait's callback, so each branch either calls `done` directly or hands it over, never both.
// The callback holds its own copy of `window`, keeping the window alive until the answer.
void window_action(std::shared_ptr<shell::Window> window, WindowAction action, WindowActionDone done) {
  // Answers the maximised state once the window manager reports `reached`.
  auto answer_when = [&](std::function<bool(const shell::ReportedState&)> reached) {
    shell::Window& target = *window;
    target.when_state(std::move(reached), window_report_limit,
                      [window, done = std::move(done)] { done(state_after(*window)); });
  };
  switch (action) {
    case WindowAction::minimize:
      // A refused request answers at once, without waiting for a report.
      if (!window->minimize()) return done(errors::window_action_failed);
      return answer_when([](const shell::ReportedState& state) { return state.minimized; });
    case WindowAction::toggle_maximize: {
      // The current state decides the direction, and the wait then looks for the flipped value.
      auto maximized = window->is_maximized();
      if (!maximized) return done(errors::window_action_failed);
      const bool wanted = !*maximized;
      if (!(wanted ? window->maximize() : window->unmaximize())) return done(errors::window_action_failed);
      return answer_when([wanted](const shell::ReportedState& state) { return state.maximized == wanted; });
    }
    case WindowAction::restore:
      // Steps stop at the first failure; the steps already done stay done.
      if (!window->unminimize() || !window->unmaximize() || !window->show() || !window->focus()) {
        return done(errors::window_action_failed);
      }
      return answer_when([](const shell::ReportedState& state) { return !state.maximized && !state.minimized; });
    case WindowAction::close:
      if (!window->request_close()) return done(errors::window_action_failed);
      // No wait: a closing window is answered as not maximised.
      return done(WindowState{false});
  }
  // Reached only for a value outside the enumerators.
  done(errors::window_action_failed);
}

bool focused_local_window(const shell::Window& window) {
  // An unknown focus state counts as not focused.
  return is_local_main_window(window) && window.is_focused().value_or(false);
}

}  // namespace tamzo::integrations
