#include "trusted_origin.hpp"

#include <openssl/sha.h>

#include <array>

namespace tamzo {

TrustedOrigin::TrustedOrigin(url::Url url) : url_(std::move(url)), origin_(url_.origin()) {}

bool TrustedOrigin::allows_navigation(const url::Url& url) const {
  constexpr uint16_t https_port = 443;
  return origin::is_https_destination(url) && url.host() == url_.host() &&
         url.port().value_or(https_port) == url_.port().value_or(https_port);
}

std::string TrustedOrigin::profile_id() const {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(origin_.data()), origin_.size(), digest.data());
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "origin-";
  for (unsigned char byte : digest) {
    id += hex[byte >> 4];
    id += hex[byte & 0xF];
  }
  return id;
}

}  // namespace tamzo
