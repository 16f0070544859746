#include "origin.hpp"

#include "codec/ascii.hpp"
#include "url/percent.hpp"

namespace tamzo::origin {
namespace {

using codec::equals_ignoring_ascii_case;

// Unicode White_Space and general category Cc.
bool is_space_or_control(char32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;
  switch (cp) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

bool is_https_destination(const url::Url& url) {
  return url.scheme() == "https" && url.host() && !url.host()->empty() && url.port() != 0 && url.username().empty() &&
         url.password().empty();
}

std::optional<TrustedOrigin> parse_origin(std::string_view text) {
  size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  if (!equals_ignoring_ascii_case(text.substr(0, separator), "https")) return std::nullopt;
  std::string_view rest = text.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("#/?@\\") != std::string_view::npos) return std::nullopt;
  // Text that is not UTF-8 has no code points to check; it is refused.
  if (!url::is_valid_utf8(text)) return std::nullopt;
  for (char32_t cp : url::decode_utf8(text)) {
    if (is_space_or_control(cp)) return std::nullopt;
  }
  auto parsed = url::Url::parse(text);
  if (!parsed || !is_https_destination(*parsed) || parsed->path() != "/") return std::nullopt;
  // "?" and "#" were refused above; kept as a check of the invariant.
  if (parsed->query() || parsed->fragment()) return std::nullopt;
  return TrustedOrigin(std::move(*parsed));
}

}  // namespace tamzo::origin
