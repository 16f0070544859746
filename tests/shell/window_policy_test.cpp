#include <gtest/gtest.h>

#include "bridge.hpp"
#include "fake_window.hpp"
#include "window_policy.hpp"

namespace tamzo {
namespace {

struct Case {
  const char* name;
  const char* url;
  bool local;
};

const Case cases[] = {
    {"the_page", "tamzo://localhost/index.html", true},
    {"another_path", "tamzo://localhost/messenger/app.js", true},
    {"root", "tamzo://localhost/", true},
    {"query", "tamzo://localhost/index.html?tab=chats", true},
    {"fragment", "tamzo://localhost/index.html#settings", true},
    {"query_and_fragment", "tamzo://localhost/a/b?x=1#y", true},
    {"port", "tamzo://localhost:8080/index.html", false},
    {"user_name", "tamzo://user@localhost/index.html", false},
    {"password", "tamzo://:secret@localhost/index.html", false},
    {"user_and_password", "tamzo://user:secret@localhost/index.html", false},
    {"https", "https://localhost/index.html", false},
    {"http", "http://localhost/index.html", false},
    {"about_blank", "about:blank", false},
    {"other_host", "tamzo://example.com/index.html", false},
    {"host_in_capitals", "tamzo://LOCALHOST/index.html", false},
    {"no_host", "tamzo:/index.html", false},
    {"other_scheme_same_host", "file://localhost/index.html", false},
    {"not_a_url", "index.html", false},
    {"empty", "", false},
};

class IsLocalDocument : public ::testing::TestWithParam<Case> {};

TEST_P(IsLocalDocument, AcceptsOnlyTheLocalOrigin) {
  EXPECT_EQ(is_local_document(GetParam().url), GetParam().local) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Urls, IsLocalDocument, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequireLocalWindow, NeedsTheMainLabelAndTheLocalDocument) {
  struct WindowCase {
    const char* name;
    const char* label;
    std::optional<std::string> url;
    bool accepted;
  };
  const WindowCase windows[] = {
      {"main_on_the_page", "main", local_document_url, true},
      {"main_on_a_remote_page", "main", "https://example.com/", false},
      // Checked one after another on one thread: a document accepted before
      // says nothing of the next one's text.
      {"main_back_on_the_page", "main", local_document_url, true},
      {"main_on_the_page_with_a_port", "main", "tamzo://localhost:8080/index.html", false},
      {"main_on_the_page_with_a_user", "main", "tamzo://user@localhost/index.html", false},
      {"main_with_unreadable_url", "main", std::nullopt, false},
      {"other_label_on_the_page", "settings", local_document_url, false},
      {"label_in_capitals", "Main", local_document_url, false},
  };
  for (const auto& c : windows) {
    testing::FakeWindow window(c.label, c.url);
    auto result = bridge::require_local_window(window);
    EXPECT_EQ(result.ok(), c.accepted) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error().code(), "local_window_required") << c.name;
    }
  }
}

}  // namespace
}  // namespace tamzo
