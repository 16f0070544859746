// Which texts make a trusted gateway origin, its profile id and the
// navigation check.
#include <gtest/gtest.h>

#include "origin.hpp"

namespace tamzo {
namespace {

// One row holds the text, plus the expected serialised origin or nullptr when the text must be
// refused.
struct ParseCase {
  const char* name;
  const char* text;
  const char* origin;  // nullptr: refused
};

class ParseOrigin : public testing::TestWithParam<ParseCase> {};

// For an accepted text it also checks the start URL, which is the origin with "/" added and
// nothing else in its path.
TEST_P(ParseOrigin, AcceptsOnlyABareHttpsOrigin) {
  const auto& c = GetParam();
  auto parsed = origin::parse_origin(c.text);
  if (c.origin == nullptr) {
    EXPECT_FALSE(parsed) << parsed->origin();
    return;
  }
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->origin(), c.origin);
  EXPECT_EQ(parsed->start_url().href(), std::string(c.origin) + "/");
  EXPECT_EQ(parsed->start_url().path(), "/");
}

// Only https is accepted, with a host and optionally a port from 1 to 65535. User info, a path
// beyond one slash, a query (even an empty one), a fragment, a backslash and any whitespace are
// refused. Scheme and host are lowercased, port 443 is dropped, and a non-ASCII host is turned
// into its ASCII form.
const ParseCase parse_cases[] = {
    {"plain", "https://gateway.example", "https://gateway.example"},
    {"one_trailing_slash", "https://gateway.example/", "https://gateway.example"},
    {"other_port_kept", "https://gateway.example:8443", "https://gateway.example:8443"},
    {"upper_case_and_default_port", "HTTPS://Gateway.EXAMPLE:443/", "https://gateway.example"},
    {"ip_address", "https://127.0.0.1:9443", "https://127.0.0.1:9443"},
    {"ipv6_address", "https://[::1]:9443/", "https://[::1]:9443"},
    {"idn_host_to_ascii", "https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
     "https://xn--e1afmkfd.xn--p1ai"},
    {"http_refused", "http://gateway.example", nullptr},
    {"ws_refused", "wss://gateway.example", nullptr},
    {"no_scheme_separator", "gateway.example", nullptr},
    {"user_info", "https://user@gateway.example", nullptr},
    {"user_and_password", "https://user:pw@gateway.example", nullptr},
    {"path", "https://gateway.example/v1", nullptr},
    {"two_trailing_slashes", "https://gateway.example//", nullptr},
    {"query", "https://gateway.example?x=1", nullptr},
    {"empty_query", "https://gateway.example/?", nullptr},
    {"fragment", "https://gateway.example#top", nullptr},
    {"backslash", "https://gateway.example\\", nullptr},
    {"port_zero", "https://gateway.example:0", nullptr},
    {"port_too_large", "https://gateway.example:65536", nullptr},
    {"leading_space", " https://gateway.example", nullptr},
    {"trailing_space", "https://gateway.example ", nullptr},
    {"trailing_line_end", "https://gateway.example\n", nullptr},
    {"inner_tab", "https://gate\tway.example", nullptr},
    {"no_break_space", "https://gateway.example\xC2\xA0", nullptr},
    {"ideographic_space", "https://gateway\xE3\x80\x80.example", nullptr},
    {"nothing_after_separator", "https://", nullptr},
    {"only_a_slash_after_separator", "https:///", nullptr},
    {"invalid_utf8", "https://gateway\xFF.example", nullptr},
    {"empty", "", nullptr},
    {"forbidden_host_code_point", "https://gate%2Fway.example", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseOrigin, testing::ValuesIn(parse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected text is "origin-" followed by the hex SHA-256 of the serialised origin, with no
// trailing newline, which is why the printf command in the comment uses %s.
TEST(ProfileId, IsTheSha256OfTheSerialisedOrigin) {
  // printf %s https://example.com | sha256sum
  EXPECT_EQ(origin::parse_origin("https://example.com")->profile_id(),
            "origin-100680ad546ce6a577f42f52df33b4cfdca756859e664b8d7de329b150d09ce9");
}

TEST(ProfileId, EquivalentSpellingsShareOneAndAnotherPortDoesNot) {
  auto plain = origin::parse_origin("https://gateway.example")->profile_id();
  // 71 = 7 characters of "origin-" plus 64 hex digits.
  EXPECT_EQ(plain.size(), 71u);
  EXPECT_EQ(origin::parse_origin("HTTPS://GATEWAY.Example:443/")->profile_id(), plain);
  EXPECT_EQ(origin::parse_origin("https://gateway.example/")->profile_id(), plain);
  EXPECT_NE(origin::parse_origin("https://gateway.example:8443")->profile_id(), plain);
  EXPECT_NE(origin::parse_origin("https://other.example")->profile_id(), plain);
}

struct NavigationCase {
  const char* name;
  const char* url;
  bool allowed;
};

class AllowsNavigation : public testing::TestWithParam<NavigationCase> {};

TEST_P(AllowsNavigation, OnlyHttpsOnTheSameOrigin) {
  const auto& c = GetParam();
  auto trusted = origin::parse_origin("https://gateway.example");
  ASSERT_TRUE(trusted);
  auto url = url::Url::parse(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(trusted->allows_navigation(*url), c.allowed);
}

// Navigation needs the same scheme, host and effective port, while path, query and fragment may be
// anything. Any user name or password refuses it, and host matching is exact, so suffixes and
// subdomains fail.
const NavigationCase navigation_cases[] = {
    {"root", "https://gateway.example/", true},
    {"any_path_and_query", "https://gateway.example/v1/chats/42?limit=50&q=%20x#f", true},
    {"explicit_default_port", "https://GATEWAY.example:443/v1", true},
    {"http_same_host", "http://gateway.example/v1", false},
    {"wss_same_host", "wss://gateway.example/v1/ws", false},
    {"other_port", "https://gateway.example:8443/v1", false},
    {"user_name", "https://user@gateway.example/v1", false},
    {"password_only", "https://:pw@gateway.example/v1", false},
    {"other_host", "https://gateway.example.evil/v1", false},
    {"sub_domain", "https://api.gateway.example/v1", false},
};

INSTANTIATE_TEST_SUITE_P(Table, AllowsNavigation, testing::ValuesIn(navigation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// For an origin on port 8443, a URL with no port means 443, so it does not match.
TEST(AllowsNavigation, AnAbsentPortMatchesAnExplicit443OnlyForThatOrigin) {
  auto with_port = origin::parse_origin("https://gateway.example:8443");
  ASSERT_TRUE(with_port);
  EXPECT_TRUE(with_port->allows_navigation(*url::Url::parse("https://gateway.example:8443/x")));
  EXPECT_FALSE(with_port->allows_navigation(*url::Url::parse("https://gateway.example/x")));
}

// An https destination needs the https scheme, a port other than 0 and no credentials. Port 1 is
// the lowest accepted.
TEST(IsHttpsDestination, RefusesPortZeroAndCredentials) {
  EXPECT_TRUE(origin::is_https_destination(*url::Url::parse("https://a.example:1/")));
  EXPECT_FALSE(origin::is_https_destination(*url::Url::parse("https://a.example:0/")));
  EXPECT_FALSE(origin::is_https_destination(*url::Url::parse("https://u:p@a.example/")));
  EXPECT_FALSE(origin::is_https_destination(*url::Url::parse("http://a.example/")));
  EXPECT_FALSE(origin::is_https_destination(*url::Url::parse("tamzo://localhost/")));
}

}  // namespace
}  // namespace tamzo
