#pragma once

// The closed catalogue of gateway operations. The order is part of the
// protocol: the route table and the page both follow it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamzo::gateway::operation {

enum class Operation : std::uint8_t {
  health,
  registration_offer,
  login,
  logout,
  register_,  // "register"
  registration_resend,
  registration_confirm,
  recovery_start,
  recovery_complete,
  profile_get,
  profile_update,
  profile_public,
  discovery_consent_get,
  discovery_consent_update,
  contacts_list,
  contact_add,
  contact_remove,
  people_search,
  conversations_search,
  conversations_list,
  direct_open,
  direct_hide,
  group_create,
  group_join,
  group_member_add,
  group_update,
  group_close,
  group_remove,
  channel_create,
  channel_subscribe,
  channel_update,
  channel_close,
  channel_remove,
  channel_post,
  channel_comment,
  message_list,
  message_context,
  message_search,
  message_send,
  message_edit,
  message_delete,
  receipts_summary,
  receipt_receive,
  receipt_read,
  media_begin,
  media_upload,
  media_finalize,
  media_metadata,
  media_preview,
  media_fetch,
  profile_avatar,
  profile_avatar_update,
};

inline constexpr std::size_t operation_count = 52;

// Every operation, in catalogue order.
const std::array<Operation, operation_count>& all_operations() noexcept;

// The wire name ("health", "register", ...).
std::string_view operation_name(Operation operation) noexcept;

// The operation whose wire name is exactly `name` (case-sensitive).
std::optional<Operation> operation_from_name(std::string_view name) noexcept;

// 1 to 128 bytes, each an ASCII letter, digit, "_" or "-". The one identifier
// rule of the native side: such a text is safe as a URL path segment as is.
bool valid_identifier(std::string_view text) noexcept;

inline constexpr std::size_t max_identifier_bytes = 128;

}  // namespace tamzo::gateway::operation

namespace tamzo::gateway {
using operation::Operation;
}  // namespace tamzo::gateway
