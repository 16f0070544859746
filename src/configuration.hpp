#pragma once

// Which gateway origin this run uses: the protected "gateway-origin" file in
// the configuration folder, else MSG_TAURI_GATEWAY_ORIGIN, else the built-in
// default. Read once at start-up.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "trusted_origin.hpp"

namespace tamzo::gateway {
class Transport;
}  // namespace tamzo::gateway

namespace tamzo::configuration {

inline constexpr std::string_view default_gateway_origin = "https://gateway.tamzo.ru";
inline constexpr std::string_view gateway_origin_file = "gateway-origin";
inline constexpr std::size_t max_gateway_origin_file_size = 4'096;
inline constexpr const char* gateway_origin_variable = "MSG_TAURI_GATEWAY_ORIGIN";
inline constexpr const char* gateway_ca_file_variable = "MSG_TAURI_GATEWAY_CA_FILE";

// The trusted origin from `folder`'s "gateway-origin" file when it exists
// (and then only if it passes every ownership, mode and size check), else
// from `override_bytes` (the raw environment value; empty or non-UTF-8 is
// invalid), else the default. Every failure is
// "gateway_configuration_invalid".
Result<TrustedOrigin> gateway_origin(const std::filesystem::path& folder, std::optional<std::string> override_bytes);

// The gateway transport for this run: the origin above (with the
// environment's override) and MSG_TAURI_GATEWAY_CA_FILE (unset or empty: the
// system's roots).
Result<std::shared_ptr<gateway::Transport>> configured_transport(const std::filesystem::path& configuration_folder);

}  // namespace tamzo::configuration
