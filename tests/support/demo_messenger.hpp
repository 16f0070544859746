#pragma once

// The people, conversations and history the demo gateway starts with.

#include <string>

#include "messenger_state.hpp"

namespace tamzo::testing {

// The account that answers the demo account's messages.
inline constexpr const char* demo_answering_account = "usr_anna";
// The demo account's name, in the account registry and in its profile.
inline constexpr const char* demo_display_name = "Демо Пользователь";

// Fills `state` for the signed-in account `account` (whose sign-in
// identifier is `identifier`): people, contacts, two direct chats, a group,
// a channel, a secret chat and a group to discover, each with some history
// dated over the last days. Leaves the state on the system clock.
void seed_demo_messenger(MessengerState& state, const std::string& account, const std::string& identifier);

// The id of the group that `seed_long_conversation` fills.
inline constexpr const char* long_conversation_id = "grp_bulk_history";

// A group "Длинная переписка" of `account` (seeded by `seed_demo_messenger`
// first) with Boris and Vera and `count` messages among the three, a few
// minutes apart over the last weeks: short and long texts, replies, and the
// account's last 20 unread. For measuring long histories; `count` may be 0.
void seed_long_conversation(MessengerState& state, const std::string& account, std::size_t count);

}  // namespace tamzo::testing
