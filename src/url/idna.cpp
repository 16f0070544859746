// Domain to ASCII with UTS #46 settings CheckHyphens=false, CheckBidi=true,
// CheckJoiners=true, UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false, through libidn2's TR46 lookup
// (IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT, STD3 rules left off).
//
// What libidn2 2.3.3 cannot be told, and how this file makes up for it:
// - It always applies IDNA2008's code point rules after the TR46 mapping, so
//   symbols and pictographs that UTS #46 keeps (U+2603 SNOWMAN, emoji) are
//   "disallowed". Labels it refuses so are retried piece by piece: pieces it
//   accepts are mapped by it, and runs of code points from the symbol blocks
//   listed in `is_uts46_symbol` (valid and unmapped in UTS #46) are kept as
//   they are; the label is then Punycode-encoded here.
// - It always checks hyphens (leading, trailing, "--" in positions 3-4).
//   Such labels are mapped in pieces between the hyphens the same way.
// - It always verifies DNS lengths (63-octet labels, 255-octet names); a
//   non-ASCII name past those is refused, not encoded. ASCII names never
//   reach it.
// - In the retried labels, the bidi and joiner rules are checked only
//   within each piece that libidn2 maps, not across the whole label.
// All-ASCII names are lower-cased without any lookup: for them the mapping
// is lower-casing, and A-labels are kept unverified, as the shared
// conformance cases expect ("xn--" alone is a host).
#include <idn2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "url/host.hpp"
#include "url/percent.hpp"

namespace tamzo::url {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += ascii_lower(c);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Symbol blocks whose assigned code points UTS #46 treats as valid and
// unmapped while IDNA2008 disallows them. Kept narrow on purpose: a code
// point outside these is left to libidn2's verdict.
bool is_uts46_symbol(char32_t cp) {
  return (cp >= 0x2190 && cp <= 0x21FF) ||                                  // arrows
         (cp >= 0x2300 && cp <= 0x23FF && cp != 0x2329 && cp != 0x232A) ||  // technical
         (cp >= 0x2500 && cp <= 0x25FF) ||                                  // box drawing, shapes
         (cp >= 0x2600 && cp <= 0x26FF) ||                                  // miscellaneous symbols
         (cp >= 0x2700 && cp <= 0x27BF) ||                                  // dingbats
         (cp >= 0x1F300 && cp <= 0x1F64F) ||                                // pictographs, emoticons
         (cp >= 0x1F680 && cp <= 0x1F6C5) ||                                // transport and map
         (cp >= 0x1F910 && cp <= 0x1F9FF);                                  // supplemental pictographs
}

// RFC 3492 Punycode of one label; nullopt on overflow.
std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  for (char32_t cp : input) {
    if (cp < 0x80) out += static_cast<char>(cp);
  }
  const uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    uint32_t m = UINT32_MAX;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    if (static_cast<uint64_t>(m - n) * (handled + 1) + delta > UINT32_MAX) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : input) {
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp == n) {
        uint32_t q = delta;
        for (uint32_t k = base;; k += base) {
          uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

struct Lookup {
  int rc;
  std::string value;
};

Lookup lookup(const std::string& domain) {
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&output),
                          IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr) return {rc == IDN2_OK ? IDN2_ENCODING_ERROR : rc, {}};
  return {IDN2_OK, output};
}

// The mapped Unicode form of `piece` as libidn2 maps it (its A-label
// decoded back), or nullopt when libidn2 refuses it.
std::optional<std::string> mapped_piece(const std::string& piece) {
  if (is_ascii(piece)) return ascii_lowercase(piece);
  auto result = lookup(piece);
  if (result.rc != IDN2_OK) return std::nullopt;
  if (result.value.rfind("xn--", 0) != 0) return result.value;
  char* output = nullptr;
  int rc = idn2_to_unicode_8z8z(result.value.c_str(), &output, 0);
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

// One label that libidn2 refused as a whole for a rule UTS #46 does not
// have (see the top of this file).
std::optional<std::string> retry_label(std::string_view label) {
  auto direct = lookup(std::string(label));
  if (direct.rc == IDN2_OK) return direct.value;
  if (direct.rc != IDN2_DISALLOWED && direct.rc != IDN2_HYPHEN_STARTEND && direct.rc != IDN2_2HYPHEN) {
    return std::nullopt;
  }
  std::string mapped;
  std::string piece;
  auto flush = [&]() -> bool {
    if (piece.empty()) return true;
    auto m = mapped_piece(piece);
    piece.clear();
    if (!m) return false;
    mapped += *m;
    return true;
  };
  for (char32_t cp : decode_utf8(label)) {
    if (cp == '-' || is_uts46_symbol(cp)) {
      if (!flush()) return std::nullopt;
      append_utf8(mapped, cp);
    } else {
      append_utf8(piece, cp);
    }
  }
  if (!flush()) return std::nullopt;
  if (is_ascii(mapped)) return mapped;
  auto encoded = punycode_encode(decode_utf8(mapped));
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Splits on "." and on the three full stops that UTS #46 maps to it.
std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels(1);
  for (char32_t cp : decode_utf8(domain)) {
    if (cp == '.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
      labels.emplace_back();
    } else {
      append_utf8(labels.back(), cp);
    }
  }
  return labels;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    result = ascii_lowercase(domain);
  } else {
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    auto whole = lookup(std::string(domain));
    if (whole.rc == IDN2_OK) {
      result = std::move(whole.value);
    } else if (whole.rc == IDN2_DISALLOWED || whole.rc == IDN2_HYPHEN_STARTEND || whole.rc == IDN2_2HYPHEN) {
      bool first = true;
      for (const auto& label : split_labels(domain)) {
        if (!first) result += '.';
        first = false;
        if (is_ascii(label)) {
          result += ascii_lowercase(label);
          continue;
        }
        auto converted = retry_label(label);
        if (!converted) return std::nullopt;
        result += *converted;
      }
    } else {
      return std::nullopt;
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace tamzo::url
