/*
 * Implements the transport's pure rules: answer size limits by mode and status, the read mode of
 * each operation, header value checks, and the parsing of Retry-After and Content-Type. It also
 * decides whether a request may be sent again. `replay_rule` fixes a rule from the method and the
 * operation's route, and `may_replay` applies it to a body only when asked.
 */
#include "gateway/transport_headers.hpp"

#include <limits>

#include "codec/ascii.hpp"
#include "gateway/operation/media.hpp"
#include "gateway/operation/route_table.hpp"
#include "json/bounded.hpp"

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
      // Only a 2xx binary answer gets the smaller binary limit; a binary 404 falls back to
      // `general_body_limit` (67,108,864).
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
    // Checked after each digit, so the 64-bit total can never wrap before an overflowing value is
    // refused.
    if (seconds > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // "+120" gives 120, while "3601" gives nothing because it is above the one-hour ceiling.
  if (seconds > retry_after_ceiling) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

std::string normalise_content_type(std::optional<std::string_view> value) {
  if (!value || !is_visible_header_value(*value)) return std::string(octet_stream);
  // Parameters after the first ';' are dropped, so "Application/JSON; charset=utf-8" yields
  // "application/json".
  std::string_view type = value->substr(0, value->find(';'));
  while (!type.empty() && is_white_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_white_space(type.back())) type.remove_suffix(1);
  if (codec::equals_ignoring_ascii_case(type, "application/json")) return "application/json";
  if (auto safe = operation::safe_media_type(type)) return std::string(*safe);
  return std::string(octet_stream);
}

Replay replay_rule(boost::beast::http::verb method, operation::Operation operation) noexcept {
  using boost::beast::http::verb;
  if (method == verb::get || method == verb::head || method == verb::put || method == verb::delete_)
    return Replay::always;
  // A method outside the four is repeatable only if the operation's route lists the idempotency
  // key among its body keys.
  for (const auto key : operation::route(operation).body_keys)
    if (key == idempotency_key) return Replay::when_keyed;
  return Replay::never;
}

bool may_replay(Replay rule, std::string_view body) {
  switch (rule) {
    case Replay::never:
      return false;
    case Replay::always:
      return true;
    case Replay::when_keyed:
      break;
  }
  // Read only once a repetition is in question, which is rare: a send's body
  // is not parsed on every call.
  const auto value = json::parse<json::Json>(body);
  // A body that fails to parse, or is not an object, allows no repetition.
  if (!value || !value->is_object()) return false;
  const auto key = value->find(std::string(idempotency_key));
  return key != value->end() && key->is_string() && !key->get_ref<const std::string&>().empty();
}

}  // namespace tamzo::gateway::transport
