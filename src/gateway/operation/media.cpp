/*
 * Validates the binary parts of request bodies: the declared media type and the Base64 payload. A
 * "content_type" text is cut at its first ";", trimmed of Unicode white space at both ends, and
 * matched case-insensitively against a fixed list of sixteen types; the list's own spelling is
 * what callers get back. decode_bytes bounds the Base64 text by length before decoding it. Both
 * the avatar multipart builder and request preparation for raw uploads call these two functions.
 */
#include "gateway/operation/media.hpp"

#include <algorithm>
#include <array>

#include "codec/ascii.hpp"
#include "codec/base64.hpp"
#include "codec/unicode.hpp"
#include "errors/codes.hpp"

namespace tamzo::gateway::operation {
namespace {

// Each entry is written in lower case, so callers get one canonical spelling whatever case the
// page sent.
constexpr std::array<std::string_view, 16> safe_media_types = {
    "application/octet-stream",
    "application/pdf",
    "application/zip",
    "text/plain",
    "image/png",
    "image/jpeg",
    "image/webp",
    "image/gif",
    "image/avif",
    "audio/webm",
    "audio/ogg",
    "audio/mpeg",
    "audio/mp4",
    "audio/wav",
    "video/webm",
    "video/mp4",
};

constexpr std::string_view default_media_type = "application/octet-stream";

// The code point encoded by `bytes` when it is exactly one well-formed UTF-8
// sequence; anything else reads as a code point that is not white space.
char32_t code_point(std::string_view bytes) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() == 1 && byte(0) < 0x80) return byte(0);
  if (bytes.size() == 2 && (byte(0) & 0xE0) == 0xC0) return char32_t(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
  if (bytes.size() == 3 && (byte(0) & 0xF0) == 0xE0)
    return char32_t(byte(0) & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
  // Four-byte sequences and malformed input land here, so the trim loops stop at them instead of
  // removing them.
  return U'x';
}

// A stray continuation byte or an invalid lead counts as one byte, so the front loop steps over it
// one byte at a time.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    // For example, a lone C2 byte at the front gives length 1, decodes to 'x' and ends the trim.
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
    if (!codec::is_unicode_white_space(code_point(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!codec::is_unicode_white_space(code_point(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

std::optional<std::string_view> safe_media_type(std::string_view text) noexcept {
  for (const std::string_view entry : safe_media_types) {
    if (codec::equals_ignoring_ascii_case(entry, text)) return entry;
  }
  return std::nullopt;
}

Result<std::string_view> media_type(const json::Json& body) {
  std::string_view text = default_media_type;
  if (const auto field = body.find("content_type"); field != body.end() && field->is_string())
    text = field->get_ref<const std::string&>();
  // For example, "image/png; charset=x" becomes "image/png " before the trim.
  text = text.substr(0, text.find(';'));
  // A blank or white-space-only field trims to empty and is refused, whereas an absent field takes
  // the default.
  if (const auto entry = safe_media_type(trim_white_space(text))) return *entry;
  return errors::invalid_request;
}

Result<std::string> decode_bytes(const json::Json& body, std::size_t limit) {
  const auto field = body.find("bytes_base64");
  if (field == body.end() || !field->is_string()) return errors::invalid_request;
  const auto& text = field->get_ref<const std::string&>();
  // Refused before any decoding, so an oversized text costs no buffer.
  if (text.size() > codec::base64_encoded_length(limit)) return errors::request_too_large;
  auto bytes = codec::base64_decode(text);
  // An empty payload is refused too, as is a decode over the limit, since the length check above
  // bounds only the text.
  if (!bytes || bytes->empty() || bytes->size() > limit) return errors::invalid_request;
  return std::move(*bytes);
}

}  // namespace tamzo::gateway::operation
