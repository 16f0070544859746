/*
 * Turns a page's GatewayRequest into a PreparedOperation: a URL under the trusted origin, the
 * encoded body with its content type, and the route's method and auth. prepare() looks up the
 * operation's route, then checks in order the remember flag, secret chats, path placeholders,
 * query keys and values, and body keys and encoding. The first failure is returned as a
 * BridgeError. Params must fill exactly the route's placeholders, and query and body keys must be
 * ones the route lists; the route's body kind selects Base64 upload, avatar multipart or JSON
 * encoding.
 */
#include "gateway/operation/prepare.hpp"

#include <string>
#include <utility>
#include <vector>

#include "errors/codes.hpp"
#include "gateway/operation/media.hpp"
#include "trusted_origin.hpp"
#include "url/url.hpp"

namespace tamzo::gateway::operation {
namespace {

bool listed(std::span<const std::string_view> keys, std::string_view key) {
  for (const auto k : keys)
    if (k == key) return true;
  return false;
}

// prepare tests whether the flag is present, not its value, so on any other operation even
// remember=false is refused.
bool accepts_remember(Operation operation) {
  return operation == Operation::login || operation == Operation::registration_confirm;
}

// The chat a request is about: params "chat_id", else query "chat_id", else
// query "conversation_id". Only a string starting "sch_" names a secret chat.
bool names_secret_chat(const GatewayRequest& request) {
  const json::Json* chat_id = nullptr;
  if (const auto it = request.params.find("chat_id"); it != request.params.end())
    chat_id = &*it;
  else if (const auto it = request.query.find("chat_id"); it != request.query.end())
    chat_id = &*it;
  else if (const auto it = request.query.find("conversation_id"); it != request.query.end())
    chat_id = &*it;
  // A non-string id, such as a number, never counts as a secret chat.
  return chat_id != nullptr && chat_id->is_string() && chat_id->get_ref<const std::string&>().starts_with("sch_");
}

// The path under the origin with every placeholder filled; identifiers need
// no escaping, so the text is the serialised path as is.
Result<std::string> fill_path(std::string_view path, const json::Json& params) {
  std::string out;
  std::size_t filled = 0;
  // For example, "/chats/:chat_id" with params {"chat_id":"c1"} gives "/chats/c1"; empty pieces
  // from leading, doubled or trailing slashes are dropped.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (piece.empty()) continue;
    out += '/';
    if (!piece.starts_with(':')) {
      out += piece;
      continue;
    }
    const auto value = params.find(std::string(piece.substr(1)));
    if (value == params.end() || !value->is_string() || !valid_identifier(value->get_ref<const std::string&>()))
      return errors::invalid_request;
    out += value->get_ref<const std::string&>();
    ++filled;
  }
  // Every param must be used: a param the path does not name leaves `filled` short of
  // params.size(). A route without placeholders therefore needs empty params, and a placeholder
  // named twice is refused as well.
  if (filled != params.size()) return errors::invalid_request;
  return out;
}

// U+0000 to U+001F, U+007F and U+0080 to U+009F (C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // Only the lead byte C2 can start U+0080 to U+009F; the i + 1 bound keeps a trailing lone C2
    // from reading past the text.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Strings pass unchanged within max_query_value_bytes, and integers are written in decimal, with
// the unsigned test first so values above INT64_MAX keep their digits. Floats, booleans, null,
// arrays and objects are refused.
std::optional<std::string> query_value(const json::Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > max_query_value_bytes || has_control_character(text)) return std::nullopt;
    return text;
  }
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

// Keys in sorted byte order, which is the order the JSON object keeps.
Result<std::string> encode_query(const json::Json& query, const Route& route) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : query.items()) {
    // A key outside the route's query_keys refuses the whole request rather than being dropped.
    if (!listed(route.query_keys, key)) return errors::invalid_request;
    auto text = query_value(value);
    if (!text) return errors::invalid_request;
    pairs.emplace_back(key, std::move(*text));
  }
  return url::form_urlencode(pairs);
}

struct EncodedBody {
  std::optional<std::string> bytes;
  std::string content_type = "application/json";
};

Result<EncodedBody> encode_body(const GatewayRequest& request, const Route& route) {
  // A route without body keys accepts an absent, null or empty body and sends no bytes.
  if (route.body_keys.empty()) {
    if (request.body && !request.body->empty()) return errors::invalid_request;
    return EncodedBody{};
  }
  if (!request.body) return errors::invalid_request;
  const json::Json& body = *request.body;
  // Keys are checked before any decoding, so an unexpected key is invalid_request even for upload
  // and avatar bodies.
  for (const auto& item : body.items())
    if (!listed(route.body_keys, item.key())) return errors::invalid_request;

  switch (route.body) {
    case BodyKind::RawUpload: {
      auto bytes = decode_bytes(body, upload_limit);
      if (!bytes) return bytes.error();
      const auto type = media_type(body);
      if (!type) return type.error();
      return EncodedBody{std::move(*bytes), std::string(*type)};
    }
    case BodyKind::Avatar: {
      auto multipart = avatar_multipart(body);
      if (!multipart) return multipart.error();
      return EncodedBody{std::move(multipart->bytes), std::move(multipart->content_type)};
    }
    case BodyKind::None:
    case BodyKind::Json:
      break;
  }
  // user_id travels in the JSON body, yet it must still meet the identifier rule.
  if (request.operation == Operation::group_member_add) {
    const auto user_id = body.find("user_id");
    if (user_id == body.end() || !user_id->is_string() || !valid_identifier(user_id->get_ref<const std::string&>()))
      return errors::invalid_request;
  }
  std::string text = json::write(body);
  // The limit applies to the serialised text, not to the size of the page's input.
  if (text.size() > max_body_bytes) return errors::request_too_large;
  return EncodedBody{std::move(text), "application/json"};
}

}  // namespace

Result<PreparedOperation> GatewayRequest::prepare(const TrustedOrigin& origin) && {
  // The request is consumed whatever the outcome.
  const GatewayRequest request = std::move(*this);
  const Route& row = route(request.operation);

  if (request.remember && !accepts_remember(request.operation)) return errors::invalid_request;
  // Before any other check of params, query and body, so that a secret chat
  // is reported as such even in an otherwise malformed request.
  if (refuses_secret_chats(request.operation) && names_secret_chat(request)) return errors::secret_chat_unavailable;

  url::Url url = origin.start_url();
  // Placeholder paths can only be set on a hierarchical start URL.
  if (url.has_opaque_path()) return errors::invalid_request;
  const auto path = fill_path(row.path, request.params);
  if (!path) return path.error();
  // An empty filled path, from a route path of only slashes, keeps the origin's own path.
  if (!path->empty()) url.set_path(*path);

  const auto query = encode_query(request.query, row);
  if (!query) return query.error();
  // An empty encoding clears the query, so the URL has no query at all rather than an empty one.
  url.set_query(query->empty() ? std::nullopt : std::optional<std::string_view>(*query));

  auto body = encode_body(request, row);
  if (!body) return body.error();

  // An absent remember flag becomes false; only login and registration_confirm can reach here with
  // it set to true.
  return PreparedOperation{
      .url = std::move(url),
      .body = std::move(body->bytes),
      .content_type = std::move(body->content_type),
      .method = row.method,
      .remember = request.remember.value_or(false),
      .auth = row.auth,
      .operation = request.operation,
  };
}

}  // namespace tamzo::gateway::operation
