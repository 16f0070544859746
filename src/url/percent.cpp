/*
 * Implements the percent-encode sets and the UTF-8 helpers used by the parser and the setters.
 * in_encode_set combines the small per-set predicates into nested sets, append_encoded writes one
 * byte either as itself or as "%XX", and percent_encode applies that to a whole string.
 * utf8_sequence checks one sequence at a time for is_valid_utf8 and to_valid_utf8, which replaces
 * each ill-formed part with U+FFFD. decode_utf8 relies on that cleaning having already happened.
 */
#include "url/percent.hpp"

#include <cstdint>

namespace tamzo::url {
namespace {

// Each of these predicates lists the printable bytes that one set adds to the set it builds on;
// in_encode_set stacks them.
bool in_fragment_only(unsigned char b) { return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`'; }
bool in_query_only(unsigned char b) { return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>'; }
bool in_path_only(unsigned char b) { return b == '?' || b == '^' || b == '`' || b == '{' || b == '}'; }
bool in_userinfo_only(unsigned char b) {
  // The range '[' to '^' covers '[', '\', ']' and '^'.
  return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|';
}
bool in_component_only(unsigned char b) { return b == '$' || b == '%' || b == '&' || b == '+' || b == ','; }
bool in_form_only(unsigned char b) { return b == '!' || b == '\'' || b == '(' || b == ')' || b == '~'; }

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when ill-formed.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 upward could only start overlong or out-of-range sequences, so
  // they reach the final else.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // The bounds on the second byte exclude overlong forms (after 0xE0 or 0xF0) and code points
    // above U+10FFFF (after 0xF4): "\xE0\x80\x80" returns 0.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (i + k >= s.size() || at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Controls below 0x20, DEL and every non-ASCII byte are in all sets; the switch decides only
  // printable ASCII, space included.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return in_fragment_only(b);
    case EncodeSet::query:
      return in_query_only(b);
    case EncodeSet::special_query:
      return in_query_only(b) || b == '\'';
    case EncodeSet::path:
      return in_query_only(b) || in_path_only(b);
    case EncodeSet::userinfo:
      return in_query_only(b) || in_path_only(b) || in_userinfo_only(b);
    case EncodeSet::component:
      return in_query_only(b) || in_path_only(b) || in_userinfo_only(b) || in_component_only(b);
    case EncodeSet::form_urlencoded:
      return in_query_only(b) || in_path_only(b) || in_userinfo_only(b) || in_component_only(b) || in_form_only(b);
  }
  return true;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  if (in_encode_set(byte, set)) {
    out += '%';
    // High nibble, then low: 0x20 becomes "%20" and 0xE9 becomes "%E9".
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      // Combines the two hex digits: "%41" yields byte 0x41.
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::string to_valid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    size_t length = utf8_sequence(input, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // An ill-formed sequence is replaced as a whole up to the first byte
      // that cannot continue it (maximal subpart), like a standard decoder.
      unsigned char b = static_cast<unsigned char>(input[i]);
      // The length the lead byte announces; a byte that cannot start a sequence is replaced on its
      // own.
      size_t expected = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
      size_t k = 1;
      if (expected > 1 && b <= 0xF4) {
        unsigned char low = 0x80, high = 0xBF;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
        // For "\xE2\x82A", 0x82 is accepted and 'A' stops the loop, so the two bytes become one
        // U+FFFD and 'A' is kept.
        while (k < expected && i + k < input.size()) {
          unsigned char next = static_cast<unsigned char>(input[i + k]);
          if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
          ++k;
        }
      }
      i += k;
    } else {
      out.append(input.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    size_t length = utf8_sequence(input, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::vector<char32_t> decode_utf8(std::string_view input) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < input.size();) {
    auto b = static_cast<unsigned char>(input[i]);
    // The lead byte alone gives the length and the mask for its payload bits: 0xC3 0xA9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < length && i + k < input.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(input[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

}  // namespace tamzo::url
