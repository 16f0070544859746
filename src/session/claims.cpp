/*
 * Reads the claims out of a dotted bearer token. read_claims first checks the token's bytes and
 * its three-part shape, then base64url-decodes the middle part and parses it as JSON with
 * duplicate keys refused. TokenClaims::from_json then picks the five fields from either an object
 * or a five-element array, and read_claims applies the limits on identifiers, issuer length, use
 * and expiry. Every refusal along the way becomes session_unavailable.
 */
#include "session/claims.hpp"

#include <chrono>

#include "codec/base64.hpp"
#include "gateway/operation/catalogue.hpp"

namespace tamzo::session {
namespace {

// Letters, digits, '-' and '_' make up the base64url alphabet, and '.' separates the parts, so
// padding '=', whitespace and non-ASCII bytes refuse the token.
bool token_byte(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// A missing key and a present non-string value both give null, so from_json treats them the same.
const json::Json* string_field(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::uint64_t unix_time() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock before the epoch has a negative count, which the unsigned cast below would wrap to a
  // huge value.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

Result<TokenClaims> TokenClaims::from_json(const json::Json& value) {
  const json::Json* sub = nullptr;
  const json::Json* sid = nullptr;
  const json::Json* iss = nullptr;
  const json::Json* use = nullptr;
  const json::Json* exp = nullptr;
  if (value.is_object()) {
    sub = string_field(value, "sub");
    sid = string_field(value, "sid");
    iss = string_field(value, "iss");
    use = string_field(value, "token_use");
    // "exp" is kept whatever its type; the unsigned-integer check below decides whether it counts.
    auto it = value.find("exp");
    if (it != value.end()) exp = &*it;
  } else if (value.is_array() && value.size() == 5) {
    // In the array form, a non-string element gives null here just like a missing object key.
    auto string_at = [&](std::size_t i) { return value[i].is_string() ? &value[i] : nullptr; };
    sub = string_at(0);
    sid = string_at(1);
    iss = string_at(2);
    use = string_at(3);
    exp = &value[4];
  } else {
    return session_unavailable;
  }
  // Only a plain non-negative integer counts: a fraction, an exponent form, a
  // value past 64 bits (read as a float) or a negative number is refused.
  if (!sub || !sid || !iss || !use || !exp || !exp->is_number_unsigned()) {
    return session_unavailable;
  }
  return TokenClaims{sub->get<std::string>(), sid->get<std::string>(), iss->get<std::string>(), use->get<std::string>(),
                     exp->get<std::uint64_t>()};
}

Result<TokenClaims> read_claims(std::string_view token, std::string_view expected_use, std::uint64_t now) {
  // The byte check runs before any splitting, so a '=' or space anywhere refuses the token.
  if (token.empty() || token.size() > max_token_bytes) return session_unavailable;
  for (char c : token) {
    if (!token_byte(c)) return session_unavailable;
  }

  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return session_unavailable;
  const auto second_dot = token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return session_unavailable;
  // A third dot means four parts, so "a.b.c.d" is refused.
  if (token.find('.', second_dot + 1) != std::string_view::npos) return session_unavailable;
  const auto header = token.substr(0, first_dot);
  // For "h.p.s", first_dot is 1 and second_dot is 3, so the payload is substr(2, 1) = "p".
  const auto payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const auto signature = token.substr(second_dot + 1);
  // Only the header and the signature must be non-empty here; the payload is left to decoding and
  // parsing.
  if (header.empty() || signature.empty()) return session_unavailable;

  const auto decoded = codec::base64url_decode(payload);
  if (!decoded) return session_unavailable;
  const auto value = json::parse<json::Json>(*decoded, {.refuse_duplicate_keys = true});
  if (!value) return session_unavailable;
  auto claims = TokenClaims::from_json(*value);
  // from_json only ever fails with session_unavailable, so the error passed on is the same as the
  // others.
  if (!claims) return claims.error();

  if (!gateway::operation::valid_identifier(claims->sub)) return session_unavailable;
  if (!gateway::operation::valid_identifier(claims->sid)) return session_unavailable;
  if (claims->iss.empty() || claims->iss.size() > max_issuer_bytes) return session_unavailable;
  if (claims->token_use != expected_use) return session_unavailable;
  // An exp equal to now counts as expired.
  if (claims->exp <= now) return session_unavailable;
  return claims;
}

Result<TokenClaims> read_claims(std::string_view token, std::string_view expected_use) {
  return read_claims(token, expected_use, unix_time());
}

}  // namespace tamzo::session
