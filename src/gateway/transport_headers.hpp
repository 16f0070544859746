#pragma once

// The rules the transport applies to header values and answer sizes, apart
// from the network code so that they can be checked case by case.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/operation/catalogue.hpp"
#include "gateway/transport.hpp"

namespace tamzo::gateway::transport {

// Longest answer bodies, by mode and status.
inline constexpr std::size_t health_body_limit = 4'096;
inline constexpr std::size_t binary_success_body_limit = 26'214'400;
inline constexpr std::size_t general_body_limit = 67'108'864;

// Longest Retry-After delay kept, in seconds.
inline constexpr std::uint32_t retry_after_ceiling = 3'600;

inline constexpr std::string_view octet_stream = "application/octet-stream";

// The body size limit of an answer in `mode` with `status`.
std::size_t body_limit(ResponseMode mode, unsigned status) noexcept;

// The mode in which the answer of `operation` is read.
ResponseMode response_mode(operation::Operation operation) noexcept;

// Visible ASCII (space included) and tab only: the header values we accept to
// read, and the only ones we agree to send.
bool is_visible_header_value(std::string_view value) noexcept;

// The delay of the first Retry-After header's value: an optional "+" then
// decimal digits, an unsigned 32-bit number no greater than one hour.
// Anything else (dates, signs, white space, overflow) keeps no delay.
std::optional<std::uint32_t> retry_after_seconds(std::optional<std::string_view> value) noexcept;

// The media type of an answer from its first Content-Type header:
// "application/json", a type of the safe list in its listed form, or
// "application/octet-stream".
std::string normalise_content_type(std::optional<std::string_view> value);

}  // namespace tamzo::gateway::transport
