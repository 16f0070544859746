#include "json/bounded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamzo::json {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, AcceptsOneDocumentWithSurroundingWhiteSpace) {
  auto value = parse(" \n{\"b\": 1, \"a\": [true, null, 2.5, \"x\"]}\t ");
  ASSERT_TRUE(value);
  EXPECT_EQ(write(*value), R"({"a":[true,null,2.5,"x"],"b":1})");
}

TEST(BoundedJson, RefusesTrailingTextAndBrokenInput) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"text_after", "{} x"},
      {"unclosed", "{"},
      {"empty", ""},
      {"trailing_comma", "[1,]"},
      {"second_document", "{\"a\":1}{}"},
      {"broken_literal", "nul"},
      // A NUL byte is no end of input: whatever follows it still counts.
      {"nul_then_document", "{\"a\":1}\0{\"b\":2}"s},
      {"nul_after_number", "123\0"s},
      {"nul_at_the_end", "{\"a\":1}\0"s},
      {"nul_then_white_space", "[]\0 \n"s},
      {"nul_before_the_document", "\0{}"s},
      {"nul_between_values", "[1\0,2]"s},
      {"raw_nul_in_a_string", "[\"a\0b\"]"s},
      {"nul_alone", "\0"s},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.text, {}, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_FALSE(parse<OrderedJson>(c.text)) << c.name;
    EXPECT_FALSE(parse(c.text, {.refuse_duplicate_keys = true})) << c.name;
  }
  // An escaped NUL is an ordinary character of a string.
  auto escaped = parse(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped);
  EXPECT_EQ((*escaped)[0].get<std::string>(), std::string("a\0b", 3));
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

TEST(BoundedJson, RepeatedKeysAreNotedWhereTheyStand) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> noted;
  };
  const Case cases[] = {
      {"none", R"({"a":1,"b":{"a":2}})", {}},
      {"top_level", R"({"a":1,"a":2})", {"/a"}},
      {"three_times", R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
      {"nested", R"({"context":{"voice_allowed":true,"voice_allowed":false}})", {"/context/voice_allowed"}},
      {"in_an_array", R"([{"x":1},{"x":1,"x":2}])", {"/1/x"}},
      {"escaped_in_the_pointer", R"({"a/b":{"~":1,"~":2}})", {"/a~1b/~0"}},
      // In the order of the text, also inside a value that was replaced.
      {"inside_a_replaced_value", R"({"c":{"k":1,"k":2},"c":{"k":3}})", {"/c/k", "/c"}},
      {"inside_a_kept_value", R"({"c":{"k":1},"c":{"k":2,"k":3}})", {"/c", "/c/k"}},
  };
  for (const auto& c : cases) {
    for (const bool ordered : {false, true}) {
      std::vector<Pointer> noted;
      const ParseOptions options{.repeated_keys = &noted};
      ASSERT_TRUE(ordered ? parse<OrderedJson>(c.text, options).has_value() : parse(c.text, options).has_value())
          << c.name;
      std::vector<std::string> written;
      for (const auto& place : noted) written.push_back(place.to_string());
      EXPECT_EQ(written, c.noted) << c.name << (ordered ? " (ordered)" : "");
    }
  }
  // Refusing repetitions outright notes nothing.
  std::vector<Pointer> noted;
  EXPECT_FALSE(parse(R"({"a":1,"a":2})", {.refuse_duplicate_keys = true, .repeated_keys = &noted}));
  EXPECT_TRUE(noted.empty());
}

TEST(BoundedJson, NotedRepetitionsStayNearTheTextsSize) {
  // Every place repeats the long names of the objects around it: 100 levels
  // of 4 KiB names, then 1,000 repetitions, would note 400 MB from 400 KB.
  const std::string name(4'096, 'n');
  std::string text;
  for (int i = 0; i < 100; ++i) text += "{\"" + name + "\":";
  text += "{\"a\":0";
  for (int i = 0; i < 1'000; ++i) text += ",\"a\":0";
  text += '}';
  text += std::string(100, '}');
  for (const bool ordered : {false, true}) {
    std::vector<Pointer> noted;
    std::string error;
    const ParseOptions options{.repeated_keys = &noted};
    EXPECT_FALSE(ordered ? parse<OrderedJson>(text, options, &error).has_value()
                         : parse(text, options, &error).has_value());
    EXPECT_EQ(error, "too many repeated keys");
    std::size_t bytes = 0;
    for (const auto& place : noted) bytes += place.to_string().size();
    EXPECT_LE(bytes, 2'097'152u);
  }
  // Without noting, the same text reads as usual.
  EXPECT_TRUE(parse(text).has_value());
}

// {"k0":0,"k1":1,...} with `count` members, then `tail` written as is.
std::string numbered_object(std::size_t count, const std::string& tail = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + tail + "}";
}

TEST(BoundedJson, OrderedReadingKeepsTheInputOrder) {
  // Small objects are searched by a scan, larger ones through an index: both
  // keep the first place of a key given twice and take its last value.
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"small", R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {"small_key_given_twice", R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {"nested_objects_apart", R"({"x":{"b":1,"a":2},"y":{"a":3}})", R"({"x":{"b":1,"a":2},"y":{"a":3}})"},
      {"large_key_given_twice", numbered_object(40, R"(,"k3":"again","k39":{"z":1,"y":2})"),
       [] {
         auto expected = *parse<OrderedJson>(numbered_object(40));
         expected["k3"] = "again";
         expected["k39"] = OrderedJson{{"z", 1}, {"y", 2}};
         return write(expected);
       }()},
  };
  for (const auto& c : cases) {
    auto value = parse<OrderedJson>(c.text);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(write(*value), c.written) << c.name;
    EXPECT_EQ(parse<OrderedJson>(c.text, {.refuse_duplicate_keys = true}).has_value(), c.text == c.written) << c.name;
  }
}

// The page sends argument objects of any size; reading one must stay close to
// linear in its member count: a quadratic reader takes minutes at this size,
// a linear one about a second (half a minute under TSan). The test's time-out
// is what holds it to that.
TEST(BoundedJson, OrderedObjectWithHundredsOfThousandsOfKeysIsReadQuickly) {
  constexpr std::size_t count = 400'000;
  const std::string text = numbered_object(count, R"(,"k7":"last")");
  auto value = parse<OrderedJson>(text);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->size(), count);
  auto member = value->begin();
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    EXPECT_EQ(member.key(), "k" + std::to_string(i));
    ++member;
  }
  EXPECT_EQ((--value->end()).key(), "k" + std::to_string(count - 1));
  EXPECT_EQ((*value)["k7"], "last");
  EXPECT_EQ((*value)["k123456"], 123456);

  // The key given twice is found among all the others.
  std::string error;
  EXPECT_FALSE(parse<OrderedJson>(text, {.refuse_duplicate_keys = true}, &error));
  EXPECT_EQ(error, "duplicate key");
}

TEST(BoundedJson, InvalidUtf8IsRefused) { EXPECT_FALSE(parse("\"\xff\"")); }

}  // namespace
}  // namespace tamzo::json
