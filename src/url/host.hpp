#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamzo::url {

// The host parser: `input` is the host text of a URL (UTF-8). Returns the
// serialised host (a lower-case ASCII domain, dotted IPv4, bracketed IPv6,
// or a percent-encoded opaque host when `is_opaque`), or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with the URL standard's (non-strict) IDNA settings;
// nullopt on failure or an empty result. `domain` must be valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tamzo::url
