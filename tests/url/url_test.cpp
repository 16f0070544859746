// Behaviour of the URL type beyond the shared conformance cases: our local
// scheme, IDNA rules libidn2 does not apply by itself, and the setters.
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace tamzo::url {
namespace {

// One row holds the input, plus the expected href or nullptr when parsing must fail.
struct HostCase {
  const char* name;
  const char* input;
  const char* href;  // nullptr: refused
};

class UrlHost : public testing::TestWithParam<HostCase> {};

// Each accepted href is parsed again and must serialise identically, so serialisation is stable
// under a second parse.
TEST_P(UrlHost, ParsesAsExpected) {
  const auto& c = GetParam();
  auto url = Url::parse(c.input);
  if (c.href == nullptr) {
    EXPECT_FALSE(url) << url->href();
    return;
  }
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), c.href);
  auto again = Url::parse(url->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->href(), url->href());
}

const HostCase host_cases[] = {
    {"local_scheme_keeps_its_host", "tamzo://localhost/index.html?x#y", "tamzo://localhost/index.html?x#y"},
    {"local_scheme_host_is_opaque_and_case_kept", "tamzo://LocalHost/a", "tamzo://LocalHost/a"},
    {"leading_hyphen_label_is_encoded", "https://-\xC3\xA9.com/", "https://xn----bga.com/"},
    {"trailing_hyphen_label_is_encoded", "https://\xC3\xA9-.com/", "https://xn----9fa.com/"},
    {"double_hyphen_at_three_is_allowed", "https://ab--\xC3\xA9.com/", "https://xn--ab---epa.com/"},
    {"symbol_mixed_with_letters",
     "https://a\xE2\x98\x83"
     "B.com/",
     "https://xn--ab-fsx.com/"},
    {"emoji_label", "https://\xF0\x9F\x92\xA9.example/", "https://xn--ls8h.example/"},
    {"ideographic_full_stop_splits_labels",
     "https://\xE2\x98\x83\xE3\x80\x82"
     "com/",
     "https://xn--n3h.com/"},
    {"fullwidth_letters_map_to_ascii", "https://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "https://go.com/"},
    {"noncharacter_is_refused", "https://\xEF\xB7\x90x.com/", nullptr},
    {"long_ascii_label_is_kept", "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
     "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/"},
    {"invalid_utf8_in_host_is_refused",
     "https://a\xFF"
     "b.com/",
     nullptr},
    {"invalid_utf8_in_path_becomes_replacement", "https://a.com/\xFF", "https://a.com/%EF%BF%BD"},
    {"ipv4_hex_and_octal_parts", "https://0x7f.0.0.01/", "https://127.0.0.1/"},
    {"ipv4_three_parts", "https://127.0.258/", "https://127.0.1.2/"},
    {"ipv4_too_large_is_refused", "https://4294967296/", nullptr},
    {"ipv6_longest_zero_run_is_compressed", "https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
    {"ipv6_with_embedded_ipv4", "https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
    {"port_over_65535_is_refused", "https://a.com:65536/", nullptr},
    {"default_port_is_removed", "wss://a.com:443/", "wss://a.com/"},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlHost, testing::ValuesIn(host_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pushed segment has /, ?, #, % and space percent-encoded, so it stays one segment. "." and ".."
// are refused and leave the path unchanged, and reparsing the href gives the same path.
TEST(UrlSetters, PathSegmentsAreEncodedAndDotSegmentsRefused) {
  auto url = Url::parse("https://gateway.example/");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->push_path_segment("v1"));
  EXPECT_TRUE(url->push_path_segment("a/b?c#d%e f"));
  EXPECT_EQ(url->href(), "https://gateway.example/v1/a%2Fb%3Fc%23d%25e%20f");
  EXPECT_FALSE(url->push_path_segment(".."));
  EXPECT_FALSE(url->push_path_segment("."));
  EXPECT_EQ(url->path(), "/v1/a%2Fb%3Fc%23d%25e%20f");
  auto again = Url::parse(url->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), url->path());
}

// set_path resolves dot segments, so /v1/../v2/./ becomes /v2/. It encodes spaces, keeps the query
// and fragment, and adds a missing leading slash.
TEST(UrlSetters, SetPathNormalisesLikeTheParser) {
  auto url = Url::parse("https://gateway.example/old?q=1#f");
  ASSERT_TRUE(url);
  url->set_path("/v1/../v2/./auth refresh");
  EXPECT_EQ(url->href(), "https://gateway.example/v2/auth%20refresh?q=1#f");
  url->set_path("no-slash");
  EXPECT_EQ(url->path(), "/no-slash");
}

// Passing nullopt removes the "?" entirely, while an empty string keeps a bare "?". Quote, space
// and # are encoded; & and = are kept.
TEST(UrlSetters, QueryIsEncodedAndRemovable) {
  auto url = Url::parse("https://gateway.example/x");
  ASSERT_TRUE(url);
  url->set_query("a=1&b='x y'#z");
  EXPECT_EQ(url->href(), "https://gateway.example/x?a=1&b=%27x%20y%27%23z");
  EXPECT_EQ(Url::parse(url->href())->href(), url->href());
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "https://gateway.example/x");
  url->set_query("");
  EXPECT_EQ(url->href(), "https://gateway.example/x?");
}

// The scheme can only change to another special scheme. A refused change leaves the old scheme in
// place, and input is lowercased. Port 443 disappears once it becomes the new scheme's default.
TEST(UrlSetters, SchemeChangeStaysWithinSpecialSchemes) {
  auto url = Url::parse("https://gateway.example:443/v1/ws");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->set_scheme("wss"));
  EXPECT_EQ(url->href(), "wss://gateway.example/v1/ws");
  EXPECT_FALSE(url->set_scheme("tamzo"));
  EXPECT_FALSE(url->set_scheme("1abc"));
  EXPECT_EQ(url->scheme(), "wss");
  auto with_port = Url::parse("http://a.example:443/");
  ASSERT_TRUE(with_port);
  EXPECT_TRUE(with_port->set_scheme("HTTPS"));
  EXPECT_EQ(with_port->href(), "https://a.example/");
}

// The origin lowercases the host and drops the default port. The local scheme has the opaque
// origin "null", and a blob URL takes the origin of the URL it wraps.
TEST(UrlOrigin, SerialisesSchemeHostAndPort) {
  EXPECT_EQ(Url::parse("https://A.example:8443/p?q#f")->origin(), "https://a.example:8443");
  EXPECT_EQ(Url::parse("https://a.example:443/")->origin(), "https://a.example");
  EXPECT_EQ(Url::parse("tamzo://localhost/index.html")->origin(), "null");
  EXPECT_EQ(Url::parse("blob:https://a.example/uuid")->origin(), "https://a.example");
}

// Space becomes "+". The characters &, =, ~ and ! are percent-encoded, while *, -, . and _ are
// kept. Non-ASCII text is encoded byte by byte from UTF-8, and an empty list gives an empty
// string.
TEST(FormUrlencode, EncodesLikeHtmlForms) {
  EXPECT_EQ(form_urlencode({{"q", "a b&c=d"}, {"\xD0\xAF", "*-._~!"}}), "q=a+b%26c%3Dd&%D0%AF=*-._%7E%21");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace tamzo::url
