#pragma once

// The one gateway origin the native side talks to, validated once at start-up.

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tamzo {

class TrustedOrigin;

namespace origin {

// Accepts only a bare https origin ("https://host[:port]" with at most one
// trailing "/"); nullopt for anything else, without detail.
std::optional<TrustedOrigin> parse_origin(std::string_view text);

// https, a host, no port 0, no user name and no password.
bool is_https_destination(const url::Url& url);

}  // namespace origin

// Invariants (guaranteed by parse_origin, its only maker): scheme "https", a
// host, no port or a port other than 0 and 443, no credentials, path "/",
// no query and no fragment.
class TrustedOrigin {
 public:
  // The ASCII serialisation: "https://" host [":" port], no trailing slash.
  const std::string& origin() const { return origin_; }

  // The origin's URL with the path "/".
  url::Url start_url() const { return url_; }

  // True when `url` is an https destination on this very origin (an absent
  // port counts as 443); path, query and fragment are not examined.
  bool allows_navigation(const url::Url& url) const;

  // "origin-" and the lower-case hex SHA-256 of origin(): names the profile
  // folder, the keychain account and the realm. 71 characters.
  std::string profile_id() const;

  friend bool operator==(const TrustedOrigin& a, const TrustedOrigin& b) { return a.origin_ == b.origin_; }

 private:
  friend std::optional<TrustedOrigin> origin::parse_origin(std::string_view text);
  explicit TrustedOrigin(url::Url url);

  url::Url url_;
  std::string origin_;
};

}  // namespace tamzo
