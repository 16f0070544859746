#pragma once

#include <array>
#include <string_view>

#include "shell/context.hpp"

namespace tamzo {

inline constexpr std::string_view application_identifier = "ru.tamzo.desktop";
inline constexpr std::string_view product_name = "Тамзо";
inline constexpr std::string_view product_version = "0.1.3";

// The page's whole outer wall: own files only, no inline code or style, no
// network of its own, no frames, plug-ins or form submission.
inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'self' ipc:; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'; form-action 'none'";

inline constexpr std::string_view main_capability = "local-main";
inline constexpr std::string_view main_window_label = "main";

// Every command the page may send, sorted.
inline constexpr std::array<std::string_view, 13> main_window_commands = {
    "desktop_status",     "gateway_request",       "microphone_arm", "microphone_disarm", "microphone_stop",
    "native_set_context", "open_saved_attachment", "realtime_ready", "realtime_start",    "realtime_stop",
    "restore_session",    "save_attachment",       "window_action"};

// Builds the context from what the build embedded. Throws std::runtime_error
// when the embedded table is inconsistent (a duplicate path).
shell::AppContext build_app_context();

}  // namespace tamzo
