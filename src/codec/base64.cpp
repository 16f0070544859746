#include "codec/base64.hpp"

#include <array>
#include <cstdint>

namespace tamzo::codec {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve(base64_encoded_length(bytes.size()));
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    out += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = at(i) << 16;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[group >> 18 & 63];
    out += alphabet[group >> 12 & 63];
    out += alphabet[group >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes `symbols` (no padding), which holds 4k, 4k+2 or 4k+3 alphabet
// symbols; the bits of the last symbol that carry no data must be zero so
// that each byte string has exactly one accepted text.
std::optional<std::string> decode_symbols(std::string_view symbols,
                                          const std::array<std::uint8_t, 256>& values) {
  const std::size_t rest = symbols.size() % 4;
  if (rest == 1) return std::nullopt;
  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  std::size_t held = 0;
  for (const char c : symbols) {
    const std::uint8_t v = values[static_cast<unsigned char>(c)];
    if (v == invalid) return std::nullopt;
    group = group << 6 | v;
    if (++held == 4) {
      out += static_cast<char>(group >> 16 & 0xFF);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      held = 0;
    }
  }
  if (held == 2) {
    // 12 bits: one byte and 4 unused bits.
    if ((group & 0x0F) != 0) return std::nullopt;
    out += static_cast<char>(group >> 4 & 0xFF);
  } else if (held == 3) {
    // 18 bits: two bytes and 2 unused bits.
    if ((group & 0x03) != 0) return std::nullopt;
    out += static_cast<char>(group >> 10 & 0xFF);
    out += static_cast<char>(group >> 2 & 0xFF);
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, standard_alphabet, true); }

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = 1;
    if (text[text.size() - 2] == '=') padding = 2;
  }
  // Any "=" left among the symbols (three of them, or one inside) is refused
  // by the alphabet lookup.
  return decode_symbols(text.substr(0, text.size() - padding), standard_values);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, false); }

std::optional<std::string> base64url_decode(std::string_view text) {
  return decode_symbols(text, url_values);
}

}  // namespace tamzo::codec
