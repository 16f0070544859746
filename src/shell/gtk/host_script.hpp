#pragma once

#include <string_view>

namespace tamzo::shell::gtk {

// The script message handler that carries command calls from the page.
inline constexpr const char* message_handler_name = "tamzo";
// The page function through which native code hands frames to callbacks: its
// one argument is a JSON array of callback ids and frames, in turn
// ([id, frame, id, frame, ...]). A script that is nothing but this call on
// JSON text is read by the engine's JSON parser instead of being compiled as
// a program, which is what a burst of realtime events costs the page.
inline constexpr std::string_view frames_function = "window.__TAMZO_HOST_FRAMES__";

// Leads an answer that comes as the reply's error message rather than as its
// value (one given after the message handler has returned); the host script
// reads the rest as an answer. WebKit's own rejections never start with it.
inline constexpr char late_answer_mark = '\x01';

// Installed in the top frame before any of the page's scripts run: defines
// window.__HOST__.core.invoke and window.__HOST_INTERNALS__ (invoke,
// addCallback, removeCallback).
//
// Answers come back as one string: a tag letter and a body. "v" + JSON: the
// command's value; "f" + JSON: a command failure ({"code": ...}), with which
// the promise rejects as a plain object; "r" + text: the shell's own refusal,
// with which the promise rejects as a plain string. The string is the reply's
// value, or its error message after `late_answer_mark`.
extern const char* const host_script;

}  // namespace tamzo::shell::gtk
