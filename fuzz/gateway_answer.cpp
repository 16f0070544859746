// Gateway answer bodies: the JSON reader, the public error, the health check
// and credential redaction never fail on hostile bytes, and redaction leaves
// no credential.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "gateway/response.hpp"

namespace {

bool holds_credential_key(const tamzo::json::Json& value) {
  std::vector<const tamzo::json::Json*> pending{&value};
  while (!pending.empty()) {
    const auto* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      for (const char* key : {"access_token", "refresh_token", "binary_upload_url"})
        if (current->contains(key)) return true;
      for (const auto& member : current->items()) pending.push_back(&member.value());
    } else if (current->is_array()) {
      for (const auto& element : *current) pending.push_back(&element);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamzo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto error = gateway::public_error(bytes, size % 2 ? std::optional<std::uint32_t>(size) : std::nullopt);
  if (!error.is_object() || !error.contains("error") || !error["error"].is_string()) std::abort();

  for (const std::string_view type : {"application/json", "text/plain", "application/octet-stream"}) {
    const auto health = gateway::health_response(200, type, bytes);
    if (health && *health != json::Json{{"status", "ok"}}) std::abort();
  }

  if (auto value = json::parse<json::Json>(bytes)) {
    // One document and nothing after it: no JSON text holds a raw NUL.
    if (bytes.find('\0') != std::string_view::npos) std::abort();
    gateway::redact_credential_fields(*value);
    if (holds_credential_key(*value)) std::abort();
    gateway::GatewayResponse response{200, std::move(*value)};
    (void)response.to_json_text();
  }
  return 0;
}
