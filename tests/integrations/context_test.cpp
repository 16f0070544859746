/*
 * Drives the desktop context store of NativeIntegrations through the session service fixture. It
 * checks which context changes cancel the microphone, that chat ids are validated before the
 * session is consulted, and that lookups answer only for the session scope the context was
 * reported under.
 */
#include <gtest/gtest.h>

#include <string>

#include "integrations/native_integrations.hpp"
#include "service_fixture.hpp"

namespace tamzo::integrations {
namespace {

using session::testing::alice;
using session::testing::alice_password;
using session::testing::bob;
using session::testing::bob_password;

// Helpers run each call through the fixture's run. scope throws when there is none, so the test
// fails there instead of using an empty result.
class ContextTest : public session::testing::ServiceTest {
 protected:
  Result<void> set(DesktopContext context) { return run(integrations_->set_context(*service_, std::move(context))); }
  session::SessionScope scope() {
    auto taken = run(service_->scope());
    if (!taken) throw std::runtime_error("no scope");
    return *taken;
  }
  // Signs in without remember, failing the test if the login is refused.
  void sign_in(const char* who, const char* password) { ASSERT_TRUE(login(who, password, false)); }

  std::shared_ptr<NativeIntegrations> integrations_ = NativeIntegrations::create();
};

// A DesktopContext lists, in order, the active chat and whether voice is allowed, notifications
// are enabled and a dialog is open. A set cancels the microphone on the process's first context,
// on any change of chat, including to or from none, and whenever the new voice flag is false.
// Changing only the other flags does not cancel.
TEST_F(ContextTest, MicrophoneIsCancelledWhenVoiceStopsOrTheChatOrScopeChanges) {
  sign_in(alice, alice_password);
  struct Step {
    const char* name;
    DesktopContext context;
    bool cancels;
  };
  const Step steps[] = {
      {"first_context_of_the_process", {std::nullopt, true, true, false}, true},
      {"a_chat_opens", {"chat_a", true, true, false}, true},
      {"same_chat_other_flags", {"chat_a", true, false, true}, false},
      {"same_chat_again", {"chat_a", true, false, true}, false},
      {"voice_no_longer_allowed", {"chat_a", false, false, false}, true},
      // Only the new context's voice flag counts, not the stored one.
      {"voice_allowed_again_same_chat", {"chat_a", true, false, false}, false},
      {"another_chat", {"chat_b", true, false, false}, true},
      {"chat_closed", {std::nullopt, true, false, false}, true},
  };
  for (const auto& step : steps) {
    // Cancellations are counted as a difference, so each step is judged on its own.
    const auto before = integrations_->microphone_cancellations();
    ASSERT_TRUE(set(step.context)) << step.name;
    EXPECT_EQ(integrations_->microphone_cancellations() - before, step.cancels ? 1u : 0u) << step.name;
    // The stored context must equal exactly what was set, read back under the current scope.
    EXPECT_EQ(integrations_->context_for(scope()), step.context) << step.name;
  }
}

// Signed out, a refused id fails with invalid_request, while a valid 128-letter id fails with
// session_expired, so the id check comes first. No refused set cancels the microphone.
TEST_F(ContextTest, ChatIdsAreCheckedBeforeTheSessionIsAsked) {
  // Signed out: a refused id answers invalid_request, not session_expired.
  struct Case {
    const char* name;
    std::string chat;
    const char* code;
  };
  const Case cases[] = {
      {"empty", "", "invalid_request"},
      {"129_letters", std::string(129, 'a'), "invalid_request"},
      {"space", "chat a", "invalid_request"},
      {"non_ascii", "чат", "invalid_request"},
      {"128_letters_signed_out", std::string(128, 'a'), "session_expired"},
  };
  for (const auto& c : cases) {
    auto stored = set(DesktopContext{c.chat, true, true, false});
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error().code(), c.code) << c.name;
  }
  EXPECT_EQ(integrations_->microphone_cancellations(), 0u);

  sign_in(alice, alice_password);
  ASSERT_TRUE(set(DesktopContext{std::string(128, 'a'), true, true, false}));
  // An empty mismatch text means the stored context matches the chat.
  EXPECT_EQ(integrations_->voice_context_mismatch(scope(), std::string(128, 'a')), "");
}

// voice_context_mismatch returns an empty text on a match and otherwise a reason. The reasons are
// no context yet, no chat shown, a different chat, voice not allowed, or a scope that differs from
// the reporter's.
TEST_F(ContextTest, LookupsYieldTheEmptyContextForAnyOtherScope) {
  sign_in(alice, alice_password);
  const auto alices = scope();
  EXPECT_EQ(integrations_->voice_context_mismatch(alices, "chat_a"), "no context was reported");
  ASSERT_TRUE(set(DesktopContext{std::nullopt, true, true, true}));
  EXPECT_EQ(integrations_->voice_context_mismatch(alices, "chat_a"), "the context shows no chat");
  ASSERT_TRUE(set(DesktopContext{"chat_a", true, true, true}));

  struct Lookup {
    const char* name;
    session::SessionScope scope;
    std::string chat;
    std::string_view mismatch;
  };
  // Each copy differs from the signed-in scope in one part only, generation, account or realm, and
  // any one of them makes another session.
  auto other_generation = alices;
  ++other_generation.generation;
  auto other_account = alices;
  other_account.account_id = "bob";
  auto other_realm = alices;
  other_realm.realm += "x";
  const Lookup lookups[] = {
      {"same_scope_same_chat", alices, "chat_a", ""},
      {"same_scope_other_chat", alices, "chat_b", "the context shows another chat"},
      {"same_scope_chat_prefix", alices, "chat_", "the context shows another chat"},
      {"other_generation", other_generation, "chat_a", "the context was reported under another session"},
      {"other_account", other_account, "chat_a", "the context was reported under another session"},
      {"other_realm", other_realm, "chat_a", "the context was reported under another session"},
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(integrations_->voice_context_mismatch(l.scope, l.chat), l.mismatch) << l.name;
    // Only the reporting scope sees the stored context; every other scope gets the empty default
    // context.
    const bool same = l.scope == alices;
    EXPECT_EQ(integrations_->context_for(l.scope) == DesktopContext{}, !same) << l.name;
  }

  // Voice not allowed: the chat alone does not match.
  ASSERT_TRUE(set(DesktopContext{"chat_a", false, true, true}));
  EXPECT_EQ(integrations_->voice_context_mismatch(alices, "chat_a"), "the context does not allow voice");

  // After another account signs in, the stored pair stays but the new
  // session's scope finds nothing.
  sign_in(bob, bob_password);
  // The second account's fresh scope sees the empty context, although the earlier stored pair
  // remains.
  EXPECT_EQ(integrations_->context_for(scope()), DesktopContext{});
  EXPECT_EQ(integrations_->voice_context_mismatch(scope(), "chat_a"), "the context was reported under another session");
}

}  // namespace
}  // namespace tamzo::integrations
