/*
 * Holds the compile-time table of 52 routes, one per Operation, and the lookups over it. Each row
 * gives the HTTP verb, the path template, how the session service authenticates the call, which
 * keys may go in the query and in the body, how the body is encoded and how the answer is read.
 * The key lists are constexpr arrays, shared between rows and seen through std::span views of
 * static storage, so no route owns data. route() indexes the array by the enum's value, which is
 * sound only because a static_assert proves each row sits at its operation's index.
 */
#include "gateway/operation/route_table.hpp"

#include <array>

namespace tamzo::gateway::operation {
namespace {

using boost::beast::http::verb;
using Keys = std::span<const std::string_view>;

// The empty span used where a route lists no query keys or no body keys; no row in the table has
// both lists non-empty.
constexpr Keys none{};

// Key lists in the order the protocol lists them; lookups are linear.
constexpr std::string_view login_keys[] = {"identifier", "password"};
constexpr std::string_view register_keys[] = {"email",
                                              "phone",
                                              "password",
                                              "display_name",
                                              "registration_disclaimer_version",
                                              "registration_disclaimer_accepted"};
constexpr std::string_view resend_keys[] = {"email", "registration_flow"};
constexpr std::string_view confirm_keys[] = {"email", "registration_flow", "code"};
constexpr std::string_view recovery_start_keys[] = {"email"};
constexpr std::string_view recovery_complete_keys[] = {"token", "password"};
constexpr std::string_view profile_update_keys[] = {"display_name", "nickname", "status_text", "locale", "theme"};
constexpr std::string_view discovery_keys[] = {"email", "phone"};
// Shared by contact_add and group_member_add, whose bodies both carry a single user_id.
constexpr std::string_view user_id_keys[] = {"user_id"};
// people_search sends these in a POST body, while conversations_search sends its q, type and limit
// as query keys on a GET.
constexpr std::string_view people_search_keys[] = {"q", "mode", "limit", "cursor"};
constexpr std::string_view conversations_search_keys[] = {"q", "type", "limit"};
constexpr std::string_view conversations_list_keys[] = {"limit", "before_created_at", "before_conversation_id"};
constexpr std::string_view direct_open_keys[] = {"peer_user_id"};
constexpr std::string_view group_create_keys[] = {"chat_id", "name", "description", "avatar_asset_id",
                                                  "member_user_ids"};
// Shared by group_update and channel_update.
constexpr std::string_view chat_update_keys[] = {"name", "description", "avatar_asset_id"};
constexpr std::string_view channel_create_keys[] = {"channel_id", "name", "description", "avatar_asset_id",
                                                    "publisher_user_ids"};
// Shared by channel_post and channel_comment.
constexpr std::string_view post_keys[] = {"body", "idempotency_key", "attachments"};
constexpr std::string_view message_list_keys[] = {"before_sequence", "limit"};
constexpr std::string_view message_context_keys[] = {"around_sequence", "before", "after"};
constexpr std::string_view message_search_keys[] = {"q", "chat_id", "limit", "offset"};
constexpr std::string_view message_send_keys[] = {
    "body",       "idempotency_key",    "reply_to_message_id", "forward_from_chat_id",  "forward_from_message_id",
    "ciphertext", "ratchet_session_id", "ratchet_counter",     "previous_chain_length", "attachments"};
constexpr std::string_view message_edit_keys[] = {"body"};
// Shared by receipt_receive and receipt_read.
constexpr std::string_view sequence_keys[] = {"sequence"};
// Body keys of media_begin, the first of the three upload rows; media_upload and media_finalize
// carry :upload_id in their paths.
constexpr std::string_view media_begin_keys[] = {"kind", "filename", "declared_size_bytes"};
// Shared by media_upload and profile_avatar_update; each row's BodyKind decides whether the
// decoded bytes go out raw or as multipart form data.
constexpr std::string_view bytes_keys[] = {"bytes_base64", "content_type"};
constexpr std::string_view media_finalize_keys[] = {"size_bytes", "mime_type", "filename", "metadata"};
// Query keys rather than body keys, for the three GET asset reads.
constexpr std::string_view asset_query_keys[] = {"conversation_id", "purpose"};

// Short names keep each row to a line or two; SignOut occurs only in the logout row and is spelled
// out there.
constexpr AuthMode anonymous = AuthMode::Anonymous;
constexpr AuthMode bearer = AuthMode::Bearer;
constexpr AuthMode sign_in = AuthMode::SignIn;

using O = Operation;

// Rows must follow the Operation enum's order, and a new operation needs its row at the matching
// place, or the static_assert below fails. Example: login is the third row, so it has index 2, and
// route(Operation::login) reads routes[2], the POST to "/v1/auth/login". registration_offer has an
// empty path because its Reply is Local. profile_update and profile_avatar_update both PATCH
// "/v1/profile" and differ only in body keys and BodyKind.
constexpr std::array<Route, operation_count> routes = {{
    {O::health, verb::get, "/healthz", anonymous, none, none, BodyKind::None, Reply::Health},
    {O::registration_offer, verb::get, "", anonymous, none, none, BodyKind::None, Reply::Local},
    {O::login, verb::post, "/v1/auth/login", sign_in, none, login_keys, BodyKind::Json, Reply::Json},
    {O::logout, verb::post, "/v1/auth/logout", AuthMode::SignOut, none, none, BodyKind::None, Reply::Session},
    {O::register_, verb::post, "/v1/auth/register", anonymous, none, register_keys, BodyKind::Json, Reply::Json},
    {O::registration_resend, verb::post, "/v1/auth/register/resend", anonymous, none, resend_keys, BodyKind::Json,
     Reply::Json},
    {O::registration_confirm, verb::post, "/v1/auth/register/confirm", sign_in, none, confirm_keys, BodyKind::Json,
     Reply::Json},
    {O::recovery_start, verb::post, "/v1/auth/password-recovery/request", anonymous, none, recovery_start_keys,
     BodyKind::Json, Reply::Json},
    {O::recovery_complete, verb::post, "/v1/auth/password-recovery/confirm", anonymous, none, recovery_complete_keys,
     BodyKind::Json, Reply::Json},
    {O::profile_get, verb::get, "/v1/profile", bearer, none, none, BodyKind::None, Reply::Json},
    {O::profile_update, verb::patch, "/v1/profile", bearer, none, profile_update_keys, BodyKind::Json, Reply::Json},
    {O::profile_public, verb::get, "/v1/profiles/:user_id", bearer, none, none, BodyKind::None, Reply::Json},
    {O::discovery_consent_get, verb::get, "/v1/profile/discovery", bearer, none, none, BodyKind::None, Reply::Json},
    {O::discovery_consent_update, verb::patch, "/v1/profile/discovery", bearer, none, discovery_keys, BodyKind::Json,
     Reply::Json},
    {O::contacts_list, verb::get, "/v1/contacts", bearer, none, none, BodyKind::None, Reply::Json},
    {O::contact_add, verb::post, "/v1/contacts", bearer, none, user_id_keys, BodyKind::Json, Reply::Json},
    {O::contact_remove, verb::delete_, "/v1/contacts/:user_id", bearer, none, none, BodyKind::None, Reply::Json},
    {O::people_search, verb::post, "/v1/discovery/users", bearer, none, people_search_keys, BodyKind::Json,
     Reply::Json},
    {O::conversations_search, verb::get, "/v1/discovery/conversations", bearer, conversations_search_keys, none,
     BodyKind::None, Reply::Json},
    {O::conversations_list, verb::get, "/v1/chats", bearer, conversations_list_keys, none, BodyKind::None, Reply::Json},
    {O::direct_open, verb::post, "/v1/chats/direct", bearer, none, direct_open_keys, BodyKind::Json, Reply::Json},
    {O::direct_hide, verb::delete_, "/v1/chats/direct/:chat_id", bearer, none, none, BodyKind::None, Reply::Json},
    {O::group_create, verb::post, "/v1/chats/groups", bearer, none, group_create_keys, BodyKind::Json, Reply::Json},
    {O::group_join, verb::post, "/v1/discovery/groups/:group_id/join", bearer, none, none, BodyKind::None, Reply::Json},
    {O::group_member_add, verb::post, "/v1/chats/groups/:group_id/members", bearer, none, user_id_keys, BodyKind::Json,
     Reply::Json},
    {O::group_update, verb::put, "/v1/chats/groups/:group_id", bearer, none, chat_update_keys, BodyKind::Json,
     Reply::Json},
    {O::group_close, verb::post, "/v1/chats/groups/:group_id/close", bearer, none, none, BodyKind::None, Reply::Json},
    {O::group_remove, verb::delete_, "/v1/chats/groups/:group_id", bearer, none, none, BodyKind::None, Reply::Json},
    {O::channel_create, verb::post, "/v1/channels", bearer, none, channel_create_keys, BodyKind::Json, Reply::Json},
    {O::channel_subscribe, verb::post, "/v1/discovery/channels/:channel_id/subscribe", bearer, none, none,
     BodyKind::None, Reply::Json},
    {O::channel_update, verb::put, "/v1/channels/:channel_id", bearer, none, chat_update_keys, BodyKind::Json,
     Reply::Json},
    {O::channel_close, verb::post, "/v1/channels/:channel_id/close", bearer, none, none, BodyKind::None, Reply::Json},
    {O::channel_remove, verb::delete_, "/v1/channels/:channel_id", bearer, none, none, BodyKind::None, Reply::Json},
    {O::channel_post, verb::post, "/v1/channels/:channel_id/posts", bearer, none, post_keys, BodyKind::Json,
     Reply::Json},
    {O::channel_comment, verb::post, "/v1/channels/:channel_id/posts/:message_id/comments", bearer, none, post_keys,
     BodyKind::Json, Reply::Json},
    {O::message_list, verb::get, "/v1/chats/:chat_id/messages", bearer, message_list_keys, none, BodyKind::None,
     Reply::Json},
    {O::message_context, verb::get, "/v1/chats/:chat_id/messages/context", bearer, message_context_keys, none,
     BodyKind::None, Reply::Json},
    {O::message_search, verb::get, "/v1/search/messages", bearer, message_search_keys, none, BodyKind::None,
     Reply::Json},
    {O::message_send, verb::post, "/v1/chats/:chat_id/messages", bearer, none, message_send_keys, BodyKind::Json,
     Reply::Json},
    {O::message_edit, verb::patch, "/v1/chats/:chat_id/messages/:message_id", bearer, none, message_edit_keys,
     BodyKind::Json, Reply::Json},
    {O::message_delete, verb::delete_, "/v1/chats/:chat_id/messages/:message_id", bearer, none, none, BodyKind::None,
     Reply::Json},
    {O::receipts_summary, verb::get, "/v1/receipts/chats/:chat_id/summary", bearer, none, none, BodyKind::None,
     Reply::Json},
    {O::receipt_receive, verb::post, "/v1/receipts/chats/:chat_id/delivered", bearer, none, sequence_keys,
     BodyKind::Json, Reply::Json},
    {O::receipt_read, verb::post, "/v1/receipts/chats/:chat_id/read", bearer, none, sequence_keys, BodyKind::Json,
     Reply::Json},
    {O::media_begin, verb::post, "/v1/uploads", bearer, none, media_begin_keys, BodyKind::Json, Reply::Json},
    {O::media_upload, verb::put, "/v1/uploads/:upload_id/binary", bearer, none, bytes_keys, BodyKind::RawUpload,
     Reply::Json},
    {O::media_finalize, verb::post, "/v1/uploads/:upload_id/finalize", bearer, none, media_finalize_keys,
     BodyKind::Json, Reply::Json},
    {O::media_metadata, verb::get, "/v1/media/assets/:asset_id", bearer, asset_query_keys, none, BodyKind::None,
     Reply::Json},
    {O::media_preview, verb::get, "/v1/media/assets/:asset_id/preview", bearer, asset_query_keys, none, BodyKind::None,
     Reply::Binary},
    {O::media_fetch, verb::get, "/v1/media/assets/:asset_id/binary", bearer, asset_query_keys, none, BodyKind::None,
     Reply::Binary},
    {O::profile_avatar, verb::get, "/v1/profiles/:user_id/avatar", bearer, none, none, BodyKind::None, Reply::Binary},
    {O::profile_avatar_update, verb::patch, "/v1/profile", bearer, none, bytes_keys, BodyKind::Avatar, Reply::Json},
}};

// Runs at compile time over every index. With fewer than operation_count rows, the missing
// trailing rows would be value-initialized with operation 0 and fail the check as well.
constexpr bool in_catalogue_order() {
  for (std::size_t i = 0; i < routes.size(); ++i)
    if (static_cast<std::size_t>(routes[i].operation) != i) return false;
  return true;
}
static_assert(in_catalogue_order());

}  // namespace

// Constant time. It relies on the order the static_assert proves, and the index is not checked at
// run time, so operation must be one of the 52 enumerators.
const Route& route(Operation operation) noexcept { return routes[static_cast<std::size_t>(operation)]; }

// Six operations answer true: message search, send and edit, and the three media asset reads.
// Every other operation answers false, including message_list, message_delete and the upload
// steps.
bool refuses_secret_chats(Operation operation) noexcept {
  switch (operation) {
    case Operation::message_search:
    case Operation::message_send:
    case Operation::message_edit:
    case Operation::media_metadata:
    case Operation::media_preview:
    case Operation::media_fetch:
      return true;
    default:
      return false;
  }
}

}  // namespace tamzo::gateway::operation
