#include "gateway/transport_headers.hpp"

#include <limits>

#include "codec/ascii.hpp"
#include "gateway/operation/media.hpp"

namespace tamzo::gateway::transport {
namespace {

bool is_white_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::size_t body_limit(ResponseMode mode, unsigned status) noexcept {
  switch (mode) {
    case ResponseMode::Health:
      return health_body_limit;
    case ResponseMode::Binary:
      return status >= 200 && status <= 299 ? binary_success_body_limit : general_body_limit;
    case ResponseMode::Json:
    case ResponseMode::Credentials:
      break;
  }
  return general_body_limit;
}

ResponseMode response_mode(operation::Operation operation) noexcept {
  using operation::Operation;
  switch (operation) {
    case Operation::health:
      return ResponseMode::Health;
    case Operation::media_preview:
    case Operation::media_fetch:
    case Operation::profile_avatar:
      return ResponseMode::Binary;
    case Operation::login:
    case Operation::registration_confirm:
      return ResponseMode::Credentials;
    default:
      return ResponseMode::Json;
  }
}

bool is_visible_header_value(std::string_view value) noexcept {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::optional<std::uint32_t> retry_after_seconds(std::optional<std::string_view> value) noexcept {
  if (!value || !is_visible_header_value(*value)) return std::nullopt;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    if (seconds > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (seconds > retry_after_ceiling) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

std::string normalise_content_type(std::optional<std::string_view> value) {
  if (!value || !is_visible_header_value(*value)) return std::string(octet_stream);
  std::string_view type = value->substr(0, value->find(';'));
  while (!type.empty() && is_white_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_white_space(type.back())) type.remove_suffix(1);
  if (codec::equals_ignoring_ascii_case(type, "application/json")) return "application/json";
  if (auto safe = operation::safe_media_type(type)) return std::string(*safe);
  return std::string(octet_stream);
}

}  // namespace tamzo::gateway::transport
