#pragma once

#include <optional>
#include <string>

#include "gateway/error.hpp"
#include "json/bounded.hpp"
#include "shell/window.hpp"

namespace tamzo::integrations {

enum class WindowAction { minimize, toggle_maximize, restore, close };

struct WindowState {
  bool maximized = false;
  json::OrderedJson to_json() const { return json::OrderedJson{{"maximized", maximized}}; }
};

// A JSON string naming the action, or a one-key object whose value is null
// ({"restore": null}). On failure, `error` says why.
std::optional<WindowAction> decode_window_action(const json::OrderedJson& value, std::string* error);

// Performs the action on the calling window; any failing operation or query
// ends it with "window_action_failed", keeping what was already done.
Result<WindowState> window_action(shell::Window& window, WindowAction action);

// The calling window is the local main window and has the keyboard focus.
bool focused_local_window(const shell::Window& window);

}  // namespace tamzo::integrations
