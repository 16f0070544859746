#pragma once

// Base64 in the two alphabets of RFC 4648. Decoding is strict: a text has
// exactly one decoding and every byte string exactly one accepted text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamzo::codec {

// Standard alphabet ("+", "/") with "=" padding.
std::string base64_encode(std::string_view bytes);

// The same encoding, appended to `out`: a large payload's text goes straight
// into the answer that carries it (with its room reserved beforehand,
// `base64_encoded_length`), not through a text of its own.
void base64_encode_append(std::string_view bytes, std::string& out);

// Standard alphabet, padding required, unused bits of the last symbol zero,
// no white space or other symbols. Nothing on any fault.
std::optional<std::string> base64_decode(std::string_view text);

// Length of the padded encoding of `bytes` bytes.
constexpr std::size_t base64_encoded_length(std::size_t bytes) noexcept { return 4 * ((bytes + 2) / 3); }

// URL-safe alphabet ("-", "_") without padding.
std::string base64url_encode(std::string_view bytes);

// URL-safe alphabet, no padding, unused bits zero, a length that is not 1
// modulo 4. Nothing on any fault.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tamzo::codec
