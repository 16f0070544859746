#include "trusted_origin.hpp"

#include <glib.h>

#include <memory>

namespace tamzo {

TrustedOrigin::TrustedOrigin(url::Url url) : url_(std::move(url)), origin_(url_.origin()) {}

bool TrustedOrigin::allows_navigation(const url::Url& url) const {
  constexpr uint16_t https_port = 443;
  return origin::is_https_destination(url) && url.host() == url_.host() &&
         url.port().value_or(https_port) == url_.port().value_or(https_port);
}

std::string TrustedOrigin::profile_id() const {
  // GLib's digest rather than OpenSSL's: this runs before the window opens,
  // and OpenSSL's first call sets up its whole library (tens of milliseconds
  // on a busy machine) for one block of input. The hexadecimal is lowercase.
  std::unique_ptr<gchar, decltype(&g_free)> hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(origin_.data()), origin_.size()),
      g_free);
  return "origin-" + std::string(hex.get());
}

}  // namespace tamzo
