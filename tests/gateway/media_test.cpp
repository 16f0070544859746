/*
 * Exercises the gateway's media helpers. safe_media_type matches a type against a fixed list,
 * ignoring ASCII case. media_type reads and normalises a body's content_type. decode_bytes turns a
 * body's bytes_base64 into raw bytes under a size limit. avatar_multipart combines these to build
 * a form-data avatar part whose boundary is the same whenever the image is. Refusals are checked
 * by error code only, and each table labels failures with its case name.
 */
#include "gateway/operation/media.hpp"

#include <gtest/gtest.h>

#include "codec/base64.hpp"

namespace tamzo::gateway::operation {
namespace {

using namespace std::string_view_literals;

// Copies the error's code into a std::string so it compares with string literals and streams into
// failure messages.
std::string code_of(const BridgeError& error) { return std::string(error.code()); }

// Wraps raw bytes as a request body. content_type is left out entirely when not given, so tests
// can reach the application/octet-stream default.
json::Json bytes_body(std::string_view bytes, std::optional<std::string> content_type = {}) {
  json::Json body = {{"bytes_base64", codec::base64_encode(bytes)}};
  if (content_type) body["content_type"] = *content_type;
  return body;
}

TEST(SafeMediaType, CaseInsensitiveLookupReturnsTheListedForm) {
  // Input is matched whole and untrimmed: surrounding spaces or a longer subtype fail, while any
  // ASCII letter case returns the lower-case listed spelling.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"image/png", "image/png"},
      {"IMAGE/PNG", "image/png"},
      {"Application/Octet-Stream", "application/octet-stream"},
      {"video/MP4", "video/mp4"},
      {"audio/wav", "audio/wav"},
      {"image/svg+xml", std::nullopt},
      {"text/html", std::nullopt},
      {"", std::nullopt},
      {" image/png", std::nullopt},
      {"image/png ", std::nullopt},
      {"image/pngx", std::nullopt},
      // Only ASCII letters fold: a dotless i does not stand for "i".
      {"\xC4\xB1mage/png", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(safe_media_type(text), expected) << text;
}

TEST(MediaType, ParametersAndWhiteSpaceAreDroppedBeforeTheLookup) {
  struct Case {
    const char* name;
    json::Json body;
    std::optional<std::string_view> expected;  // nullopt: invalid_request
  };
  // Unlike safe_media_type, media_type cuts everything from the first ';' and trims white space,
  // Unicode spaces included, before the lookup. A non-string content_type counts as missing, but
  // an empty result is refused.
  const Case cases[] = {
      {"capitals_space_and_parameter", {{"content_type", "IMAGE/PNG ; charset=x"}}, "image/png"},
      {"unicode_white_space_trimmed", {{"content_type", "\xC2\xA0\tvideo/webm\xE3\x80\x80"}}, "video/webm"},
      {"absent_is_octet_stream", json::Json::object(), "application/octet-stream"},
      {"number_counts_as_absent", {{"content_type", 5}}, "application/octet-stream"},
      {"type_outside_list", {{"content_type", "image/svg+xml"}}, std::nullopt},
      {"empty_text", {{"content_type", ""}}, std::nullopt},
      {"only_a_parameter", {{"content_type", ";image/png"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // media_type returns a result that is either the listed type or an error carrying a code.
    const auto type = media_type(c.body);
    if (c.expected) {
      ASSERT_TRUE(type) << c.name;
      EXPECT_EQ(*type, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(type) << c.name;
      EXPECT_EQ(code_of(type.error()), "invalid_request") << c.name;
    }
  }
}

TEST(DecodeBytes, RefusesMissingAndMalformedText) {
  // Only padded standard-alphabet text passes: an empty string, missing padding, a line break or
  // the URL-safe '-' and '_' all give invalid_request.
  const std::pair<const char*, json::Json> cases[] = {
      {"missing", json::Json::object()},
      {"not_a_string", {{"bytes_base64", 12}}},
      {"empty", {{"bytes_base64", ""}}},
      {"missing_padding", {{"bytes_base64", "Zm8"}}},
      {"line_break", {{"bytes_base64", "Zm9v\nYmFy"}}},
      {"url_safe_symbols", {{"bytes_base64", "-_-_"}}},
  };
  for (const auto& [name, body] : cases) {
    const auto bytes = decode_bytes(body, 100);
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(code_of(bytes.error()), "invalid_request") << name;
  }
  // Positive control: eight well-formed characters decode to the six bytes shown, well under the
  // limit of 100.
  EXPECT_EQ(decode_bytes({{"bytes_base64", "Zm9vYmFy"}}, 100).value(), "foobar");
}

struct LimitCase {
  const char* name;
  std::size_t limit;
  std::size_t bytes;
  const char* code;  // nullptr: accepted
};

TEST(DecodeBytes, LengthTestBeforeDecodingAndExactLimitAfter) {
  // The codes fit a check on encoded length before decoding, then an exact check after it.
  // 26,214,400 is one more than a multiple of 3, so 26,214,401 and 26,214,402 bytes encode to the
  // same 34,952,536 characters as the limit and fail only after decoding, as invalid_request.
  // 26,214,403 bytes need 34,952,540 characters and are refused early as request_too_large. The
  // avatar limit 5,242,880 is two more than a multiple of 3, so only one byte over gets the late
  // code.
  const LimitCase cases[] = {
      {"upload_at_limit", upload_limit, 26'214'400, nullptr},
      {"upload_one_over", upload_limit, 26'214'401, "invalid_request"},
      {"upload_two_over", upload_limit, 26'214'402, "invalid_request"},
      {"upload_three_over", upload_limit, 26'214'403, "request_too_large"},
      {"avatar_at_limit", avatar_limit, 5'242'880, nullptr},
      {"avatar_one_over", avatar_limit, 5'242'881, "invalid_request"},
      {"avatar_two_over", avatar_limit, 5'242'882, "request_too_large"},
  };
  for (const auto& c : cases) {
    // Each case differs only in size, filled with 'x' bytes.
    const auto bytes = decode_bytes(bytes_body(std::string(c.bytes, 'x')), c.limit);
    if (c.code == nullptr) {
      ASSERT_TRUE(bytes) << c.name;
      EXPECT_EQ(bytes->size(), c.bytes) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(code_of(bytes.error()), c.code) << c.name;
    }
  }
}

// Explicit lengths keep the embedded NUL bytes, where the const char* constructor would stop.
const std::string png_image("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string jpeg_image("\xFF\xD8\xFF", 3);
const std::string webp_image("RIFF\x04\0\0\0WEBPVP8 ", 16);

// Builds the whole expected body by hand: one avatar part, then the closing delimiter, with CRLF
// line ends throughout.
std::string expected_multipart(std::string_view boundary, std::string_view extension, std::string_view type,
                               std::string_view image) {
  std::string out;
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"avatar.";
  out += extension;
  out += "\"\r\nContent-Type: ";
  out += type;
  out += "\r\n\r\n";
  out += image;
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
  return out;
}

TEST(AvatarMultipart, ExactBytesForEachImageType) {
  struct Case {
    const char* name;
    const std::string& image;
    const char* declared;
    std::string_view boundary;  // computed independently of this code
    std::string_view extension;
    std::string_view type;
    std::size_t head;
  };
  // head counts the bytes before the image: 144 fixed characters (including the 55-character
  // boundary), plus extension and type. For png that is 144 + 3 + 9 = 156. The 63 bytes after the
  // image are CRLF, two dashes, the boundary, two dashes and CRLF. The jpeg row also shows that
  // the declared type is case-folded and its parameter dropped, and that its three signature bytes
  // alone are accepted.
  const Case cases[] = {
      {"png", png_image, "image/png", "TamzoAvatar-AqPimPFTP2JVjFjkxw7cq5r1pQ1i2SX9U5CUICD7D7g", "png", "image/png",
       156},
      {"jpeg_of_exactly_its_signature", jpeg_image, "Image/JPEG; q=1",
       "TamzoAvatar-blaOH2f7olgYTHgYFTnl6P3uRH5Ju3BvwOo0-_EjNqU", "jpg", "image/jpeg", 157},
      {"webp", webp_image, "image/webp", "TamzoAvatar-0hNqHSuRp0gq6y9nzCJ2ckzTwiqZKWzt7C1oR2sNc7g", "webp",
       "image/webp", 158},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto multipart = avatar_multipart(bytes_body(c.image, c.declared));
    // On failure the error code is printed, since the case name is already in the trace.
    ASSERT_TRUE(multipart) << multipart.error().code();
    EXPECT_EQ(multipart->bytes, expected_multipart(c.boundary, c.extension, c.type, c.image));
    EXPECT_EQ(multipart->bytes.size(), c.head + c.image.size() + 63);
    EXPECT_EQ(multipart->content_type, "multipart/form-data; boundary=" + std::string(c.boundary));
  }
}

TEST(AvatarMultipart, SameImageSameBoundaryFromTheUrlSafeAlphabet) {
  // Lengths 0 to 63 give 64 different images. Each must give the same boundary twice, 55
  // characters long and free of '+', '/' and '='.
  for (int i = 0; i < 64; ++i) {
    const std::string image = png_image + std::string(static_cast<std::size_t>(i), 'z');
    const auto first = avatar_multipart(bytes_body(image, "image/png"));
    const auto second = avatar_multipart(bytes_body(image, "image/png"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->content_type, second->content_type);
    // The boundary is all text after the first '=' in the content type, which is the one in
    // "boundary=".
    const auto boundary = first->content_type.substr(first->content_type.find('=') + 1);
    EXPECT_EQ(boundary.size(), 55u);
    EXPECT_EQ(boundary.find_first_of("+/="), std::string::npos) << boundary;
  }
}

TEST(AvatarMultipart, Refusals) {
  struct Case {
    const char* name;
    json::Json body;
    const char* code;
  };
  // Unlisted types and bad base64 give invalid_request. A listed type whose bytes do not match it,
  // or a listed type that is no avatar type, gives invalid_avatar. A missing content_type becomes
  // application/octet-stream and so also fails as an avatar.
  const Case cases[] = {
      {"png_declared_as_jpeg", bytes_body(png_image, "image/jpeg"), "invalid_avatar"},
      {"webp_of_eleven_bytes", bytes_body(webp_image.substr(0, 11), "image/webp"), "invalid_avatar"},
      {"riff_without_webp", bytes_body("RIFF\x04\0\0\0WAVEfmt "sv, "image/webp"), "invalid_avatar"},
      {"gif_is_safe_but_no_avatar", bytes_body("GIF89a", "image/gif"), "invalid_avatar"},
      {"missing_type_is_octet_stream", bytes_body(png_image), "invalid_avatar"},
      {"jpeg_of_two_bytes", bytes_body(jpeg_image.substr(0, 2), "image/jpeg"), "invalid_avatar"},
      {"type_outside_list", bytes_body(png_image, "image/svg+xml"), "invalid_request"},
      {"broken_base64", {{"bytes_base64", "iVBORw0KGgo"}, {"content_type", "image/png"}}, "invalid_request"},
      {"empty", {{"bytes_base64", ""}, {"content_type", "image/png"}}, "invalid_request"},
  };
  for (const auto& c : cases) {
    const auto multipart = avatar_multipart(c.body);
    ASSERT_FALSE(multipart) << c.name;
    EXPECT_EQ(code_of(multipart.error()), c.code) << c.name;
  }
}

TEST(AvatarMultipart, AcceptsTheLimitAndRefusesBeyond) {
  // Pads the png header with zero bytes to the wanted size, keeping its signature in front.
  const auto sized = [](std::size_t size) {
    std::string image = png_image;
    image.resize(size, '\0');
    return bytes_body(image, "image/png");
  };
  const auto at_limit = avatar_multipart(sized(avatar_limit));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->bytes.size(), 156 + avatar_limit + 63);
  // 5,242,881 bytes still encode to the limit's length and fail after decoding. 5,242,882 bytes
  // need four more characters and are refused before decoding.
  EXPECT_EQ(code_of(avatar_multipart(sized(avatar_limit + 1)).error()), "invalid_request");
  EXPECT_EQ(code_of(avatar_multipart(sized(avatar_limit + 2)).error()), "request_too_large");
}

}  // namespace
}  // namespace tamzo::gateway::operation
