/*
 * Turns the host text of a URL into its serialised form. Bracketed text is parsed as an IPv6
 * address. Opaque hosts are only checked for forbidden characters and percent-encoded. Any other
 * host is percent-decoded, converted to ASCII, checked for forbidden characters, and then treated
 * as an IPv4 address when its last label looks numeric. The number parsing and address formatting
 * are done by hand here, and only `parse_host` is visible outside the file.
 */
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "url/percent.hpp"

namespace tamzo::url {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result always has at least one part, so `back()` is safe for callers: "" gives [""] and
// "a..b." gives ["a", "", "b", ""].
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values beyond 2^32 saturate: every caller only
// compares them against limits at or below 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" is read in base 16 and "017" in base 8, while "0" alone stays decimal; "08" fails
  // because 8 is not an octal digit, and "0x" alone yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  // Capping at 2^40 keeps value * 16 + 15 far below 2^64, so the loop cannot wrap whatever the
  // input length.
  constexpr uint64_t saturated = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > saturated) value = saturated;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // A single trailing dot is ignored ("a.1." counts as numeric), but an empty input, which gives
  // one empty part, does not end in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // A last label that is not all decimal digits can still be a number, such as "0x1f" or "0x", in
  // which case the host must parse as IPv4 or fail.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte; the last part fills all the remaining bytes.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  size_t pointer = 0;
  auto c = [&](size_t at) -> int { return at < input.size() ? static_cast<unsigned char>(input[at]) : -1; };
  // A leading "::" counts as one zero piece straight away, so `compress` points past it, as it
  // does for a "::" found later; "::" must therefore stand for at least one zero piece.
  if (c(pointer) == ':') {
    if (c(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (c(pointer) == ':') {
      if (compress != -1) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && c(pointer) != -1 && hex_value(static_cast<char>(c(pointer))) >= 0) {
      value = value * 16 + hex_value(static_cast<char>(c(pointer)));
      ++pointer;
      ++length;
    }
    if (c(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are re-read as a dotted decimal IPv4 tail, which needs two
      // free pieces, so it may begin at piece 6 at the latest.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (c(pointer) == -1 || !is_digit(static_cast<char>(c(pointer)))) return std::nullopt;
        while (c(pointer) != -1 && is_digit(static_cast<char>(c(pointer)))) {
          int number = c(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(pointer) == ':') {
      ++pointer;
      // A trailing single colon, as in "1:", leaves no piece after it and fails.
      if (c(pointer) == -1) return std::nullopt;
    } else if (c(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // The pieces written after the "::" are moved to the end: for "1::2", 2 first lands at index 2
    // and is swapped into index 7, giving [1, 0, 0, 0, 0, 0, 0, 2].
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // A compression in the middle follows the ':' already written after the previous piece, so
      // only one more colon is needed: [1, 0, …, 0, 2] gives "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nibble = (piece >> shift) & 0xF;
      // Leading zero nibbles are dropped, but the last nibble is always written, so a zero piece
      // prints as "0".
      if (nibble == 0 && !started && shift != 0) continue;
      started = true;
      out += digits[nibble];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // Only forbidden host characters are refused here, and the rest of the text is kept,
  // percent-encoded with the C0 control set.
  return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // Forbidden characters are checked only after percent-decoding and ASCII conversion, so an
  // encoded form such as "%2F" becomes '/' and is refused.
  std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace tamzo::url
