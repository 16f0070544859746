/*
 * Checks GatewayRequest::prepare, which turns a request's operation, path params, query, body and
 * remember flag into a PreparedOperation or a coded refusal. A PreparedOperation holds the
 * absolute URL under the gateway origin, the HTTP method, auth mode, serialised body and content
 * type. Requests are built either from JSON text through from_json or by setting fields directly,
 * then prepared against one parsed origin shared by every test. The tables fix the full route map
 * and each route's reply mode. They also fix the order of checks (remember before the secret-chat
 * rule, which comes before body validation), query and body encoding, and the size limits.
 */
#include "gateway/operation/prepare.hpp"

#include <gtest/gtest.h>

#include "codec/base64.hpp"
#include "trusted_origin.hpp"

namespace tamzo::gateway::operation {
namespace {

using boost::beast::http::verb;

// Parsed once and kept for the whole run. The dereference relies on this fixed text parsing
// successfully.
const TrustedOrigin& gateway_origin() {
  static const TrustedOrigin origin = *origin::parse_origin("https://gateway.example:8443");
  return origin;
}

// A parse failure is recorded as a test failure, but a null Json is returned so the calling test
// can go on and report more.
json::Json parsed(std::string_view text) {
  auto value = json::parse<json::Json>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

// On a decoding failure the error text joins the message and a default request is returned, which
// then fails its own later checks.
GatewayRequest request_from(std::string_view text) {
  auto decoded = GatewayRequest::from_json(parsed(text));
  EXPECT_TRUE(decoded) << text << ": " << (decoded ? "" : decoded.error());
  return decoded ? std::move(*decoded) : GatewayRequest{};
}

// Decodes the text and prepares it against the shared origin in one step.
Result<PreparedOperation> prepare(std::string_view request_text) {
  return request_from(request_text).prepare(gateway_origin());
}

// The code of a refusal, or "ok".
std::string outcome(const Result<PreparedOperation>& prepared) {
  // Reduces a result to one string so tables can list successes and refusal codes side by side.
  return prepared ? "ok" : std::string(prepared.error().code());
}

// One row per operation. params is JSON text for the path values, and path is what must follow the
// origin in the prepared URL.
struct RouteCase {
  Operation operation;
  verb method;
  const char* params;
  const char* body;  // nullptr: none given
  const char* path;
  AuthMode auth;
};

// One-letter aliases keep the route table rows short.
constexpr auto A = AuthMode::Anonymous;
constexpr auto B = AuthMode::Bearer;
constexpr auto S = AuthMode::SignIn;
using O = Operation;

// Used as the body of every avatar-update request here; its prepared form is multipart, not JSON.
const char* const png_body = R"({"bytes_base64":"iVBORw0KGgo=","content_type":"image/png"})";

// Rows follow the numbering of Operation: the test below checks that each row's operation equals
// its index and that there are exactly operation_count rows, so a new operation needs a row in its
// place. Six rows are anonymous, login and registration_confirm sign in, logout signs out, and the
// remaining 43 use Bearer.
const RouteCase route_cases[] = {
    {O::health, verb::get, "{}", nullptr, "/healthz", A},
    {O::registration_offer, verb::get, "{}", nullptr, "/", A},
    {O::login, verb::post, "{}", "{}", "/v1/auth/login", S},
    {O::logout, verb::post, "{}", nullptr, "/v1/auth/logout", AuthMode::SignOut},
    {O::register_, verb::post, "{}", "{}", "/v1/auth/register", A},
    {O::registration_resend, verb::post, "{}", "{}", "/v1/auth/register/resend", A},
    {O::registration_confirm, verb::post, "{}", "{}", "/v1/auth/register/confirm", S},
    {O::recovery_start, verb::post, "{}", "{}", "/v1/auth/password-recovery/request", A},
    {O::recovery_complete, verb::post, "{}", "{}", "/v1/auth/password-recovery/confirm", A},
    {O::profile_get, verb::get, "{}", nullptr, "/v1/profile", B},
    {O::profile_update, verb::patch, "{}", "{}", "/v1/profile", B},
    {O::profile_public, verb::get, R"({"user_id":"u1"})", nullptr, "/v1/profiles/u1", B},
    {O::discovery_consent_get, verb::get, "{}", nullptr, "/v1/profile/discovery", B},
    {O::discovery_consent_update, verb::patch, "{}", "{}", "/v1/profile/discovery", B},
    {O::contacts_list, verb::get, "{}", nullptr, "/v1/contacts", B},
    {O::contact_add, verb::post, "{}", "{}", "/v1/contacts", B},
    {O::contact_remove, verb::delete_, R"({"user_id":"u1"})", nullptr, "/v1/contacts/u1", B},
    {O::people_search, verb::post, "{}", "{}", "/v1/discovery/users", B},
    {O::conversations_search, verb::get, "{}", nullptr, "/v1/discovery/conversations", B},
    {O::conversations_list, verb::get, "{}", nullptr, "/v1/chats", B},
    {O::direct_open, verb::post, "{}", "{}", "/v1/chats/direct", B},
    {O::direct_hide, verb::delete_, R"({"chat_id":"c1"})", nullptr, "/v1/chats/direct/c1", B},
    {O::group_create, verb::post, "{}", "{}", "/v1/chats/groups", B},
    {O::group_join, verb::post, R"({"group_id":"g1"})", nullptr, "/v1/discovery/groups/g1/join", B},
    {O::group_member_add, verb::post, R"({"group_id":"g1"})", R"({"user_id":"u1"})", "/v1/chats/groups/g1/members", B},
    {O::group_update, verb::put, R"({"group_id":"g1"})", "{}", "/v1/chats/groups/g1", B},
    {O::group_close, verb::post, R"({"group_id":"g1"})", nullptr, "/v1/chats/groups/g1/close", B},
    {O::group_remove, verb::delete_, R"({"group_id":"g1"})", nullptr, "/v1/chats/groups/g1", B},
    {O::channel_create, verb::post, "{}", "{}", "/v1/channels", B},
    {O::channel_subscribe, verb::post, R"({"channel_id":"k1"})", nullptr, "/v1/discovery/channels/k1/subscribe", B},
    {O::channel_update, verb::put, R"({"channel_id":"k1"})", "{}", "/v1/channels/k1", B},
    {O::channel_close, verb::post, R"({"channel_id":"k1"})", nullptr, "/v1/channels/k1/close", B},
    {O::channel_remove, verb::delete_, R"({"channel_id":"k1"})", nullptr, "/v1/channels/k1", B},
    {O::channel_post, verb::post, R"({"channel_id":"k1"})", "{}", "/v1/channels/k1/posts", B},
    {O::channel_comment, verb::post, R"({"channel_id":"k1","message_id":"m1"})", "{}",
     "/v1/channels/k1/posts/m1/comments", B},
    {O::message_list, verb::get, R"({"chat_id":"c1"})", nullptr, "/v1/chats/c1/messages", B},
    {O::message_context, verb::get, R"({"chat_id":"c1"})", nullptr, "/v1/chats/c1/messages/context", B},
    {O::message_search, verb::get, "{}", nullptr, "/v1/search/messages", B},
    {O::message_send, verb::post, R"({"chat_id":"c1"})", "{}", "/v1/chats/c1/messages", B},
    {O::message_edit, verb::patch, R"({"chat_id":"c1","message_id":"m1"})", "{}", "/v1/chats/c1/messages/m1", B},
    {O::message_delete, verb::delete_, R"({"chat_id":"c1","message_id":"m1"})", nullptr, "/v1/chats/c1/messages/m1", B},
    {O::receipts_summary, verb::get, R"({"chat_id":"c1"})", nullptr, "/v1/receipts/chats/c1/summary", B},
    {O::receipt_receive, verb::post, R"({"chat_id":"c1"})", "{}", "/v1/receipts/chats/c1/delivered", B},
    {O::receipt_read, verb::post, R"({"chat_id":"c1"})", "{}", "/v1/receipts/chats/c1/read", B},
    {O::media_begin, verb::post, "{}", "{}", "/v1/uploads", B},
    {O::media_upload, verb::put, R"({"upload_id":"up1"})", R"({"bytes_base64":"AAEC"})", "/v1/uploads/up1/binary", B},
    {O::media_finalize, verb::post, R"({"upload_id":"up1"})", "{}", "/v1/uploads/up1/finalize", B},
    {O::media_metadata, verb::get, R"({"asset_id":"a1"})", nullptr, "/v1/media/assets/a1", B},
    {O::media_preview, verb::get, R"({"asset_id":"a1"})", nullptr, "/v1/media/assets/a1/preview", B},
    {O::media_fetch, verb::get, R"({"asset_id":"a1"})", nullptr, "/v1/media/assets/a1/binary", B},
    {O::profile_avatar, verb::get, R"({"user_id":"u1"})", nullptr, "/v1/profiles/u1/avatar", B},
    {O::profile_avatar_update, verb::patch, "{}", png_body, "/v1/profile", B},
};

TEST(Prepare, EveryOperationGoesToItsRoute) {
  ASSERT_EQ(std::size(route_cases), operation_count);
  std::size_t bearer = 0;
  // Each operation is prepared with only its listed params and body, so success also shows that
  // nothing else is required.
  for (std::size_t i = 0; i < std::size(route_cases); ++i) {
    const auto& c = route_cases[i];
    SCOPED_TRACE(operation_name(c.operation));
    EXPECT_EQ(static_cast<std::size_t>(c.operation), i);
    GatewayRequest request;
    request.operation = c.operation;
    request.params = parsed(c.params);
    if (c.body != nullptr) request.body = parsed(c.body);
    // prepare consumes the request, hence the move.
    const auto prepared = std::move(request).prepare(gateway_origin());
    ASSERT_TRUE(prepared) << prepared.error().code();
    // The path is appended to the origin text unchanged, so no value in these rows needs escaping.
    EXPECT_EQ(prepared->url.href(), "https://gateway.example:8443" + std::string(c.path));
    EXPECT_EQ(prepared->method, c.method);
    EXPECT_EQ(prepared->auth, c.auth);
    EXPECT_EQ(prepared->operation, c.operation);
    // remember is never set here, so every prepared operation must default to false.
    EXPECT_FALSE(prepared->remember);
    // A body is sent exactly when one was given, so the nullptr rows also list the bodiless
    // routes.
    EXPECT_EQ(prepared->body.has_value(), c.body != nullptr);
    EXPECT_TRUE(gateway_origin().allows_navigation(prepared->url));
    // The bool adds 0 or 1, counting the Bearer rows.
    bearer += c.auth == AuthMode::Bearer;
  }
  // 52 rows, less six anonymous, two sign-in and one sign-out rows.
  EXPECT_EQ(bearer, 43u);
}

TEST(RouteTable, AnswerModes) {
  // Every operation answers with JSON except the six named in the switch, which each have their
  // own reply mode.
  for (const auto operation : all_operations()) {
    Reply expected = Reply::Json;
    switch (operation) {
      case O::health:
        expected = Reply::Health;
        break;
      case O::registration_offer:
        expected = Reply::Local;
        break;
      case O::logout:
        expected = Reply::Session;
        break;
      case O::media_preview:
      case O::media_fetch:
      case O::profile_avatar:
        expected = Reply::Binary;
        break;
      default:
        break;
    }
    EXPECT_EQ(route(operation).reply, expected) << operation_name(operation);
  }
}

TEST(Prepare, BodiesAndContentTypes) {
  struct Case {
    const char* name;
    const char* request;
    std::optional<std::string> body;
    const char* content_type;
  };
  // JSON bodies are re-serialised compactly with object keys sorted at every depth and array order
  // kept. An empty body on a bodiless route is dropped rather than sent. media_upload sends the
  // decoded bytes with the normalised media type. The content type stays application/json even
  // when no body is sent.
  const Case cases[] = {
      {"no_body", R"({"operation":"health"})", std::nullopt, "application/json"},
      {"empty_json_body", R"({"operation":"message_send","params":{"chat_id":"c"},"body":{}})", "{}",
       "application/json"},
      {"empty_body_of_bodiless_operation", R"({"operation":"group_join","params":{"group_id":"g"},"body":{}})",
       std::nullopt, "application/json"},
      {"keys_sorted_compact", R"({"operation":"login","body":{"password":"p w","identifier":"x"}})",
       R"({"identifier":"x","password":"p w"})", "application/json"},
      {"nested_keys_sorted",
       R"({"operation":"media_finalize","params":{"upload_id":"u"},"body":{"metadata":{"z":[1,{"b":2,"a":1}],"a":null},"size_bytes":3}})",
       R"({"metadata":{"a":null,"z":[1,{"a":1,"b":2}]},"size_bytes":3})", "application/json"},
      {"raw_upload_keeps_bytes_and_type",
       R"({"operation":"media_upload","params":{"upload_id":"u"},"body":{"bytes_base64":"AAEC/w==","content_type":"Audio/OGG; codecs=opus"}})",
       std::string("\x00\x01\x02\xFF", 4), "audio/ogg"},
      {"raw_upload_default_type",
       R"({"operation":"media_upload","params":{"upload_id":"u"},"body":{"bytes_base64":"AAEC"}})",
       std::string("\x00\x01\x02", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepared = prepare(c.request);
    ASSERT_TRUE(prepared) << prepared.error().code();
    EXPECT_EQ(prepared->body, c.body);
    EXPECT_EQ(prepared->content_type, c.content_type);
  }
  // Only the multipart prefixes are checked here, since the avatar's exact bytes are pinned in the
  // media tests.
  const auto avatar = prepare(std::string(R"({"operation":"profile_avatar_update","body":)") + png_body + "}");
  ASSERT_TRUE(avatar);
  EXPECT_TRUE(avatar->content_type.starts_with("multipart/form-data; boundary=TamzoAvatar-"));
  EXPECT_TRUE(avatar->body->starts_with("--TamzoAvatar-"));
}

struct RefusalCase {
  const char* name;
  const char* request;
  const char* code;
};

// Compares each row's outcome with its expected code, from begin up to end.
void expect_outcomes(const RefusalCase* begin, const RefusalCase* end) {
  for (auto c = begin; c != end; ++c) EXPECT_EQ(outcome(prepare(c->request)), c->code) << c->name;
}

TEST(Prepare, RememberOnlyForTheTwoSignIns) {
  // The presence of remember, whatever its value, is refused on every operation except login and
  // registration_confirm. On those two the flag is passed through as given.
  const RefusalCase cases[] = {
      {"login_true", R"({"operation":"login","body":{},"remember":true})", "ok"},
      {"confirm_false", R"({"operation":"registration_confirm","body":{},"remember":false})", "ok"},
      {"logout_false", R"({"operation":"logout","remember":false})", "invalid_request"},
      {"health_false", R"({"operation":"health","remember":false})", "invalid_request"},
      {"register_true", R"({"operation":"register","body":{},"remember":true})", "invalid_request"},
  };
  expect_outcomes(std::begin(cases), std::end(cases));
  // The flag carries into the prepared operation: true stays true.
  EXPECT_TRUE(prepare(R"({"operation":"login","body":{},"remember":true})")->remember);
  EXPECT_FALSE(prepare(R"({"operation":"registration_confirm","body":{},"remember":false})")->remember);
}

TEST(Prepare, SecretChatsAreRefusedBeforeAnyOtherCheck) {
  // A chat_id starting with the four bytes "sch_", matched case-sensitively, blocks sending and
  // editing even when the body is bad or missing, while listing and deleting pass. For media
  // reads, a secret chat_id in the query is caught. When a plain chat_id is present, a secret
  // conversation_id is not caught, and the query fails as invalid_request. For search, a params
  // chat_id, even a number, is looked at instead of the query one. The remember refusal comes
  // first of all.
  const RefusalCase cases[] = {
      {"send_to_secret_with_bad_body", R"({"operation":"message_send","params":{"chat_id":"sch_1"},"body":{"nope":1}})",
       "secret_chat_unavailable"},
      {"send_to_secret_without_body", R"({"operation":"message_send","params":{"chat_id":"sch_1"}})",
       "secret_chat_unavailable"},
      {"edit_secret", R"({"operation":"message_edit","params":{"chat_id":"sch_1","message_id":"m"},"body":{}})",
       "secret_chat_unavailable"},
      {"list_secret_passes", R"({"operation":"message_list","params":{"chat_id":"sch_1"}})", "ok"},
      {"delete_secret_passes", R"({"operation":"message_delete","params":{"chat_id":"sch_1","message_id":"m"}})", "ok"},
      {"fetch_secret_conversation",
       R"({"operation":"media_fetch","params":{"asset_id":"a"},"query":{"conversation_id":"sch_1"}})",
       "secret_chat_unavailable"},
      {"fetch_secret_chat_id_in_query_beside_plain_conversation",
       R"({"operation":"media_fetch","params":{"asset_id":"a"},"query":{"chat_id":"sch_1","conversation_id":"c"}})",
       "secret_chat_unavailable"},
      {"fetch_plain_chat_id_in_query_beside_secret_conversation",
       R"({"operation":"media_fetch","params":{"asset_id":"a"},"query":{"chat_id":"c","conversation_id":"sch_1"}})",
       "invalid_request"},
      {"preview_and_metadata_secret",
       R"({"operation":"media_preview","params":{"asset_id":"a"},"query":{"conversation_id":"sch_x"}})",
       "secret_chat_unavailable"},
      {"metadata_secret",
       R"({"operation":"media_metadata","params":{"asset_id":"a"},"query":{"conversation_id":"sch_x"}})",
       "secret_chat_unavailable"},
      {"search_secret_in_params", R"({"operation":"message_search","params":{"chat_id":"sch_1"}})",
       "secret_chat_unavailable"},
      {"search_secret_in_query", R"({"operation":"message_search","query":{"chat_id":"sch_1","q":"x"}})",
       "secret_chat_unavailable"},
      {"number_in_params_hides_secret_query",
       R"({"operation":"message_search","params":{"chat_id":5},"query":{"chat_id":"sch_1"}})", "invalid_request"},
      {"prefix_is_case_sensitive", R"({"operation":"message_send","params":{"chat_id":"SCH_1"},"body":{}})", "ok"},
      {"prefix_needs_all_four_bytes", R"({"operation":"message_send","params":{"chat_id":"sch"},"body":{}})", "ok"},
      {"remember_checked_first", R"({"operation":"message_send","params":{"chat_id":"sch_1"},"remember":false})",
       "invalid_request"},
  };
  expect_outcomes(std::begin(cases), std::end(cases));
}

TEST(Prepare, PathValuesAndUnusedParameters) {
  // Path values are single segments of at most 128 characters: 128 'u's go into the path verbatim
  // and 129 are refused.
  const std::string longest(128, 'u');
  const std::string too_long(129, 'u');
  const auto contact_remove = [](const std::string& user_id) {
    return R"({"operation":"contact_remove","params":{"user_id":")" + user_id + "\"}}";
  };
  EXPECT_EQ(outcome(prepare(contact_remove(longest))), "ok");
  EXPECT_EQ(prepare(contact_remove(longest))->url.path(), "/v1/contacts/" + longest);
  // Slashes, "..", percent signs, non-strings, empty and missing values are refused, as is any
  // param the route's path does not use.
  const RefusalCase cases[] = {
      {"slash_in_value", R"({"operation":"contact_remove","params":{"user_id":"a/b"}})", "invalid_request"},
      {"dot_dot_value", R"({"operation":"contact_remove","params":{"user_id":".."}})", "invalid_request"},
      {"percent_value", R"({"operation":"contact_remove","params":{"user_id":"a%2Fb"}})", "invalid_request"},
      {"number_value", R"({"operation":"contact_remove","params":{"user_id":7}})", "invalid_request"},
      {"empty_value", R"({"operation":"contact_remove","params":{"user_id":""}})", "invalid_request"},
      {"missing_value", R"({"operation":"contact_remove"})", "invalid_request"},
      {"unused_parameter_of_bodiless", R"({"operation":"profile_get","params":{"x":"y"}})", "invalid_request"},
      {"extra_parameter", R"({"operation":"contact_remove","params":{"user_id":"u","chat_id":"c"}})",
       "invalid_request"},
      {"registration_offer_parameter", R"({"operation":"registration_offer","params":{"a":"b"}})", "invalid_request"},
  };
  expect_outcomes(std::begin(cases), std::end(cases));
  EXPECT_EQ(outcome(prepare(contact_remove(too_long))), "invalid_request");
}

TEST(Prepare, QueryEncoding) {
  struct Case {
    const char* name;
    const char* request;
    const char* href;
  };
  // Query keys are written in sorted order. Strings use form encoding, where space becomes '+' and
  // only letters, digits, '*', '-', '.' and '_' stay as they are, so '~' becomes %7E and é becomes
  // its two UTF-8 bytes. Integers keep their full 64-bit signed or unsigned text. An empty query
  // adds no '?', but an empty value keeps its '='.
  const Case cases[] = {
      {"sorted_keys_colons_and_number",
       R"({"operation":"conversations_list","query":{"limit":50,"before_created_at":"2026-05-04T10:20:30Z"}})",
       "https://gateway.example:8443/v1/chats?before_created_at=2026-05-04T10%3A20%3A30Z&limit=50"},
      {"negative_integer", R"({"operation":"message_list","params":{"chat_id":"c"},"query":{"limit":-1}})",
       "https://gateway.example:8443/v1/chats/c/messages?limit=-1"},
      {"largest_unsigned",
       R"({"operation":"message_list","params":{"chat_id":"c"},"query":{"before_sequence":18446744073709551615}})",
       "https://gateway.example:8443/v1/chats/c/messages?before_sequence=18446744073709551615"},
      {"smallest_signed",
       R"({"operation":"message_list","params":{"chat_id":"c"},"query":{"before_sequence":-9223372036854775808}})",
       "https://gateway.example:8443/v1/chats/c/messages?before_sequence=-9223372036854775808"},
      {"form_serialiser_bytes", R"({"operation":"message_search","query":{"q":"a b+c&d=e*-._~/?#%é"}})",
       "https://gateway.example:8443/v1/search/messages?q=a+b%2Bc%26d%3De*-._%7E%2F%3F%23%25%C3%A9"},
      {"empty_query_no_question_mark", R"({"operation":"conversations_list","query":{}})",
       "https://gateway.example:8443/v1/chats"},
      {"empty_string_value", R"({"operation":"message_search","query":{"q":""}})",
       "https://gateway.example:8443/v1/search/messages?q="},
  };
  for (const auto& c : cases) {
    const auto prepared = prepare(c.request);
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().code();
    EXPECT_EQ(prepared->url.href(), c.href) << c.name;
  }
}

TEST(Prepare, QueryRefusals) {
  // Each operation allows a fixed set of query keys. Numbers must be written as JSON integers, so
  // 3.0 and 1e2 fail although integral, and 18446744073709551616 is one past the unsigned range.
  // Strings may hold no C0 control, DEL or C1 control (U+0080 to U+009F), while U+00A0 is allowed.
  const RefusalCase cases[] = {
      {"key_not_in_row", R"({"operation":"conversations_list","query":{"q":"x"}})", "invalid_request"},
      {"query_on_operation_without_keys", R"({"operation":"health","query":{"a":"b"}})", "invalid_request"},
      {"fraction", R"({"operation":"conversations_list","query":{"limit":3.5}})", "invalid_request"},
      {"integral_float", R"({"operation":"conversations_list","query":{"limit":3.0}})", "invalid_request"},
      {"exponent", R"({"operation":"conversations_list","query":{"limit":1e2}})", "invalid_request"},
      {"beyond_unsigned_range", R"({"operation":"conversations_list","query":{"limit":18446744073709551616}})",
       "invalid_request"},
      {"boolean", R"({"operation":"conversations_list","query":{"limit":true}})", "invalid_request"},
      {"null", R"({"operation":"conversations_list","query":{"limit":null}})", "invalid_request"},
      {"array", R"({"operation":"conversations_list","query":{"limit":[1]}})", "invalid_request"},
      {"object", R"({"operation":"conversations_list","query":{"limit":{}}})", "invalid_request"},
      {"tab", R"({"operation":"message_search","query":{"q":"a\tb"}})", "invalid_request"},
      {"nul", R"({"operation":"message_search","query":{"q":"a\u0000b"}})", "invalid_request"},
      {"delete", R"({"operation":"message_search","query":{"q":"a\u007fb"}})", "invalid_request"},
      {"next_line", R"({"operation":"message_search","query":{"q":"a\u0085b"}})", "invalid_request"},
      {"last_c1", R"({"operation":"message_search","query":{"q":"a\u009fb"}})", "invalid_request"},
      {"nbsp_is_no_control", R"({"operation":"message_search","query":{"q":"a\u00a0b"}})", "ok"},
  };
  expect_outcomes(std::begin(cases), std::end(cases));

  // Builds a search whose q holds the given number of one-byte letters; 2048 is the largest
  // accepted.
  const auto search = [](std::size_t bytes) {
    return R"({"operation":"message_search","query":{"q":")" + std::string(bytes, 'q') + "\"}}";
  };
  EXPECT_EQ(outcome(prepare(search(2048))), "ok");
  EXPECT_EQ(outcome(prepare(search(2049))), "invalid_request");
  // The limit is in bytes: 1024 two-byte letters fit, one more does not.
  std::string cyrillic;
  for (int i = 0; i < 1024; ++i) cyrillic += "\xD0\xB6";
  EXPECT_EQ(outcome(prepare(R"({"operation":"message_search","query":{"q":")" + cyrillic + "\"}}")), "ok");
  EXPECT_EQ(outcome(prepare(R"({"operation":"message_search","query":{"q":")" + cyrillic + "\xD0\xB6\"}}")),
            "invalid_request");
}

TEST(Prepare, BodyKeys) {
  // A bodiless route refuses any body key, and a route with a body refuses a missing body or an
  // unknown key. group_member_add needs a string user_id without spaces. An avatar of a listed but
  // non-avatar type gets invalid_avatar rather than invalid_request.
  const RefusalCase cases[] = {
      {"bodiless_with_key", R"({"operation":"group_join","params":{"group_id":"g"},"body":{"a":1}})",
       "invalid_request"},
      {"missing_body", R"({"operation":"contact_add"})", "invalid_request"},
      {"unknown_body_key", R"({"operation":"login","body":{"identifier":"a","otp":"1"}})", "invalid_request"},
      {"member_add_empty_body", R"({"operation":"group_member_add","params":{"group_id":"g"},"body":{}})",
       "invalid_request"},
      {"member_add_space_in_user",
       R"({"operation":"group_member_add","params":{"group_id":"g"},"body":{"user_id":"a b"}})", "invalid_request"},
      {"member_add_number_user", R"({"operation":"group_member_add","params":{"group_id":"g"},"body":{"user_id":1}})",
       "invalid_request"},
      {"upload_empty_body", R"({"operation":"media_upload","params":{"upload_id":"u"},"body":{}})", "invalid_request"},
      {"upload_unsafe_type",
       R"({"operation":"media_upload","params":{"upload_id":"u"},"body":{"bytes_base64":"AAEC","content_type":"text/html"}})",
       "invalid_request"},
      {"avatar_gif",
       R"({"operation":"profile_avatar_update","body":{"bytes_base64":"R0lGODlh","content_type":"image/gif"}})",
       "invalid_avatar"},
      {"avatar_missing_body", R"({"operation":"profile_avatar_update"})", "invalid_request"},
  };
  expect_outcomes(std::begin(cases), std::end(cases));
}

// {"body":"xxx..."} sized to exactly `total` bytes of JSON text.
std::string json_body_of(std::size_t total) {
  // overhead is the 11 characters of the wrapper, so total must be at least 11; for total 12 the
  // text is {"body":"x"}.
  const std::size_t overhead = std::string(R"({"body":""})").size();
  return R"({"body":")" + std::string(total - overhead, 'x') + "\"}";
}

TEST(Prepare, JsonBodyLimit) {
  // The limit applies to the serialised JSON. With one key and a plain string, the compact
  // serialisation is exactly as long as the text built here. So 26,214,400 passes, and one byte
  // more is already request_too_large, with no invalid_request band as in the base64 limits.
  const auto send = [](std::size_t total) {
    GatewayRequest request;
    request.operation = Operation::message_send;
    request.params = {{"chat_id", "c"}};
    request.body = parsed(json_body_of(total));
    return std::move(request).prepare(gateway_origin());
  };
  const auto at_limit = send(max_body_bytes);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body->size(), 26'214'400u);
  EXPECT_EQ(outcome(send(max_body_bytes + 1)), "request_too_large");
}

TEST(Prepare, RawUploadLimits) {
  // Same length-then-exact rule as decode_bytes: 26,214,401 bytes encode no longer than the limit
  // and fail after decoding, while 26,214,403 bytes are refused on length.
  const auto upload = [](std::size_t bytes) {
    GatewayRequest request;
    request.operation = Operation::media_upload;
    request.params = {{"upload_id", "u"}};
    request.body = json::Json{{"bytes_base64", codec::base64_encode(std::string(bytes, 'b'))}};
    return std::move(request).prepare(gateway_origin());
  };
  const auto at_limit = upload(26'214'400);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->body->size(), 26'214'400u);
  EXPECT_EQ(outcome(upload(26'214'401)), "invalid_request");
  EXPECT_EQ(outcome(upload(26'214'403)), "request_too_large");
}

// profile_update and profile_avatar_update reach the same URL with PATCH and differ only in
// content type and body form.
TEST(Prepare, ProfileUpdateAndAvatarShareTheRoute) {
  const auto json_update = prepare(R"({"operation":"profile_update","body":{"theme":"dark"}})");
  const auto avatar = prepare(std::string(R"({"operation":"profile_avatar_update","body":)") + png_body + "}");
  ASSERT_TRUE(json_update && avatar);
  EXPECT_EQ(json_update->url, avatar->url);
  EXPECT_EQ(json_update->method, verb::patch);
  EXPECT_EQ(avatar->method, verb::patch);
  EXPECT_EQ(json_update->content_type, "application/json");
  EXPECT_NE(avatar->content_type, "application/json");
}

}  // namespace
}  // namespace tamzo::gateway::operation
