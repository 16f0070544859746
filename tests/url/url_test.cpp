#include <gtest/gtest.h>

#include "url/url.hpp"

namespace tamzo::url {
namespace {

TEST(Url, ParsesLocalScheme) {
  auto url = Url::parse("tamzo://localhost/index.html");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "localhost");
}

}  // namespace
}  // namespace tamzo::url
