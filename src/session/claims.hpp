#pragma once

// The bearer tokens the gateway hands out have the JSON Web Token shape:
// header.payload.signature. Only the payload's claims are read; the header is
// never decoded and the signature never verified, because trust rests on the
// HTTPS channel to the one trusted gateway origin.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "json/bounded.hpp"

namespace tamzo::session {

// A token or a stored session that cannot be used: the session is not there.
using errors::session_unavailable;

inline constexpr std::size_t max_token_bytes = 8192;
inline constexpr std::size_t max_issuer_bytes = 256;

inline constexpr std::string_view access_use = "access";
inline constexpr std::string_view refresh_use = "refresh";

// The claim set of one token, fields in the order of its array form.
struct TokenClaims {
  std::string sub;
  std::string sid;
  std::string iss;
  std::string token_use;
  std::uint64_t exp = 0;

  friend bool operator==(const TokenClaims&, const TokenClaims&) = default;

  // Object form (unknown keys ignored) or array form of five elements. The
  // caller parses the text with duplicate keys refused. Only the shape and the
  // types are checked here; the limits are read_claims' job.
  static Result<TokenClaims> from_json(const json::Json& value);
};

// Whole seconds since the Unix epoch, fractions dropped; 0 when the system
// clock stands before the epoch.
std::uint64_t unix_time() noexcept;

// Checks a token and returns its claims; every refusal is
// "session_unavailable". `now` is the current Unix second; the token's "exp"
// must be strictly later, with no allowance for skew.
Result<TokenClaims> read_claims(std::string_view token, std::string_view expected_use, std::uint64_t now);
Result<TokenClaims> read_claims(std::string_view token, std::string_view expected_use);

}  // namespace tamzo::session
