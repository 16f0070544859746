#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/result.hpp"
#include "json/bounded.hpp"
#include "shell/window.hpp"

namespace tamzo::integrations {

enum class WindowAction { minimize, toggle_maximize, restore, close };

struct WindowState {
  bool maximized = false;
  json::OrderedJson to_json() const { return json::OrderedJson{{"maximized", maximized}}; }
};

// How long an action waits for the window manager to report the state it
// asked for. A window manager that ignores the request (or none at all) then
// gets the state as it stands.
inline constexpr std::chrono::milliseconds window_report_limit = std::chrono::seconds{2};

// A JSON string naming the action, or a one-key object whose value is null
// ({"restore": null}). On failure, `error` says why.
std::optional<WindowAction> decode_window_action(const json::OrderedJson& value, std::string* error);

using WindowActionDone = std::function<void(Result<WindowState>)>;

// Performs the action on the calling window and answers through `done`, once.
// "minimize", "toggle_maximize" and "restore" answer the maximised state once
// the window manager has reported the state they ask for (minimised; the
// maximised state flipped; neither maximised nor minimised), or when
// `window_report_limit` has passed; "close" answers {"maximized": false} at
// once. Any failing operation or query answers "window_action_failed",
// keeping what was already done. The event loop is never blocked.
void window_action(std::shared_ptr<shell::Window> window, WindowAction action, WindowActionDone done);

// The calling window is the local main window and has the keyboard focus.
bool focused_local_window(const shell::Window& window);

}  // namespace tamzo::integrations
