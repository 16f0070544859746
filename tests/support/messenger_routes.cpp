// The messenger's routes. Answers are JSON unless noted; refusals are
// {"error": code} with 400 (malformed), 403 (not allowed: "forbidden",
// "membership_required", "secret_chat_unavailable"), 404 ("*_not_found"),
// 409 (a conflict: "already_member", "conversation_closed",
// "conversation_exists", "message_deleted", ...), 413, 415 or 422.
//
// Shapes, as the page reads them:
// - person: {"user_id", "display_name", "nickname", "username",
//   "status_text", "avatar_url" (only with an avatar)}; the own profile adds
//   "account_id", "locale", "theme". Avatars: GET .../avatar is the image.
// - GET /v1/contacts: {"contacts": [person]}; POST answers the person;
//   DELETE answers {"user_id", "removed"}.
// - people search: {"results": [person], "next_cursor"} (the cursor only
//   while more results follow). Without "mode" the query must equal a user
//   id, a user or nick name, or a discoverable e-mail or telephone number;
//   with "display_name" it is found inside names. The caller is never listed.
// - consent: {"email", "phone"} booleans, also after an update.
// - conversation: {"chat_id", "type", "name", "description",
//   "owner_user_id", "participant_a_user_id", "participant_b_user_id",
//   "avatar_asset_id", "latest_sequence", "read_sequence", "unread_count",
//   "created_at", "updated_at", "lifecycle_state", "participation" (the
//   caller's role, "none" outside), "member_count", "memberships":
//   [{"user_id", "role"}]}. Roles: groups "admin" (the creator) and
//   "member"; channels "owner", "publisher" and "subscriber".
// - GET /v1/chats: {"conversations": [...], "next_before_created_at",
//   "next_before_conversation_id"}, newest first and by id at equal times;
//   the cursor names the page's last entry, is exclusive, and is given only
//   while another page follows. Timestamps carry milliseconds.
// - discovery of conversations: {"results": [conversation]}; joining answers
//   the conversation, as do creation (201), updates, closing and adding a
//   member. Removal answers {"chat_id", "lifecycle_state": "removed"}, hiding
//   a direct chat {"chat_id", "hidden": true}.
// - message: {"message_id", "chat_id", "sender_user_id", "sequence", "body",
//   "attachments": [{"media_id", "kind"}], "reply_to", "forwarded_from"
//   ({"message_id", "chat_id", "sequence", "body_preview"}), "root_post_id"
//   (comments), "created_at", "updated_at", "edit_version", "deleted",
//   "deleted_at" ("0001-01-01T00:00:00Z" until deleted)}; secret messages carry "ciphertext"
//   instead of a body. History and context: {"messages": [...]}, ascending.
//   Sending answers the message (201; 200 for a repeated idempotency key).
// - search: {"hits": [{"chat_id", "message_id", "sequence", "snippet"}],
//   "estimated_total_hits", "offset", "limit"}, newest first.
// - receipts: {"chat_id", "latest_sequence", "participants": [{"user_id",
//   "read_seq", "delivered_seq"}]}; a watermark call answers the caller's
//   {"chat_id", "user_id", "read_seq", "delivered_seq"}.
// - uploads: begin {"upload_id", "max_size_bytes", "status"}; bytes
//   {"upload_id", "size_bytes", "content_type", "status": "uploaded"};
//   finalise and metadata {"asset_id", "status": "ready", "kind",
//   "mime_type", "size_bytes", "filename", "metadata", "created_at"}.
//   Preview (photos only) and fetch are the bytes under their media type.

#include "messenger_routes.hpp"

#include <functional>

#include "codec/ascii.hpp"

namespace tamzo::testing {
namespace {

struct Input {
  const RecordedRequest& request;
  const std::string& account;
  Query query;
  json::Json body;  // null when the request had none
  const std::string& param(const char* name) const { return request.params.at(name); }
};

using Call = std::function<MessengerAnswer(MessengerState&, const Input&)>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The query of an application/x-www-form-urlencoded text; a key given twice
// or a broken escape refuses the whole query.
std::optional<Query> parse_query(const std::optional<std::string>& raw) {
  Query query;
  if (!raw || raw->empty()) return query;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = form_decode(pair.substr(0, eq));
    auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value || !query.emplace(*key, *value).second) return std::nullopt;
  }
  return query;
}

Reply reply_of(const MessengerAnswer& answer) {
  if (answer.bytes) return Reply::text(answer.status, answer.content_type, *answer.bytes);
  return Reply::json(answer.status, json::write(answer.body));
}

Reply malformed() { return Reply::json(400, R"({"error":"invalid_request"})"); }

// The parameters of one header value: "type; a=1; b=\"x\"".
std::map<std::string, std::string> header_parameters(std::string_view value) {
  std::map<std::string, std::string> out;
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    auto next = value.find(';', at + 1);
    auto part = value.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    at = next;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = std::string(part.substr(0, eq)), text = std::string(part.substr(eq + 1));
    auto strip = [](std::string s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      return s;
    };
    name = strip(name);
    text = strip(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    for (auto& c : name) c = codec::ascii_lower(c);
    out[name] = text;
  }
  return out;
}

bool is_multipart(const RecordedRequest& request) {
  auto type = request.header("content-type").value_or("");
  auto base = std::string_view(type).substr(0, type.find(';'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return codec::equals_ignoring_ascii_case(base, "multipart/form-data");
}

struct FormFile {
  std::string content_type;
  std::string bytes;
};

// The part named `field` of a multipart/form-data body.
std::optional<FormFile> form_file(const RecordedRequest& request, std::string_view field) {
  auto params = header_parameters(request.header("content-type").value_or(""));
  auto boundary = params.find("boundary");
  if (boundary == params.end() || boundary->second.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary->second;
  const std::string& body = request.body;
  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) return std::nullopt;
    std::string_view head(body.data() + at, head_end - at);
    std::string disposition, type;
    while (!head.empty()) {
      auto end = head.find("\r\n");
      auto line = head.substr(0, end);
      head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (codec::equals_ignoring_ascii_case(line.substr(0, colon), "content-disposition")) disposition = value;
      if (codec::equals_ignoring_ascii_case(line.substr(0, colon), "content-type")) type = value;
    }
    auto disposition_params = header_parameters(disposition);
    if (disposition_params["name"] == field) return FormFile{type, body.substr(head_end + 4, next - head_end - 4)};
    const std::size_t after = next + 2 + delimiter.size();
    if (body.compare(after, 2, "\r\n") != 0) return std::nullopt;  // "--" ends the form
    at = after + 2;
  }
}

struct Row {
  const char* method;
  const char* path;
  Call call;
};

#define CALL(expression) [](MessengerState& s, const Input& in) -> MessengerAnswer { return expression; }

std::vector<Row> rows() {
  return {
      {"GET", "/v1/profile", CALL(s.profile_get(in.account))},
      {"PATCH", "/v1/profile",
       [](MessengerState& s, const Input& in) -> MessengerAnswer {
         if (!is_multipart(in.request)) return s.profile_update(in.account, in.body);
         auto file = form_file(in.request, "avatar");
         if (!file) return MessengerAnswer::error(400, "invalid_request");
         return s.profile_avatar_update(in.account, file->content_type, file->bytes);
       }},
      {"GET", "/v1/profiles/:user_id", CALL(s.profile_public(in.account, in.param("user_id")))},
      {"GET", "/v1/profile/discovery", CALL(s.discovery_consent_get(in.account))},
      {"PATCH", "/v1/profile/discovery", CALL(s.discovery_consent_update(in.account, in.body))},
      {"GET", "/v1/profiles/:user_id/avatar", CALL(s.profile_avatar(in.account, in.param("user_id")))},
      {"GET", "/v1/contacts", CALL(s.contacts_list(in.account))},
      {"POST", "/v1/contacts", CALL(s.contact_add(in.account, in.body))},
      {"DELETE", "/v1/contacts/:user_id", CALL(s.contact_remove(in.account, in.param("user_id")))},
      {"POST", "/v1/discovery/users", CALL(s.people_search(in.account, in.body))},
      {"GET", "/v1/discovery/conversations", CALL(s.conversations_search(in.account, in.query))},
      {"GET", "/v1/chats", CALL(s.conversations_list(in.account, in.query))},
      {"POST", "/v1/chats/direct", CALL(s.direct_open(in.account, in.body))},
      {"DELETE", "/v1/chats/direct/:chat_id", CALL(s.direct_hide(in.account, in.param("chat_id")))},
      {"POST", "/v1/chats/groups", CALL(s.group_create(in.account, in.body))},
      {"POST", "/v1/discovery/groups/:group_id/join", CALL(s.group_join(in.account, in.param("group_id")))},
      {"POST", "/v1/chats/groups/:group_id/members",
       CALL(s.group_member_add(in.account, in.param("group_id"), in.body))},
      {"PUT", "/v1/chats/groups/:group_id", CALL(s.group_update(in.account, in.param("group_id"), in.body))},
      {"POST", "/v1/chats/groups/:group_id/close", CALL(s.group_close(in.account, in.param("group_id")))},
      {"DELETE", "/v1/chats/groups/:group_id", CALL(s.group_remove(in.account, in.param("group_id")))},
      {"POST", "/v1/channels", CALL(s.channel_create(in.account, in.body))},
      {"POST", "/v1/discovery/channels/:channel_id/subscribe",
       CALL(s.channel_subscribe(in.account, in.param("channel_id")))},
      {"PUT", "/v1/channels/:channel_id", CALL(s.channel_update(in.account, in.param("channel_id"), in.body))},
      {"POST", "/v1/channels/:channel_id/close", CALL(s.channel_close(in.account, in.param("channel_id")))},
      {"DELETE", "/v1/channels/:channel_id", CALL(s.channel_remove(in.account, in.param("channel_id")))},
      {"POST", "/v1/channels/:channel_id/posts", CALL(s.channel_post(in.account, in.param("channel_id"), in.body))},
      {"POST", "/v1/channels/:channel_id/posts/:message_id/comments",
       CALL(s.channel_comment(in.account, in.param("channel_id"), in.param("message_id"), in.body))},
      {"GET", "/v1/chats/:chat_id/messages", CALL(s.message_list(in.account, in.param("chat_id"), in.query))},
      {"GET", "/v1/chats/:chat_id/messages/context",
       CALL(s.message_context(in.account, in.param("chat_id"), in.query))},
      {"GET", "/v1/search/messages", CALL(s.message_search(in.account, in.query))},
      {"POST", "/v1/chats/:chat_id/messages", CALL(s.message_send(in.account, in.param("chat_id"), in.body))},
      {"PATCH", "/v1/chats/:chat_id/messages/:message_id",
       CALL(s.message_edit(in.account, in.param("chat_id"), in.param("message_id"), in.body))},
      {"DELETE", "/v1/chats/:chat_id/messages/:message_id",
       CALL(s.message_delete(in.account, in.param("chat_id"), in.param("message_id")))},
      {"GET", "/v1/receipts/chats/:chat_id/summary", CALL(s.receipts_summary(in.account, in.param("chat_id")))},
      {"POST", "/v1/receipts/chats/:chat_id/delivered",
       CALL(s.receipt_delivered(in.account, in.param("chat_id"), in.body))},
      {"POST", "/v1/receipts/chats/:chat_id/read", CALL(s.receipt_read(in.account, in.param("chat_id"), in.body))},
      {"POST", "/v1/uploads", CALL(s.media_begin(in.account, in.body))},
      {"PUT", "/v1/uploads/:upload_id/binary",
       CALL(s.media_upload(in.account, in.param("upload_id"), in.request.header("content-type").value_or(""),
                           in.request.body))},
      {"POST", "/v1/uploads/:upload_id/finalize", CALL(s.media_finalize(in.account, in.param("upload_id"), in.body))},
      {"GET", "/v1/media/assets/:asset_id", CALL(s.media_metadata(in.account, in.param("asset_id"), in.query))},
      {"GET", "/v1/media/assets/:asset_id/preview", CALL(s.media_preview(in.account, in.param("asset_id"), in.query))},
      {"GET", "/v1/media/assets/:asset_id/binary", CALL(s.media_fetch(in.account, in.param("asset_id"), in.query))},
  };
}

#undef CALL

}  // namespace

void install_messenger_routes(AuthRoutes& auth, std::shared_ptr<MessengerState> state) {
  // One registry: whoever can sign in has a messenger profile, including
  // accounts that registrations add later. Profiles seeded before keep theirs.
  auto join = [weak = std::weak_ptr<MessengerState>(state)](const AuthRoutes::Account& account) {
    auto messenger = weak.lock();
    if (!messenger || messenger->has_account(account.account_id)) return;
    messenger->add_account(
        {.user_id = account.account_id, .display_name = account.display_name, .email = account.email});
  };
  for (const auto& account : auth.accounts()) join(account);
  auth.on_account(join);
  for (auto& row : rows()) {
    const bool raw_body = std::string_view(row.path) == "/v1/uploads/:upload_id/binary";
    auth.account_route(
        row.method, row.path,
        [state, call = std::move(row.call), raw_body](const RecordedRequest& request, const std::string& account) {
          auto query = parse_query(request.query);
          if (!query) return malformed();
          json::Json body;
          if (!raw_body && !is_multipart(request) && !request.body.empty()) {
            auto parsed = json::parse(request.body);
            if (!parsed) return malformed();
            body = std::move(*parsed);
          }
          return reply_of(call(*state, Input{request, account, std::move(*query), std::move(body)}));
        });
  }
}

}  // namespace tamzo::testing
