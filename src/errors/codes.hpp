#pragma once

#include "errors/bridge_error.hpp"

// Every code the native side answers the page with, named once. A layer that
// fails picks its code from here; the page maps each one to a text (or leaves
// it to the view's default), which tests/ui/error-codes.test.mjs checks
// against this list.
namespace tamzo::errors {

// Commands and their arguments.
inline constexpr BridgeError invalid_request{"invalid_request"};
inline constexpr BridgeError local_window_required{"local_window_required"};
inline constexpr BridgeError internal_error{"internal_error"};
inline constexpr BridgeError window_action_failed{"window_action_failed"};

// The gateway and its transport.
inline constexpr BridgeError gateway_configuration_invalid{"gateway_configuration_invalid"};
inline constexpr BridgeError gateway_origin_denied{"gateway_origin_denied"};
inline constexpr BridgeError gateway_busy{"gateway_busy"};
inline constexpr BridgeError gateway_unreachable{"gateway_unreachable"};
inline constexpr BridgeError gateway_unavailable{"gateway_unavailable"};
inline constexpr BridgeError gateway_redirect_denied{"gateway_redirect_denied"};
inline constexpr BridgeError invalid_gateway_response{"invalid_gateway_response"};
inline constexpr BridgeError response_too_large{"response_too_large"};
inline constexpr BridgeError request_too_large{"request_too_large"};
inline constexpr BridgeError invalid_avatar{"invalid_avatar"};
inline constexpr BridgeError secret_chat_unavailable{"secret_chat_unavailable"};

// Sessions and the keychain.
inline constexpr BridgeError session_unavailable{"session_unavailable"};
inline constexpr BridgeError session_expired{"session_expired"};
inline constexpr BridgeError session_changed{"session_changed"};
inline constexpr BridgeError secure_storage_unavailable{"secure_storage_unavailable"};
inline constexpr BridgeError realm_already_open{"realm_already_open"};

// Realtime, voice and attachments.
inline constexpr BridgeError realtime_scope_changed{"realtime_scope_changed"};
inline constexpr BridgeError microphone_unavailable{"microphone_unavailable"};
inline constexpr BridgeError unsafe_attachment{"unsafe_attachment"};
inline constexpr BridgeError attachment_unavailable{"attachment_unavailable"};
inline constexpr BridgeError attachment_save_failed{"attachment_save_failed"};
inline constexpr BridgeError attachment_open_failed{"attachment_open_failed"};

}  // namespace tamzo::errors
