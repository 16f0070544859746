#pragma once

// Gateway answers and the pieces that shape them before the page sees them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "json/bounded.hpp"

namespace tamzo::gateway {

struct GatewayResponse {
  // The gateway's HTTP status (200 for local answers).
  std::uint16_t status = 200;
  json::Json body;
  // The content of a 2xx answer read in the Binary mode (the media
  // operations), as it came; `body` is then {"content_type": type}. Native
  // callers take the bytes as they are: only the page's answer carries them
  // as Base64, written by `to_json_text`.
  std::optional<std::string> bytes;

  // 200 to 299 inclusive.
  bool success() const noexcept { return status >= 200 && status <= 299; }

  // The unparsed body text of a 2xx answer read in the transport's
  // Credentials mode; empty for any other body.
  std::string_view text() const noexcept {
    return body.is_string() ? std::string_view(body.get_ref<const std::string&>()) : std::string_view();
  }

  // The same response with every credential field removed from its body.
  GatewayResponse expose_public() &&;

  // {"status": n, "body": value}, status first, as the page receives it: the
  // bytes of a binary answer go in as "bytes_base64" beside "content_type".
  std::string to_json_text() const;
};

// The body that replaces a refused answer's body: {"error": code} plus
// "retry_after" when a delay was kept. Never fails.
json::Json public_error(std::string_view body, std::optional<std::uint32_t> retry_after);

// {"status": "ok"} for a healthy answer; "invalid_gateway_response" otherwise.
// `media_type` is the transport's normalised type.
Result<json::Json> health_response(std::uint16_t status, std::string_view media_type, std::string_view body);

// Removes "access_token", "refresh_token" and "binary_upload_url" members at
// any depth, in place.
void redact_credential_fields(json::Json& value);

inline constexpr std::string_view registration_disclaimer_version = "registration-liability-rf-2026-05-04-v1";

// The registration disclaimer, answered without the gateway: status 200,
// {"text", "text_en", "version"}.
GatewayResponse registration_offer();

}  // namespace tamzo::gateway
