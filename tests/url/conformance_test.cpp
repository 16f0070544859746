// The URL standard's shared parsing cases (urltestdata.json), read in place.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "json/bounded.hpp"
#include "url/url.hpp"

namespace tamzo::url {
namespace {

std::string testdata_file() {
  const char* folder = std::getenv("TAMZO_SHARED_TESTDATA");
  std::string base = folder && *folder ? folder : TAMZO_SHARED_TESTDATA;
  return base + "/url/urltestdata.json";
}

json::Json load_cases() {
  std::ifstream in(testdata_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse<json::Json>(text.str());
  if (!parsed || !parsed->is_array()) return json::Json::array();
  json::Json cases = json::Json::array();
  for (auto& entry : *parsed) {
    if (entry.is_object()) cases.push_back(std::move(entry));
  }
  return cases;
}

// The scheme the parser would read at the start of `text`: leading and
// trailing C0 controls and spaces dropped, tabs and line ends removed, then
// an ASCII letter and letters, digits, "+", "-", "." up to a ":".
// Empty when the text does not start with a scheme.
std::string leading_scheme(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string scheme;
  for (size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (c == ':') return scheme;
    if (!alpha && (scheme.empty() || !other)) return {};
    scheme += alpha ? static_cast<char>(c | 0x20) : c;
  }
  return {};
}

bool is_web_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// The cases this parser must pass: the input starts with http, https, ws or
// wss, or it starts with no scheme at all and its base starts with one of
// them. (An input with another scheme, "file:" say, is out even against an
// http base.)
bool selected(const json::Json& c) {
  std::string scheme = leading_scheme(c["input"].get<std::string>());
  if (is_web_scheme(scheme)) return true;
  if (!scheme.empty() || !c.contains("base") || !c["base"].is_string()) return false;
  return is_web_scheme(leading_scheme(c["base"].get<std::string>()));
}

// Empty when `url` (or its failure) matches the case; else what differs.
std::string mismatch(const json::Json& c) {
  std::optional<Url> base;
  if (c.contains("base") && c["base"].is_string()) {
    base = Url::parse(c["base"].get<std::string>());
    if (!base) return c.value("failure", false) ? "" : "base failed to parse";
  }
  auto url = Url::parse(c["input"].get<std::string>(), base ? &*base : nullptr);
  if (c.value("failure", false)) return url ? "parsed as " + url->href() : "";
  if (!url) return "failed to parse";
  std::string port = url->port_text();
  std::string host = url->host().value_or("") + (port.empty() ? "" : ":" + port);
  const std::pair<const char*, std::string> fields[] = {
      {"href", url->href()},
      {"protocol", url->protocol()},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", host},
      {"hostname", url->host().value_or("")},
      {"port", port},
      {"pathname", url->path()},
      {"search", url->search()},
      {"hash", url->hash()},
      {"origin", url->origin()},
  };
  std::string out;
  for (const auto& [name, actual] : fields) {
    if (!c.contains(name)) continue;
    auto expected = c[name].get<std::string>();
    if (expected != actual) out += std::string(name) + ": \"" + actual + "\" != \"" + expected + "\"; ";
  }
  return out;
}

TEST(UrlConformance, EverySelectedCasePasses) {
  json::Json cases = load_cases();
  ASSERT_FALSE(cases.empty()) << "no cases read from " << testdata_file();
  size_t selected_count = 0, selected_failures = 0, passed_all = 0;
  for (const auto& c : cases) {
    std::string difference = mismatch(c);
    if (difference.empty()) ++passed_all;
    if (!selected(c)) continue;
    ++selected_count;
    if (c.value("failure", false)) ++selected_failures;
    EXPECT_EQ(difference, "") << "input " << c["input"].dump()
                              << (c.contains("base") ? " base " + c["base"].dump() : "");
  }
  std::cout << "url conformance: selected " << selected_count << " cases (" << selected_failures
            << " expected failures); whole file: " << passed_all << " of " << cases.size() << " cases pass\n";
  EXPECT_EQ(selected_count, 468u);
  EXPECT_EQ(selected_failures, 198u);
}

}  // namespace
}  // namespace tamzo::url
