#pragma once

// Tokens in the gateway's shape, made at test time: a fixed header, the
// claims as unpadded Base64url, and a dummy signature (never verified).

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/base64.hpp"
#include "json/bounded.hpp"

namespace tamzo::session::testing {

inline constexpr std::string_view token_header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
inline constexpr std::string_view token_signature = "c2lnbmF0dXJl";

// A token whose payload is exactly `payload_text`.
inline std::string token_from_payload(std::string_view payload_text, std::string_view signature = token_signature) {
  return std::string(token_header) + "." + codec::base64url_encode(payload_text) + "." + std::string(signature);
}

inline json::OrderedJson claims_json(std::string_view sub, std::string_view sid, std::string_view iss,
                                     std::string_view use, std::uint64_t exp) {
  json::OrderedJson claims = json::OrderedJson::object();
  claims["sub"] = sub;
  claims["sid"] = sid;
  claims["iss"] = iss;
  claims["token_use"] = use;
  claims["exp"] = exp;
  return claims;
}

inline std::string make_token(std::string_view sub, std::string_view sid, std::string_view iss, std::string_view use,
                              std::uint64_t exp) {
  return token_from_payload(json::write(claims_json(sub, sid, iss, use, exp)));
}

}  // namespace tamzo::session::testing
