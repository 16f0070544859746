/*
 * Shapes gateway answers before they reach the page. It removes credential fields from bodies,
 * reduces error answers to one checked code, verifies health answers and writes a response as JSON
 * text with status first. expose_public uses redact_credential_fields to do the removal.
 * to_json_text writes either the JSON body or, when bytes are present, those bytes as base64.
 */
#include "gateway/response.hpp"

#include "codec/base64.hpp"
#include "errors/codes.hpp"

#include <array>
#include <string>
#include <vector>

namespace tamzo::gateway {
namespace {

constexpr std::array<std::string_view, 3> credential_keys = {"access_token", "refresh_token", "binary_upload_url"};
constexpr std::string_view fallback_error = "gateway_request_failed";
constexpr std::size_t max_error_code_bytes = 80;

// Accepts 1 to 80 bytes of ASCII digits, lowercase letters and underscores. For example,
// "rate_limited" passes, while "Rate-Limited" fails on the capital letter and the hyphen.
bool usable_error_code(const json::Json& value) {
  if (!value.is_string()) return false;
  const auto& code = value.get_ref<const std::string&>();
  if (code.empty() || code.size() > max_error_code_bytes) return false;
  for (const char c : code)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

}  // namespace

GatewayResponse GatewayResponse::expose_public() && {
  redact_credential_fields(body);
  return std::move(*this);
}

std::string GatewayResponse::to_json_text() const {
  // Written by hand so that "status" comes first without copying the body
  // into an ordered value.
  std::string head = "{\"status\":" + std::to_string(status) + ",\"body\":";
  if (!bytes) return head + json::write(body) + "}";
  // The page's {"bytes_base64", "content_type"}: the text is encoded straight
  // into the answer, the one copy of an attachment's content it needs.
  const auto type = body.is_object() ? body.find("content_type") : body.end();
  const std::string type_text = type != body.end() && type->is_string() ? json::write(*type) : std::string("null");
  constexpr std::string_view bytes_key = "{\"bytes_base64\":\"";
  constexpr std::string_view type_key = "\",\"content_type\":";
  std::string out;
  // The reservation sums each piece, plus 2 for the closing braces. Base64 output needs no JSON
  // escaping, so it goes between the quotes as it is.
  out.reserve(head.size() + bytes_key.size() + codec::base64_encoded_length(bytes->size()) + type_key.size() +
              type_text.size() + 2);
  out += head;
  out += bytes_key;
  codec::base64_encode_append(*bytes, out);
  out += type_key;
  out += type_text;
  out += "}}";
  return out;
}

json::Json public_error(std::string_view body, std::optional<std::uint32_t> retry_after) {
  const auto parsed = json::parse<json::Json>(body);
  std::string_view code = fallback_error;
  // A body that is not JSON, is not an object, or has no usable error yields
  // "gateway_request_failed"; no other gateway text is passed on.
  if (parsed && parsed->is_object()) {
    if (const auto error = parsed->find("error"); error != parsed->end() && usable_error_code(*error))
      code = error->get_ref<const std::string&>();
  }
  json::Json out = {{"error", std::string(code)}};
  if (retry_after) out["retry_after"] = *retry_after;
  return out;
}

Result<json::Json> health_response(std::uint16_t status, std::string_view media_type, std::string_view body) {
  if (status != 200) return errors::invalid_gateway_response;
  bool healthy = false;
  // Media types are compared whole, so a value with a parameter such as a charset fails. Plain
  // text must be "ok", with at most one trailing line feed.
  if (media_type == "application/json") {
    const auto parsed = json::parse<json::Json>(body);
    if (parsed && parsed->is_object()) {
      const auto member = parsed->find("status");
      healthy = member != parsed->end() && *member == "ok";
    }
  } else if (media_type == "text/plain") {
    healthy = body == "ok" || body == "ok\n";
  }
  if (!healthy) return errors::invalid_gateway_response;
  return json::Json{{"status", "ok"}};
}

void redact_credential_fields(json::Json& value) {
  // An explicit stack: the value may come from any source, and a walk by
  // recursion would let its depth decide the depth of the call stack.
  std::vector<json::Json*> pending{&value};
  while (!pending.empty()) {
    json::Json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      // Keys are erased before the children are queued, so no pointer to an erased member is
      // queued, and a node is not changed after its children are pushed.
      for (const auto key : credential_keys) current->erase(std::string(key));
      for (auto& member : current->items()) pending.push_back(&member.value());
    } else if (current->is_array()) {
      for (auto& element : *current) pending.push_back(&element);
    }
  }
}

}  // namespace tamzo::gateway
