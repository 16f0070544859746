#include "codec/base64.hpp"

#include <array>
#include <cstdint>

namespace tamzo::codec {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto standard_values = reverse(standard_alphabet);
constexpr auto url_values = reverse(url_alphabet);

std::size_t encoded_length(std::size_t bytes, bool pad) {
  const std::size_t rest = bytes % 3;
  return bytes / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Encodes the `count` bytes at `in` into `to`. Attachments of 25 MiB pass
// through here, so the text is written into a buffer sized once, never
// appended to.
void encode_into(const char* bytes, std::size_t count, std::string_view alphabet, bool pad, char* to) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  const std::size_t whole = count / 3;
  const std::size_t rest = count - whole * 3;
  if (rest != 0) {
    const unsigned char* last = in + whole * 3;
    const std::uint32_t bits = std::uint32_t(last[0]) << 16 | (rest == 2 ? std::uint32_t(last[1]) << 8 : 0);
    char* out = to + whole * 4;
    out[0] = alphabet[bits >> 18 & 63];
    out[1] = alphabet[bits >> 12 & 63];
    if (rest == 2) out[2] = alphabet[bits >> 6 & 63];
    if (pad) {
      if (rest == 1) out[2] = '=';
      out[3] = '=';
    }
  }
  for (std::size_t group = whole; group-- > 0;) {
    const unsigned char* from = in + group * 3;
    const std::uint32_t bits = std::uint32_t(from[0]) << 16 | std::uint32_t(from[1]) << 8 | from[2];
    char* out = to + group * 4;
    out[0] = alphabet[bits >> 18 & 63];
    out[1] = alphabet[bits >> 12 & 63];
    out[2] = alphabet[bits >> 6 & 63];
    out[3] = alphabet[bits & 63];
  }
}

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out(encoded_length(bytes.size(), pad), '\0');
  encode_into(bytes.data(), bytes.size(), alphabet, pad, out.data());
  return out;
}

// Decodes `symbols` (no padding), which holds 4k, 4k+2 or 4k+3 alphabet
// symbols, into `to`. The bits of the last symbol that carry no data must be zero so that each byte
// string has exactly one accepted text. Returns the number of bytes.
std::optional<std::size_t> decode_into(std::string_view symbols, const std::array<std::uint8_t, 256>& values,
                                       char* to) {
  const std::size_t whole = symbols.size() / 4;
  const std::size_t rest = symbols.size() - whole * 4;
  if (rest == 1) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(symbols.data());
  for (std::size_t group = 0; group < whole; ++group, in += 4, to += 3) {
    const std::uint8_t a = values[in[0]], b = values[in[1]], c = values[in[2]], d = values[in[3]];
    // Symbols are below 64; `invalid` has the two high bits set.
    if ((a | b | c | d) & 0xC0) return std::nullopt;
    const std::uint32_t bits = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | d;
    to[0] = static_cast<char>(bits >> 16 & 0xFF);
    to[1] = static_cast<char>(bits >> 8 & 0xFF);
    to[2] = static_cast<char>(bits & 0xFF);
  }
  if (rest >= 2) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      const std::uint8_t v = values[in[k]];
      if (v == invalid) return std::nullopt;
      bits = bits << 6 | v;
    }
    if (rest == 2) {
      // 12 bits: one byte and 4 unused bits.
      if ((bits & 0x0F) != 0) return std::nullopt;
      to[0] = static_cast<char>(bits >> 4 & 0xFF);
    } else {
      // 18 bits: two bytes and 2 unused bits.
      if ((bits & 0x03) != 0) return std::nullopt;
      to[0] = static_cast<char>(bits >> 10 & 0xFF);
      to[1] = static_cast<char>(bits >> 2 & 0xFF);
    }
  }
  return whole * 3 + (rest == 0 ? 0 : rest - 1);
}

std::optional<std::string> decode_symbols(std::string_view symbols, const std::array<std::uint8_t, 256>& values) {
  if (symbols.size() % 4 == 1) return std::nullopt;
  std::string out(symbols.size() / 4 * 3 + 2, '\0');
  const auto length = decode_into(symbols, values, out.data());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

// The symbols of a padded standard text, or nothing when its length is not
// a multiple of 4. Any "=" left among them (three of them, or one inside) is
// refused by the alphabet lookup.
std::optional<std::string_view> padded_symbols(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = 1;
    if (text[text.size() - 2] == '=') padding = 2;
  }
  return text.substr(0, text.size() - padding);
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

void base64_encode_append(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + encoded_length(bytes.size(), true));
  encode_into(bytes.data(), bytes.size(), standard_alphabet, true, out.data() + start);
}

std::optional<std::string> base64_decode(std::string_view text) {
  const auto symbols = padded_symbols(text);
  if (!symbols) return std::nullopt;
  return decode_symbols(*symbols, standard_values);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

std::optional<std::string> base64url_decode(std::string_view text) { return decode_symbols(text, url_values); }

}  // namespace tamzo::codec
