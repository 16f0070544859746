/*
 * Table-driven checks of the transport's header and mode helpers, each run through a list of named
 * cases whose name is streamed into the failure message. Retry-After values become a delay in
 * seconds or nothing. Content types are reduced to a lowercase allowed type or to
 * application/octet-stream. Body limits depend on the response mode and the status, and each
 * operation maps to one response mode.
 */
#include <gtest/gtest.h>

#include "gateway/transport_headers.hpp"

namespace tamzo::gateway::transport {
namespace {

struct RetryAfterCase {
  const char* name;
  std::optional<std::string_view> value;
  std::optional<std::uint32_t> expected;
};

// Only digits with at most one leading plus are kept, and only up to 3600. So "4294967295" fits in
// 32 bits but is still refused for being over an hour. Whitespace, HTTP dates and fractions yield
// nothing rather than a guess.
TEST(RetryAfter, KeepsOnlyPlainDecimalDelaysUpToAnHour) {
  const RetryAfterCase cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"zero", "0", 0},
      {"plain", "30", 30},
      {"plus_sign", "+30", 30},
      {"leading_zeros", "0030", 30},
      {"one_hour", "3600", 3600},
      {"over_an_hour", "3601", std::nullopt},
      {"leading_space", " 30", std::nullopt},
      {"trailing_tab", "30\t", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"lone_plus", "+", std::nullopt},
      {"double_plus", "++30", std::nullopt},
      {"empty", "", std::nullopt},
      {"http_date", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"beyond_32_bits", "4294967296", std::nullopt},
      {"largest_32_bits", "4294967295", std::nullopt},
      {"non_ascii", "3\xc2\xa0", std::nullopt},
      {"control", "3\x01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.value), c.expected) << c.name;
}

struct ContentTypeCase {
  const char* name;
  std::optional<std::string_view> value;
  const char* expected;
};

// Only the type before the first ';' counts, with spaces and tabs trimmed and case folded. "+json"
// suffixes and text/html fall back to application/octet-stream, as does any byte outside printable
// ASCII.
TEST(ContentType, NormalisesToJsonASafeTypeOrOctetStream) {
  const ContentTypeCase cases[] = {
      {"absent", std::nullopt, "application/octet-stream"},
      {"json", "application/json", "application/json"},
      {"json_mixed_case_with_charset", "Application/JSON; charset=utf-8", "application/json"},
      {"json_padded", " \tapplication/json \t; q=1", "application/json"},
      {"png_upper_case", "IMAGE/PNG", "image/png"},
      {"safe_type_with_parameter", "text/plain; charset=utf-8", "text/plain"},
      {"html", "text/html", "application/octet-stream"},
      {"empty", "", "application/octet-stream"},
      {"only_parameters", "; charset=utf-8", "application/octet-stream"},
      {"json_suffix_is_not_json", "application/problem+json", "application/octet-stream"},
      {"non_ascii", "application/json\xc3\xa9", "application/octet-stream"},
      {"control_character", "application/json\x01", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_content_type(c.value), c.expected) << c.name;
}

// Binary mode allows 25 MiB only for 2xx (200 and 299 here); a binary 404 gets the 64 MiB that
// JSON has. Health stays at 4 KiB whatever the status.
TEST(BodyLimit, DependsOnModeAndStatus) {
  EXPECT_EQ(body_limit(ResponseMode::Health, 200), 4'096u);
  EXPECT_EQ(body_limit(ResponseMode::Health, 503), 4'096u);
  EXPECT_EQ(body_limit(ResponseMode::Binary, 200), 26'214'400u);
  EXPECT_EQ(body_limit(ResponseMode::Binary, 299), 26'214'400u);
  EXPECT_EQ(body_limit(ResponseMode::Binary, 404), 67'108'864u);
  EXPECT_EQ(body_limit(ResponseMode::Json, 200), 67'108'864u);
}

// login and registration_confirm take their own Credentials mode rather than Json.
TEST(ResponseModeOf, PicksBinaryForMediaAndAvatarAndHealthForHealth) {
  using operation::Operation;
  EXPECT_EQ(response_mode(Operation::health), ResponseMode::Health);
  EXPECT_EQ(response_mode(Operation::media_preview), ResponseMode::Binary);
  EXPECT_EQ(response_mode(Operation::media_fetch), ResponseMode::Binary);
  EXPECT_EQ(response_mode(Operation::profile_avatar), ResponseMode::Binary);
  EXPECT_EQ(response_mode(Operation::media_metadata), ResponseMode::Json);
  EXPECT_EQ(response_mode(Operation::register_), ResponseMode::Json);
  EXPECT_EQ(response_mode(Operation::login), ResponseMode::Credentials);
  EXPECT_EQ(response_mode(Operation::registration_confirm), ResponseMode::Credentials);
}

}  // namespace
}  // namespace tamzo::gateway::transport
