// Text, time and media-type helpers of the messenger.

#include <ctime>
#include <limits>

#include "codec/ascii.hpp"
#include "messenger_internal.hpp"

namespace tamzo::testing::messenger {
namespace {

// The code point at `i` and its length in bytes; nothing for a malformed or
// overlong sequence, a surrogate or a value above U+10FFFF.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t i) {
  // Reading as unsigned char keeps the range checks below correct where char is signed.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // ASCII is one byte and needs no further checks.
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t{1}};
  std::size_t length;
  char32_t point;
  // Leads 0xC0 and 0xC1 fall to the error branch because they could only start overlong two-byte
  // forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is malformed rather than read past the end.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    // Each trailing byte must have the form 10xxxxxx and adds six bits to the value.
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Three- and four-byte overlong forms are caught only after decoding; for example E0 80 80
  // decodes to 0, which is below 0x800 and so refused.
  if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
      (point >= 0xD800 && point <= 0xDFFF))
    return std::nullopt;
  return std::pair{point, length};
}

// Writes the shortest UTF-8 form; the caller must pass a value that is not above 0x10FFFF.
void encode(char32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool is_space(char32_t point) {
  // Covers tab through carriage return, space, NEL (0x85) and no-break space (0xA0).
  return point == ' ' || (point >= 0x09 && point <= 0x0D) || point == 0x85 || point == 0xA0;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // March becomes the first month of the year, so a leap day falls at the end of the year; for
  // example 1970-01-01 is counted as day 306 of the year 1969.
  y -= m <= 2;
  // Floor division, so dates before year 0 fall into the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 from the era base; tracing 2000-03-01 gives era 5 and
  // doe 0, so 5*146097 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Exactly `count` decimal digits starting at `at`, with no sign; nothing when the text is too
// short or any character is not a digit.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// Canonical spellings that `media_type` may return; a content type outside this table is refused.
constexpr std::string_view media_types[] = {"application/octet-stream",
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
                                            "video/mp4"};

}  // namespace

std::string timestamp(Millis at) {
  // Floor division for negative instants: -1 ms gives second -1 and millis 999, so
  // 1969-12-31T23:59:59.999Z.
  const std::time_t seconds = static_cast<std::time_t>(at / 1000 - (at % 1000 < 0 ? 1 : 0));
  const auto millis = static_cast<int>(((at % 1000) + 1000) % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::optional<Millis> parse_timestamp(std::string_view text) {
  // The fixed layout YYYY-MM-DDTHH:MM:SS; `digits` checks bounds, so the separator indexes below
  // are reached only when at least 19 characters exist.
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // February is allowed 29 days here; the leap-year check below then refuses 29 February in other
  // years.
  static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] || *hour > 23 || *minute > 59 ||
      *second > 59)
    return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 2 && *day == 29 && !leap) return std::nullopt;
  std::size_t at = 19;
  Millis fraction = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t count = 0;
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Only the first three fraction digits count; further digits are read and dropped, so
      // .123456 gives 123 ms.
      if (count < 3) fraction = fraction * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction to milliseconds: .5 gives 500.
    for (; count < 3; ++count) fraction *= 10;
  }
  // A zone designator is required, so a local time without Z or an offset is refused.
  if (at >= text.size()) return std::nullopt;
  Millis offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    auto oh = digits(text, at + 1, 2), om = digits(text, at + 4, 2);
    if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is subtracted at the end, so 12:00:00+02:00 gives 10:00:00Z.
    offset = (Millis{*oh} * 60 + *om) * 60'000 * (text[at] == '+' ? 1 : -1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const Millis days = days_from_civil(*year, *month, *day);
  return ((days * 24 + *hour) * 60 + *minute) * 60'000 + Millis{*second} * 1000 + fraction - offset;
}

bool is_identifier(std::string_view text) {
  // 1 to 128 ASCII letters, digits, '_' or '-'.
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto point = decode(text, i);
    if (!point) return false;
    i += point->second;
  }
  return true;
}

// Counts every byte that is not 10xxxxxx, so it equals the number of code points only for valid
// UTF-8.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string utf8_cut(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Stops at the lead byte of code point number `limit`, so multi-byte characters are never
    // split; "héllo" with limit 2 gives "hé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string trim(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end) {
    auto point = decode(text, start);
    // A malformed byte stops trimming, so it is kept together with everything after it.
    if (!point || !is_space(point->first)) break;
    start += point->second;
  }
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    auto point = decode(text, lead);
    if (!point || !is_space(point->first)) break;
    end = lead;
  }
  return std::string(text.substr(start, end - start));
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto point = decode(text, i);
    if (!point) return true;
    // Malformed text counts as control; C0 codes include tab and newline, and 0x7F to 0x9F covers
    // DEL and C1.
    if (point->first < 0x20 || (point->first >= 0x7F && point->first <= 0x9F)) return true;
    i += point->second;
  }
  return false;
}

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto point = decode(text, i);
    // A byte that does not decode is copied unchanged and the scan resumes at the next byte.
    if (!point) {
      out += text[i++];
      continue;
    }
    char32_t c = point->first;
    // Lowercases ASCII A to Z and Cyrillic capitals: 0x410 to 0x42F map to 0x430 to 0x44F and
    // 0x400 to 0x40F map to 0x450 to 0x45F; every other code point stays as it is.
    if (c >= 'A' && c <= 'Z')
      c += 0x20;
    else if (c >= 0x410 && c <= 0x42F)
      c += 0x20;
    else if (c >= 0x400 && c <= 0x40F)
      c += 0x50;
    encode(c, out);
    i += point->second;
  }
  return out;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  // Twenty characters is enough for a minus sign and nineteen digits.
  if (text.empty() || text.size() > 20) return std::nullopt;
  const bool negative = text.front() == '-';
  std::string_view number = negative ? text.substr(1) : text;
  if (number.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses any value above INT64_MAX before it overflows, so the accepted range is -INT64_MAX
    // to INT64_MAX.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> integer_of(const json::Json& value) {
  // Signed integers pass through; unsigned ones only up to INT64_MAX; floats and non-numbers give
  // nothing.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::optional<std::string> media_type(std::string_view content_type) {
  // Parameters after ';' are dropped and whitespace is trimmed; "Image/PNG; q=1" matches and
  // returns the table's spelling "image/png".
  auto type = trim(content_type.substr(0, content_type.find(';')));
  for (auto known : media_types)
    if (codec::equals_ignoring_ascii_case(type, known)) return std::string(known);
  return std::nullopt;
}

bool type_fits_kind(std::string_view media_type, std::string_view kind) {
  // Any media type fits "file", and an unrecognised kind fits none.
  if (kind == "file") return true;
  if (kind == "photo") return media_type.starts_with("image/");
  if (kind == "video") return media_type.starts_with("video/");
  if (kind == "voice") return media_type.starts_with("audio/");
  return false;
}

}  // namespace tamzo::testing::messenger
