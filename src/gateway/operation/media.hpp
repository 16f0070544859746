#pragma once

// Binary request bodies: Base64 payloads, the safe media types, and the
// multipart body of an avatar.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "json/bounded.hpp"

namespace tamzo::gateway::operation {

// Decoded bytes of a raw upload.
inline constexpr std::size_t upload_limit = 26'214'400;
// Decoded bytes of an avatar image.
inline constexpr std::size_t avatar_limit = 5'242'880;

// The entry of the 16 safe media types that equals `text` with ASCII letters
// compared regardless of case, as the list writes it.
std::optional<std::string_view> safe_media_type(std::string_view text) noexcept;

// The canonical media type of a body's "content_type" ("application/octet-stream"
// when absent or not a string); parameters after ";" are dropped. Outside the
// list: "invalid_request".
Result<std::string_view> media_type(const json::Json& body);

// The decoded "bytes_base64" of a body: strict padded standard Base64, 1 to
// `limit` bytes. Text longer than the encoding of `limit` bytes is refused
// with "request_too_large" before decoding; every other fault is
// "invalid_request".
Result<std::string> decode_bytes(const json::Json& body, std::size_t limit);

struct MultipartBody {
  std::string bytes;
  std::string content_type;  // "multipart/form-data; boundary=..."
};

// The multipart/form-data body of an avatar update (PNG, JPEG or WebP only).
Result<MultipartBody> avatar_multipart(const json::Json& body);

}  // namespace tamzo::gateway::operation
