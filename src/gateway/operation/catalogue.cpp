/*
 * Maps Operation enumerators to their wire names and back through one table indexed by enumerator
 * value, and checks identifier texts. Lookups index the table directly, so it must hold exactly
 * one name per enumerator, in the enum's order.
 */
#include "gateway/operation/catalogue.hpp"

namespace tamzo::gateway::operation {
namespace {

constexpr std::array<std::string_view, operation_count> names = {
    "health",
    "registration_offer",
    "login",
    "logout",
    "register",
    "registration_resend",
    "registration_confirm",
    "recovery_start",
    "recovery_complete",
    "profile_get",
    "profile_update",
    "profile_public",
    "discovery_consent_get",
    "discovery_consent_update",
    "contacts_list",
    "contact_add",
    "contact_remove",
    "people_search",
    "conversations_search",
    "conversations_list",
    "direct_open",
    "direct_hide",
    "group_create",
    "group_join",
    "group_member_add",
    "group_update",
    "group_close",
    "group_remove",
    "channel_create",
    "channel_subscribe",
    "channel_update",
    "channel_close",
    "channel_remove",
    "channel_post",
    "channel_comment",
    "message_list",
    "message_context",
    "message_search",
    "message_send",
    "message_edit",
    "message_delete",
    "receipts_summary",
    "receipt_receive",
    "receipt_read",
    "media_begin",
    "media_upload",
    "media_finalize",
    "media_metadata",
    "media_preview",
    "media_fetch",
    "profile_avatar",
    "profile_avatar_update",
};

// Fails the build when an operation is appended after profile_avatar_update without
// operation_count being raised.
static_assert(static_cast<std::size_t>(Operation::profile_avatar_update) + 1 == operation_count);

// Fills the array with the values 0 to 51 at compile time, so every_operation is in catalogue
// order without any run-time set-up.
constexpr std::array<Operation, operation_count> make_all() {
  std::array<Operation, operation_count> all{};
  for (std::size_t i = 0; i < operation_count; ++i) all[i] = static_cast<Operation>(i);
  return all;
}

constexpr std::array<Operation, operation_count> every_operation = make_all();

}  // namespace

const std::array<Operation, operation_count>& all_operations() noexcept { return every_operation; }

// Precondition: `operation` is one of the enumerators, since its value is used as the table index
// unchecked.
std::string_view operation_name(Operation operation) noexcept { return names[static_cast<std::size_t>(operation)]; }

// Linear scan with exact byte comparison, so "Health" or "register_" finds nothing.
std::optional<Operation> operation_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < operation_count; ++i)
    if (names[i] == name) return static_cast<Operation>(i);
  return std::nullopt;
}

// ASCII only: every byte of a multi-byte UTF-8 sequence fails all three range tests, so any
// non-ASCII text is refused.
bool valid_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > max_identifier_bytes) return false;
  for (const char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace tamzo::gateway::operation
