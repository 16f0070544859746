/*
 * Checks standard and URL-safe base64 against known vectors, and that each decoder accepts only
 * the one canonical text for a byte string. The standard form pads its text to a multiple of four,
 * while the URL-safe form drops the padding and uses - and _ in place of + and /. Appending to a
 * buffer must match the encoder that returns a new string, and the length function must match the
 * padded text length.
 */
#include "codec/base64.hpp"

#include <gtest/gtest.h>

namespace tamzo::codec {
namespace {

// string_view with explicit lengths keeps embedded NUL bytes part of the input.
struct Vector {
  const char* name;
  std::string_view bytes;
  std::string_view standard;
  std::string_view url_safe;
};

// RFC 4648 section 10, plus bytes that use the two alphabet-specific symbols.
const Vector vectors[] = {
    {"empty", "", "", ""},
    {"f", "f", "Zg==", "Zg"},
    {"fo", "fo", "Zm8=", "Zm8"},
    {"foo", "foo", "Zm9v", "Zm9v"},
    {"foob", "foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"high_bits", std::string_view("\xFB\xFF\xBF", 3), "+/+/", "-_-_"},
    {"nul_bytes", std::string_view("\0\0", 2), "AAA=", "AAA"},
};

// encoded_length must equal the padded text length: one byte gives 4, six give 8.
TEST(Base64, EncodesAndDecodesKnownVectors) {
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(base64_encode(v.bytes), v.standard);
    EXPECT_EQ(base64url_encode(v.bytes), v.url_safe);
    EXPECT_EQ(base64_decode(v.standard), std::string(v.bytes));
    std::string appended = "x";
    base64_encode_append(v.bytes, appended);
    EXPECT_EQ(appended, "x" + std::string(v.standard));
    EXPECT_EQ(base64url_decode(v.url_safe), std::string(v.bytes));
    EXPECT_EQ(base64_encoded_length(v.bytes.size()), v.standard.size());
  }
}

// Appending writes the text after what `out` holds, whatever its length
// (each remainder modulo 3, the first groups), leaving the text before it
// untouched, and equals the encoder that returns its text.
TEST(Base64, AppendsTheTextAfterWhatTheBufferHolds) {
  std::string bytes;
  // Lengths step by one up to 64, then grow as length*3+1: 193, 580, 1741, 5224, 15673, 47020,
  // 141061, ending past 200003.
  for (std::size_t length = 0; length <= 200'003; length = length < 64 ? length + 1 : length * 3 + 1) {
    while (bytes.size() < length) bytes.push_back(static_cast<char>(bytes.size() * 167 % 256));
    const std::string content = bytes.substr(0, length);
    // The prefixes of 0, 6 and 32 bytes place the appended text at different offsets in the
    // buffer.
    for (const std::string prefix : {"", "{\"a\":\"", "0123456789abcdef0123456789abcdef"}) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", prefix " << prefix.size());
      std::string text = prefix;
      base64_encode_append(content, text);
      EXPECT_EQ(text, prefix + base64_encode(content));
    }
  }
}

struct Refusal {
  const char* name;
  std::string_view text;
};

// Canonical means padding is required, unused low bits are zero, the length is a multiple of four,
// and there is no whitespace or URL-safe symbol.
TEST(Base64, StandardDecoderRefusesEveryNonCanonicalText) {
  const Refusal refusals[] = {
      {"missing_padding_two", "Zg"},
      {"missing_padding_one", "Zm8"},
      {"three_pads", "Z==="},
      {"only_padding", "===="},
      {"padding_inside", "Zg==Zm8="},
      {"pad_then_symbol", "Zm=v"},
      {"non_zero_unused_bits_of_one_byte", "Zh=="},
      {"non_zero_unused_bits_of_two_bytes", "Zm9="},
      {"line_break", "Zm9v\nYmFy"},
      {"trailing_line_feed", "Zm9v\n"},
      {"space", "Zm9v YmFy"},
      {"url_safe_minus", "-_-_"},
      {"url_safe_underscore", "Zm9_"},
      {"length_not_multiple_of_four", "Zm9vY"},
      {"non_ascii", "Zm9\xC3\xA9"},
      {"nul_byte", std::string_view("Zm9\0", 4)},
  };
  for (const auto& r : refusals) EXPECT_FALSE(base64_decode(r.text)) << r.name;
}

// The URL-safe decoder rejects any padding, a length of one modulo four, nonzero unused bits and
// the standard symbols.
TEST(Base64, UrlSafeDecoderRefusesEveryNonCanonicalText) {
  const Refusal refusals[] = {
      {"padding", "Zg=="},
      {"single_pad", "Zm8="},
      {"length_one_mod_four", "Zm9vY"},
      {"single_symbol", "A"},
      {"non_zero_unused_bits_of_one_byte", "Zh"},
      {"non_zero_unused_bits_of_two_bytes", "Zm9"},
      {"standard_plus", "+/+/"},
      {"space", "Zm9v Zm9v"},
  };
  for (const auto& r : refusals) EXPECT_FALSE(base64url_decode(r.text)) << r.name;
}

TEST(Base64, EveryByteValueRoundTripsAtEveryTailLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 256, 255 and 254 leave remainders 1, 0 and 2 modulo 3, so every tail length is
  // covered.
  for (std::size_t length : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::string bytes = all.substr(0, length);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
  }
}

}  // namespace
}  // namespace tamzo::codec
