/*
 * Drives CommandHandler along the path the shell uses. Each call reads the argument text with
 * shell::read_call, offers the Invocation to a handler built over a command table, and waits for
 * its one Reply. Both the fixture's own table and production_commands are checked for the order of
 * checks. Arguments are decoded first, then the window must be the local main window, then the
 * runtime's kept session code is answered, and only then does the body run. Refusals are plain
 * text naming the command, failures carry a JSON code, and values carry the answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "bridge.hpp"
#include "fake_window.hpp"
#include "shell/argument_reader.hpp"
#include "window_policy.hpp"

namespace tamzo::bridge {
namespace {

using shell::Reply;

// Collects the one answer of an invocation; waits for it with a bound.
struct Answered {
  std::promise<Reply> promise;
  std::future<Reply> future = promise.get_future();
  // Counts every reply, and only the first reaches the promise, since setting a std::promise twice
  // throws.
  std::atomic<int> count{0};

  shell::Responder responder() {
    return shell::Responder([this](Reply reply) {
      if (count.fetch_add(1) == 0) promise.set_value(std::move(reply));
    });
  }
  Reply wait() {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {Reply::Kind::refusal, "<none>"};
    }
    return future.get();
  }
};

// A page that takes every frame.
class AcceptingPage final : public shell::PageTarget {
 public:
  // Accepts any frame without keeping it; these tests read only the reply.
  bool deliver(std::uint64_t, std::string) override { return true; }
};

// main_window and foreign_window share the label "main" and differ only in the document URL. The
// window check must therefore depend on where the document came from, not on the label alone.
std::shared_ptr<shell::Window> main_window() {
  return std::make_shared<testing::FakeWindow>("main", local_document_url);
}
std::shared_ptr<shell::Window> foreign_window() {
  return std::make_shared<testing::FakeWindow>("main", "https://example.com/");
}

class CommandHandlerTest : public ::testing::Test {
 protected:
  // With a BridgeError in place of a session, commands marked KeptCode::answered fail with its
  // code. Those marked left_to_body run with a null session, as the cases below show.
  void register_runtime(Result<std::shared_ptr<session::SessionService>> session) {
    store_.manage(std::make_shared<DesktopRuntime>(
        DesktopRuntime{integrations::NativeIntegrations::create(), std::move(session)}));
  }

  // A fresh handler per call keeps cases apart, while the store and runtime persist across the
  // calls of one test.
  Reply call(const std::vector<Command>& table, std::string command, const char* args,
             std::shared_ptr<shell::Window> window) {
    CommandHandler handler(table, BridgeServices{&store_, &runtime_});
    Answered answered;
    // The argument text read as the shell reads the page's.
    auto invocation = shell::read_call(shell::CallText{std::move(command), args, std::move(window),
                                                       std::make_shared<AcceptingPage>(), answered.responder()});
    // read_call has already answered a text it refused, through the responder, so that answer is
    // waited for.
    if (!invocation) return answered.wait();
    // false means no table entry took the name. The fixed payload <not taken> lets tests tell this
    // apart from a real refusal.
    if (!handler(*invocation)) return {Reply::Kind::refusal, "<not taken>"};
    auto reply = answered.wait();
    return reply;
  }

  // An inline command with a text argument "id", and a task command with the
  // same argument that checks the kept code; both echo the argument.
  std::vector<Command> table() {
    std::vector<Command> commands;
    // The inline command never consults the kept code, as the case inline_ignores_kept_code shows.
    commands.push_back(inline_command<std::string>(
        "inline_echo", [](const shell::Invocation& c) { return decode_text(c.args, c.command, "id"); },
        [](shell::Window&, const DesktopRuntime*, std::string& id) -> Answer { return json::OrderedJson(id); }));
    // KeptCode::answered: when the session failed, the handler answers that code itself and the
    // body never runs.
    commands.push_back(task_command<std::string>(
        "task_echo", KeptCode::answered,
        [](const shell::Invocation& c) { return decode_text(c.args, c.command, "id"); },
        [](TaskCall, std::string id) -> runtime::Task<Answer> { co_return json::OrderedJson(id); }));
    // KeptCode::left_to_body: the body runs even when the session failed, and call.session is then
    // null.
    commands.push_back(task_command<std::string>(
        "task_local_answer", KeptCode::left_to_body,
        [](const shell::Invocation& c) { return decode_text(c.args, c.command, "id"); },
        [](TaskCall call, std::string id) -> runtime::Task<Answer> {
          co_return json::OrderedJson{{"id", id}, {"has_session", call.session != nullptr}};
        }));
    return commands;
  }

  shell::StateStore store_;
  runtime::Runtime runtime_{1, 1};
};

TEST_F(CommandHandlerTest, ChecksInOrderDecodeThenWindowThenKeptCodeThenBody) {
  register_runtime(BridgeError{"realm_already_open"});
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool foreign;
    Reply::Kind kind;
    std::string payload;  // exact, or a fragment of a refusal
  };
  // Read in pairs, the cases fix the order. A bad argument from a foreign window is refused before
  // the window is checked, a foreign window fails before the kept code is answered, and the kept
  // code is answered before the body runs.
  const Case cases[] = {
      {"inline_body", "inline_echo", R"({"id":"a"})", false, Reply::Kind::value, R"("a")"},
      {"inline_bad_argument_from_foreign_window", "inline_echo", R"({"id":1})", true, Reply::Kind::refusal,
       "inline_echo"},
      {"inline_foreign_window", "inline_echo", R"({"id":"a"})", true, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"inline_ignores_kept_code", "inline_echo", R"({"id":"a","extra":[1]})", false, Reply::Kind::value, R"("a")"},
      {"task_missing_argument_from_foreign_window", "task_echo", R"({})", true, Reply::Kind::refusal, "task_echo"},
      {"task_foreign_window", "task_echo", R"({"id":"a"})", true, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"task_kept_code", "task_echo", R"({"id":"a"})", false, Reply::Kind::failure, R"({"code":"realm_already_open"})"},
      {"task_kept_code_left_to_body", "task_local_answer", R"({"id":"a"})", false, Reply::Kind::value,
       R"({"id":"a","has_session":false})"},
      {"task_kept_code_after_window_check", "task_local_answer", R"({"id":"a"})", true, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
  };
  for (const auto& c : cases) {
    auto reply = call(table(), c.command, c.args, c.foreign ? foreign_window() : main_window());
    EXPECT_EQ(reply.kind, c.kind) << c.name << ": " << reply.payload;
    if (c.kind == Reply::Kind::refusal) {
      EXPECT_NE(reply.payload.find(c.payload), std::string::npos) << c.name << ": " << reply.payload;
      // A refusal is plain text, so it must not contain a JSON "code" key.
      EXPECT_EQ(reply.payload.find("\"code\""), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(reply.payload, c.payload) << c.name;
    }
  }
}

TEST_F(CommandHandlerTest, UnknownNamesAreNotTaken) {
  register_runtime(BridgeError{"gateway_configuration_invalid"});
  // Names match exactly, so a different first letter makes the command unknown.
  EXPECT_EQ(call(table(), "Inline_echo", R"({"id":"a"})", main_window()).payload, "<not taken>");
  EXPECT_EQ(call(table(), "unknown", R"({})", main_window()).payload, "<not taken>");
}

TEST_F(CommandHandlerTest, WithoutTheRuntimeCommandsAreRefusedAsPlainText) {
  // No runtime is registered here, so even the inline command, which ignores the kept code, is
  // refused.
  for (const char* command : {"inline_echo", "task_echo"}) {
    auto reply = call(table(), command, R"({"id":"a"})", main_window());
    EXPECT_EQ(reply.kind, Reply::Kind::refusal) << command;
  }
}

TEST_F(CommandHandlerTest, WindowActionNeedsNoRuntimeButTheLocalWindow) {
  auto production = production_commands();
  // No runtime is registered in this test, yet the window action still answers with a value.
  auto closed = call(production, "window_action", R"({"action":"close"})", main_window());
  EXPECT_EQ(closed.kind, Reply::Kind::value);
  EXPECT_EQ(closed.payload, R"({"maximized":false})");

  auto foreign = call(production, "window_action", R"({"action":"close"})", foreign_window());
  EXPECT_EQ(foreign.payload, R"({"code":"local_window_required"})");

  // A bad action from a foreign window is refused rather than failed, because decoding comes
  // before the window check.
  auto bad = call(production, "window_action", R"({"action":"explode"})", foreign_window());
  EXPECT_EQ(bad.kind, Reply::Kind::refusal);
}

TEST_F(CommandHandlerTest, AttachmentCommandsDecodeThenCheckTheWindowThenAnswerTheKeptCode) {
  register_runtime(BridgeError{"gateway_configuration_invalid"});
  auto production = production_commands();
  struct Case {
    const char* command;
    const char* args;
    bool from_main_window;
    Reply::Kind kind;
    const char* payload;  // exact, or a fragment of a refusal
  };
  // The attachment argument is accepted as an object with named fields or as a 3-element array. A
  // missing field, a repeated field or a short array is refused with a message naming the
  // argument, the command and the record.
  const Case cases[] = {
      {"save_attachment", R"({"attachment":{"asset_id":"a","conversation_id":"c","filename":"f.pdf"}})", true,
       Reply::Kind::failure, R"({"code":"gateway_configuration_invalid"})"},
      {"save_attachment", R"({"attachment":["a","c","f.pdf"]})", false, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"save_attachment", R"({"attachment":{"asset_id":"a","filename":"f.pdf"}})", false, Reply::Kind::refusal,
       "invalid args `attachment` for command `save_attachment`: missing field `conversation_id` in struct "
       "AttachmentRequest"},
      {"save_attachment", R"({"attachment":["a","c"]})", true, Reply::Kind::refusal, "with 3 elements"},
      {"save_attachment",
       R"({"attachment":{"asset_id":"a","conversation_id":"c","filename":"x.pdf","filename":"y.pdf"}})", false,
       Reply::Kind::refusal,
       "invalid args `attachment` for command `save_attachment`: duplicate field `filename` in struct "
       "AttachmentRequest"},
      // The argument key itself given twice: the last value is the argument.
      {"save_attachment",
       R"({"attachment":["a","c"],"attachment":{"asset_id":"a","conversation_id":"c","filename":"f.pdf"}})", true,
       Reply::Kind::failure, R"({"code":"gateway_configuration_invalid"})"},
      {"save_attachment", R"({})", true, Reply::Kind::refusal, "missing required key attachment"},
      {"open_saved_attachment", R"({"saveId":"save_1_0"})", true, Reply::Kind::failure,
       R"({"code":"gateway_configuration_invalid"})"},
      {"open_saved_attachment", R"({"saveId":"save_1_0"})", false, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"open_saved_attachment", R"({"saveId":7})", false, Reply::Kind::refusal, "expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = call(production, c.command, c.args, c.from_main_window ? main_window() : foreign_window());
    EXPECT_EQ(reply.kind, c.kind) << c.command << " " << c.args;
    // find covers both the exact payloads and the refusal fragments, since an exact string
    // contains itself.
    EXPECT_NE(reply.payload.find(c.payload), std::string::npos) << c.command << " " << c.args << ": " << reply.payload;
  }
}

TEST_F(CommandHandlerTest, NativeSetContextDecodesItsContextBeforeTheWindowAndTheKeptCode) {
  register_runtime(BridgeError{"secure_storage_unavailable"});
  auto production = production_commands();
  // A valid four-field context, so only the window and the kept code decide these two answers.
  const char* good = R"({"context":{"active_chat_id":"chat_1","voice_allowed":true,)"
                     R"("notifications_enabled":false,"dialog_open":false}})";

  auto kept = call(production, "native_set_context", good, main_window());
  EXPECT_EQ(kept.payload, R"({"code":"secure_storage_unavailable"})");
  auto foreign = call(production, "native_set_context", good, foreign_window());
  EXPECT_EQ(foreign.payload, R"({"code":"local_window_required"})");

  // Decoding comes before the window check, so the short array is refused even from a foreign
  // window.
  auto short_array = call(production, "native_set_context", R"({"context":["chat_1",true,false]})", foreign_window());
  EXPECT_EQ(short_array.kind, Reply::Kind::refusal);
  EXPECT_EQ(short_array.payload,
            "invalid args `context` for command `native_set_context`: invalid length 3, expected struct "
            "DesktopContext with 4 elements");
  auto missing = call(production, "native_set_context", R"({"ctx":{}})", main_window());
  EXPECT_EQ(missing.kind, Reply::Kind::refusal);

  // A field repeated inside the context is refused wherever the repeat sits, as repeated_last
  // shows with the repeat at the end.
  auto repeated = call(production, "native_set_context",
                       R"({"context":{"voice_allowed":true,"voice_allowed":false,)"
                       R"("notifications_enabled":false,"dialog_open":false}})",
                       main_window());
  EXPECT_EQ(repeated.kind, Reply::Kind::refusal);
  EXPECT_EQ(repeated.payload,
            "invalid args `context` for command `native_set_context`: duplicate field `voice_allowed`");
  auto repeated_last =
      call(production, "native_set_context",
           R"({"context":{"active_chat_id":"chat_1","voice_allowed":true,"notifications_enabled":false,)"
           R"("dialog_open":false,"active_chat_id":"chat_2"}})",
           main_window());
  EXPECT_EQ(repeated_last.payload,
            "invalid args `context` for command `native_set_context`: duplicate field `active_chat_id`");
}

TEST_F(CommandHandlerTest, OnlyTheRecordsThatSaySoRefuseAKeyGivenTwice) {
  register_runtime(BridgeError{"secure_storage_unavailable"});
  auto production = production_commands();
  // A gateway request reads its object with the last value of a repeated
  // key; so does the argument object itself.
  const char* accepted[][2] = {
      {"gateway_request", R"({"request":{"operation":"registration_offer","operation":"health"}})"},
      {"microphone_stop", R"({"recordingId":"r1","recordingId":"r2"})"},
  };
  // Both reach the kept code, so neither the nested request object nor the top-level argument
  // object refused its repeated key.
  for (const auto& [command, args] : accepted) {
    auto reply = call(production, command, args, main_window());
    EXPECT_EQ(reply.kind, Reply::Kind::failure) << command << ": " << reply.payload;
    EXPECT_EQ(reply.payload, R"({"code":"secure_storage_unavailable"})") << command;
  }
}

TEST_F(CommandHandlerTest, RealtimeReadyAndStopWorkWithoutTheSessionServiceButNeedTheLocalWindow) {
  register_runtime(BridgeError{"realm_already_open"});
  auto production = production_commands();
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool foreign;
    Reply::Kind kind;
    const char* payload;  // exact; empty for a plain-text refusal
  };
  // realtime_ready and realtime_stop never answer the session's realm_already_open code. Stop with
  // nothing subscribed answers null, and ready with an epoch it does not know fails
  // realtime_scope_changed. realtime_start does answer the kept code once onEvent names a channel.
  const Case cases[] = {
      {"stop_without_subscription", "realtime_stop", "{}", false, Reply::Kind::value, "null"},
      {"ready_zero", "realtime_ready", R"({"epoch":0})", false, Reply::Kind::failure,
       R"({"code":"realtime_scope_changed"})"},
      {"ready_unknown_epoch", "realtime_ready", R"({"epoch":18446744073709551615})", false, Reply::Kind::failure,
       R"({"code":"realtime_scope_changed"})"},
      {"ready_epoch_as_text", "realtime_ready", R"({"epoch":"1"})", false, Reply::Kind::refusal, ""},
      {"ready_negative", "realtime_ready", R"({"epoch":-1})", false, Reply::Kind::refusal, ""},
      {"ready_fraction", "realtime_ready", R"({"epoch":1.5})", false, Reply::Kind::refusal, ""},
      {"ready_too_large", "realtime_ready", R"({"epoch":18446744073709551616})", false, Reply::Kind::refusal, ""},
      {"ready_bad_argument_from_foreign_window", "realtime_ready", R"({})", true, Reply::Kind::refusal, ""},
      {"ready_foreign", "realtime_ready", R"({"epoch":1})", true, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"stop_foreign", "realtime_stop", "{}", true, Reply::Kind::failure, R"({"code":"local_window_required"})"},
      {"start_kept_code", "realtime_start", R"({"onEvent":"__CHANNEL__:1"})", false, Reply::Kind::failure,
       R"({"code":"realm_already_open"})"},
      {"start_foreign", "realtime_start", R"({"onEvent":"__CHANNEL__:1"})", true, Reply::Kind::failure,
       R"({"code":"local_window_required"})"},
      {"start_without_channel", "realtime_start", R"({"onEvent":"channel"})", false, Reply::Kind::refusal, ""},
  };
  for (const auto& c : cases) {
    auto reply = call(production, c.command, c.args, c.foreign ? foreign_window() : main_window());
    EXPECT_EQ(reply.kind, c.kind) << c.name << ": " << reply.payload;
    // Refusal payloads are left empty in the table and not compared.
    if (c.kind != Reply::Kind::refusal) {
      EXPECT_EQ(reply.payload, c.payload) << c.name;
    }
  }
}

TEST_F(CommandHandlerTest, WindowActionAnswersOnceTheWindowManagerHasReported) {
  // Built directly rather than through call, so the test can look at the window and the replies
  // before and after the window reports.
  CommandHandler handler(production_commands(), BridgeServices{&store_, &runtime_});
  auto window = std::make_shared<testing::FakeWindow>("main", local_document_url);
  std::vector<Reply> replies;
  shell::Invocation invocation{"window_action", *json::parse<json::OrderedJson>(R"({"action":"toggle_maximize"})"),
                               window, nullptr, shell::Responder([&](Reply reply) { replies.push_back(reply); })};
  // true means the command was taken, although no reply has been sent yet.
  ASSERT_TRUE(handler(invocation));
  // toggle_maximize produced exactly one window operation, maximize.
  EXPECT_EQ(window->operations, std::vector<std::string>{"maximize"});
  EXPECT_TRUE(replies.empty()) << "answered before the window manager acted";

  // The reply is sent during report, so replies already holds it when report returns.
  window->report({true, false});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, Reply::Kind::value);
  EXPECT_EQ(replies[0].payload, R"({"maximized":true})");
}

TEST(Responder, AnswersExactlyOnceAndNeverLeavesThePageWaiting) {
  std::vector<Reply> replies;
  {
    shell::Responder responder([&](Reply reply) { replies.push_back(std::move(reply)); });
    // The first answer wins, and the resolve after fail is ignored.
    responder.fail(BridgeError{"first"});
    responder.resolve(json::OrderedJson(1));
  }
  {
    // Destroyed without an answer, a Responder sends a refusal itself, so the page is not left
    // waiting.
    shell::Responder dropped([&](Reply reply) { replies.push_back(std::move(reply)); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].kind, Reply::Kind::failure);
  EXPECT_EQ(replies[0].payload, R"({"code":"first"})");
  EXPECT_EQ(replies[1].kind, Reply::Kind::refusal);
}

}  // namespace
}  // namespace tamzo::bridge
