/*
 * Table-driven checks of the argument decoders decode_u64, decode_text and decode_action. Each
 * case pairs an argument object with the value it must decode to, or with nullopt where the
 * decoder must return an ArgumentError instead. Every such error message must name both the
 * command and the key. Each table feeds a value-parameterized suite whose test names come from the
 * case names.
 */
#include <gtest/gtest.h>

#include "bridge_arguments.hpp"

namespace tamzo::bridge {
namespace {

// Dereferences the parse result unchecked, so each case's text must be valid JSON.
json::OrderedJson args_of(const char* text) { return *json::parse<json::OrderedJson>(text); }

struct EpochCase {
  const char* name;
  const char* args;
  std::optional<std::uint64_t> epoch;  // nullopt: a plain-text refusal
};

// Only a plain non-negative integer within 64 bits is accepted. 18446744073709551615, which is
// 2^64 - 1, passes and one more fails. Strings, negatives, fractions, 1.0, null, a missing key and
// a differently cased key also fail, while unrelated keys are ignored.
const EpochCase epoch_cases[] = {
    {"zero", R"({"epoch":0})", 0},
    {"ordinary", R"({"epoch":42})", 42},
    {"largest", R"({"epoch":18446744073709551615})", 18446744073709551615ull},
    {"extra_key_ignored", R"({"epoch":7,"other":"x"})", 7},
    {"one_past_largest", R"({"epoch":18446744073709551616})", std::nullopt},
    {"as_string", R"({"epoch":"5"})", std::nullopt},
    {"negative", R"({"epoch":-1})", std::nullopt},
    {"fractional", R"({"epoch":1.5})", std::nullopt},
    {"whole_number_written_as_float", R"({"epoch":1.0})", std::nullopt},
    {"null", R"({"epoch":null})", std::nullopt},
    {"missing", R"({})", std::nullopt},
    {"key_in_other_case", R"({"Epoch":1})", std::nullopt},
    {"arguments_not_an_object", R"([1])", std::nullopt},
};

class EpochDecoding : public ::testing::TestWithParam<EpochCase> {};

TEST_P(EpochDecoding, AcceptsOnlyUnsigned64BitIntegers) {
  const auto& c = GetParam();
  // The command name is used only in the error message; the key names the member to read.
  auto decoded = decode_u64(args_of(c.args), "realtime_ready", "epoch");
  if (c.epoch) {
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(decoded));
    EXPECT_EQ(std::get<std::uint64_t>(decoded), *c.epoch);
  } else {
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(decoded));
    const auto& message = std::get<ArgumentError>(decoded).message;
    EXPECT_NE(message.find("realtime_ready"), std::string::npos) << message;
    EXPECT_NE(message.find("epoch"), std::string::npos) << message;
  }
}

// The name generator turns each case name into the test name, so a failure reads as
// Cases/EpochDecoding.AcceptsOnlyUnsigned64BitIntegers/negative.
INSTANTIATE_TEST_SUITE_P(Cases, EpochDecoding, ::testing::ValuesIn(epoch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  const char* name;
  const char* args;
  std::optional<std::string> text;
};

// An empty string still counts as text. Keys match exactly, so the snake_case spelling counts as
// missing.
const TextCase text_cases[] = {
    {"ordinary", R"({"recordingId":"abc"})", "abc"},
    {"empty_string_is_text", R"({"recordingId":""})", ""},
    {"unicode", R"({"recordingId":"запись"})", "запись"},
    {"missing", R"({})", std::nullopt},
    {"number", R"({"recordingId":12})", std::nullopt},
    {"null", R"({"recordingId":null})", std::nullopt},
    {"snake_case_key", R"({"recording_id":"abc"})", std::nullopt},
};

class RecordingIdDecoding : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordingIdDecoding, AcceptsOnlyStrings) {
  const auto& c = GetParam();
  auto decoded = decode_text(args_of(c.args), "microphone_disarm", "recordingId");
  if (c.text) {
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), *c.text);
  } else {
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(decoded));
    const auto& message = std::get<ArgumentError>(decoded).message;
    EXPECT_NE(message.find("microphone_disarm"), std::string::npos) << message;
    EXPECT_NE(message.find("recordingId"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingIdDecoding, ::testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ActionCase {
  const char* name;
  const char* args;
  std::optional<integrations::WindowAction> action;
};

using integrations::WindowAction;
// An action may come as its name or as an object with one key whose value is null. Names are
// case-sensitive, and an object with a non-null value, two keys or an unknown name is refused.
const ActionCase action_cases[] = {
    {"minimize", R"({"action":"minimize"})", WindowAction::minimize},
    {"toggle_maximize", R"({"action":"toggle_maximize"})", WindowAction::toggle_maximize},
    {"restore", R"({"action":"restore"})", WindowAction::restore},
    {"close", R"({"action":"close"})", WindowAction::close},
    {"object_form", R"({"action":{"restore":null}})", WindowAction::restore},
    {"unknown_name", R"({"action":"fullscreen"})", std::nullopt},
    {"name_in_capitals", R"({"action":"Close"})", std::nullopt},
    {"object_with_value", R"({"action":{"restore":1}})", std::nullopt},
    {"object_with_two_keys", R"({"action":{"restore":null,"close":null}})", std::nullopt},
    {"object_with_unknown_name", R"({"action":{"fly":null}})", std::nullopt},
    {"number", R"({"action":1})", std::nullopt},
    {"missing", R"({})", std::nullopt},
};

class ActionDecoding : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionDecoding, AcceptsTheFourActions) {
  const auto& c = GetParam();
  auto decoded = decode_action(args_of(c.args), "window_action", "action");
  if (c.action) {
    ASSERT_TRUE(std::holds_alternative<WindowAction>(decoded));
    EXPECT_EQ(std::get<WindowAction>(decoded), *c.action);
  } else {
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(decoded));
    const auto& message = std::get<ArgumentError>(decoded).message;
    EXPECT_NE(message.find("window_action"), std::string::npos) << message;
    EXPECT_NE(message.find("action"), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ActionDecoding, ::testing::ValuesIn(action_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamzo::bridge
