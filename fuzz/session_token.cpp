// The token check and the token-pair reader on arbitrary input: the input is
// tried as a whole token, as the claims inside a well-formed token, and as a
// sign-in answer body. Whatever is accepted must meet the claim limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/base64.hpp"
#include "gateway/operation/catalogue.hpp"
#include "session/claims.hpp"
#include "session/records.hpp"

namespace {

using namespace tamzo;

void check(const Result<session::TokenClaims>& claims, std::string_view use) {
  if (!claims) return;
  const bool sound = claims->exp > 0 && claims->token_use == use && gateway::operation::valid_identifier(claims->sub) &&
                     gateway::operation::valid_identifier(claims->sid) && !claims->iss.empty() &&
                     claims->iss.size() <= session::max_issuer_bytes;
  if (!sound) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (auto use : {session::access_use, session::refresh_use}) {
    const auto claims = session::read_claims(input, use, 0);
    if (claims && (input.empty() || input.size() > session::max_token_bytes)) __builtin_trap();
    check(claims, use);
  }

  const std::string wrapped = "h." + codec::base64url_encode(input) + ".s";
  check(session::read_claims(wrapped, session::access_use, 0), session::access_use);

  const auto live = session::LiveSession::from_response(input, 0);
  if (live && (live->remember || live->access_expires == 0)) __builtin_trap();
  return 0;
}
