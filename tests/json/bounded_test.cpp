#include "json/bounded.hpp"

#include <gtest/gtest.h>

namespace tamzo::json {
namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BoundedJson, AcceptsOneDocumentWithSurroundingWhiteSpace) {
  auto value = parse(" \n{\"b\": 1, \"a\": [true, null, 2.5, \"x\"]}\t ");
  ASSERT_TRUE(value);
  EXPECT_EQ(write(*value), R"({"a":[true,null,2.5,"x"],"b":1})");
}

TEST(BoundedJson, RefusesTrailingTextAndBrokenInput) {
  for (const char* text : {"{} x", "{", "", "[1,]", "{\"a\":1}{}", "nul"}) {
    std::string error;
    EXPECT_FALSE(parse(text, {}, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(BoundedJson, NestingIsCappedAtTheLimit) {
  EXPECT_TRUE(parse(nested(max_depth)));
  std::string error;
  EXPECT_FALSE(parse(nested(max_depth + 1), {}, &error));
  EXPECT_EQ(error, "nested too deeply");
  // Far beyond the limit must be refused just as quietly, never overflow the stack.
  EXPECT_FALSE(parse(nested(1'000'000)));
}

TEST(BoundedJson, DuplicateKeysAreRefusedOnlyWhenAsked) {
  EXPECT_EQ(write(*parse(R"({"a":1,"a":2})")), R"({"a":2})");
  EXPECT_FALSE(parse(R"({"a":1,"a":2})", {.refuse_duplicate_keys = true}));
  EXPECT_FALSE(parse(R"({"x":{"a":1,"a":2}})", {.refuse_duplicate_keys = true}));
  EXPECT_TRUE(parse(R"({"x":{"a":1},"y":{"a":2}})", {.refuse_duplicate_keys = true}));
}

TEST(BoundedJson, OrderedReadingKeepsTheInputOrder) {
  auto value = parse<OrderedJson>(R"({"b":1,"a":2})");
  ASSERT_TRUE(value);
  EXPECT_EQ(write(*value), R"({"b":1,"a":2})");
}

TEST(BoundedJson, InvalidUtf8IsRefused) {
  EXPECT_FALSE(parse("\"\xff\""));
}

}  // namespace
}  // namespace tamzo::json
