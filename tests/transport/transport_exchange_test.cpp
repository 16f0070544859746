// What goes out (headers, bodies) and what comes back (modes, statuses,
// size limits).

#include <cctype>

#include "codec/base64.hpp"
#include "json/bounded.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

using json::Json;

// Collects the header names in the order the double recorded them, keeping duplicates, so one
// comparison with expected_names checks which headers were sent, how often and in what order;
// values are checked separately.
std::vector<std::string> names_of(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& header : request.headers) names.push_back(header.first);
  return names;
}

// One request shape per row: expected_names is the complete list of header names in sending order,
// and accept is the exact Accept value expected, compared as "" when the header is absent.
struct HeaderCase {
  const char* name;
  Operation operation;
  verb method;
  const char* target;
  std::optional<std::string> body;
  std::optional<std::string> token;
  std::vector<std::string> expected_names;  // in order, as sent
  const char* accept;
};

// prepared() builds every operation as AuthMode::Anonymous, so any Authorization header seen here
// comes only from the token passed to perform.
TEST_F(TransportTest, SendsOnlyTheHeadersEachOperationCalls) {
  auto transport = make_transport();
  // Routes all six paths before the cases run, /healthz and /v1/search as GET and the rest as
  // POST; /healthz answers {"status":"ok"} because a health answer without that status is turned
  // into invalid_gateway_response, as the answer test shows.
  for (const char* path : {"/healthz", "/v1/auth/register", "/v1/auth/password-recovery/request",
                           "/v1/auth/password-recovery/confirm", "/v1/chats", "/v1/search"})
    gateway.route(path == std::string("/healthz") || path == std::string("/v1/search") ? "GET" : "POST", path,
                  path == std::string("/healthz") ? Reply::json(200, R"({"status":"ok"})") : Reply::json(200, "{}"));
  // The order in each list matters: authorization sits between host and accept, origin sits in the
  // same place for recovery calls, and a POST without a body still sends content-length but no
  // content-type.
  const HeaderCase cases[] = {
      {"anonymous_get_has_no_body_headers",
       Operation::health,
       verb::get,
       "/healthz",
       std::nullopt,
       std::nullopt,
       {"host", "accept"},
       "*/*"},
      {"bearer_call_carries_the_token",
       Operation::group_create,
       verb::post,
       "/v1/chats",
       R"({"title":"x"})",
       "header.payload.signature",
       {"host", "authorization", "accept", "content-type", "content-length"},
       "*/*"},
      {"bearer_get_keeps_the_query",
       Operation::people_search,
       verb::get,
       "/v1/search?q=a%20b&limit=5",
       std::nullopt,
       "t",
       {"host", "authorization", "accept"},
       "*/*"},
      {"register_asks_for_the_registration_flow",
       Operation::register_,
       verb::post,
       "/v1/auth/register",
       R"({"email":"a@b"})",
       std::nullopt,
       {"host", "accept", "content-type", "content-length"},
       "application/json; registration-flow=1"},
      {"recovery_start_names_the_origin",
       Operation::recovery_start,
       verb::post,
       "/v1/auth/password-recovery/request",
       R"({"email":"a@b"})",
       std::nullopt,
       {"host", "origin", "accept", "content-type", "content-length"},
       "*/*"},
      {"recovery_complete_names_the_origin",
       Operation::recovery_complete,
       verb::post,
       "/v1/auth/password-recovery/confirm",
       R"({"token":"t","password":"p"})",
       std::nullopt,
       {"host", "origin", "accept", "content-type", "content-length"},
       "*/*"},
      {"post_without_body_has_length_zero_and_no_type",
       Operation::group_create,
       verb::post,
       "/v1/chats",
       std::nullopt,
       "t",
       {"host", "authorization", "accept", "content-length"},
       "*/*"},
  };
  // The request count taken before the call lets the next check prove that each call produced
  // exactly one request, with no retry and nothing left over from an earlier case.
  for (const auto& c : cases) {
    const std::size_t before = gateway.request_count();
    // The percent-encoded query of the search case must arrive byte for byte, because the recorded
    // target is compared with c.target unchanged.
    auto result = perform(*transport, prepared(c.operation, c.method, c.target, c.body), c.token);
    ASSERT_TRUE(result) << c.name << ": " << code_of(result);
    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    const RecordedRequest& seen = requests.back();
    EXPECT_EQ(names_of(seen), c.expected_names) << c.name;
    EXPECT_EQ(seen.target, c.target) << c.name;
    // value_or("") makes a missing Accept fail as a plain string mismatch against the expected
    // value.
    EXPECT_EQ(seen.header("accept").value_or(""), c.accept) << c.name;
    // Host carries the double's port as well as the name, e.g. "localhost:8443" if the double
    // listens on 8443.
    EXPECT_EQ(seen.header("host"), "localhost:" + std::to_string(gateway.port())) << c.name;
    if (c.token) {
      EXPECT_EQ(seen.header("authorization"), "Bearer " + *c.token) << c.name;
    }
    // Origin is checked only when it was sent; whether it must be sent is already decided by
    // expected_names.
    if (seen.header("origin")) {
      EXPECT_EQ(seen.header("origin"), gateway.origin()) << c.name;
    }
    // Body and content type are checked only for cases with a body; the bodiless POST is covered
    // by content-type being absent from its expected names.
    if (c.body) {
      EXPECT_EQ(seen.body, *c.body) << c.name;
      EXPECT_EQ(seen.header("content-type"), "application/json") << c.name;
    }
    // Counted rather than looked up, so any number of user-agent headers above zero fails.
    EXPECT_EQ(seen.header_count("user-agent"), 0u) << c.name;
    // The double records the TLS server name and the ALPN protocols offered, so these check the
    // handshake that carried the request as well.
    EXPECT_EQ(seen.server_name, "localhost") << c.name;
    EXPECT_EQ(seen.alpn_offered, "http/1.1") << c.name;
  }
}

// Refresh and logout both go through session_call; the flag picks the path and nothing else
// changes in the request.
TEST_F(TransportTest, SessionCallsPostTheRefreshTokenWithoutAuthorization) {
  auto transport = make_transport();
  gateway.route("POST", "/v1/auth/refresh", Reply::json(200, R"({"access_token":"a"})"));
  gateway.route("POST", "/v1/auth/logout", Reply{204});
  for (bool logout : {false, true}) {
    // The refresh token holds a double quote so that the body check proves it is escaped inside
    // the JSON string.
    auto result = runtime.block_on(transport->session_call("r.e\"f", logout));
    ASSERT_TRUE(result) << code_of(result);
    const RecordedRequest seen = gateway.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, logout ? "/v1/auth/logout" : "/v1/auth/refresh");
    EXPECT_EQ(seen.body, R"({"refresh_token":"r.e\"f"})");
    // No authorization header appears in this list: the refresh token travels only in the body.
    EXPECT_EQ(names_of(seen), (std::vector<std::string>{"host", "accept", "content-type", "content-length"}));
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(result->status, logout ? 204 : 200);
    // A refresh answer is handed over as text for the session's own reader.
    if (!logout) {
      EXPECT_EQ(result->text(), R"({"access_token":"a"})");
    }
  }
}

// A token holding CR LF would start a new header line if written as it is.
TEST_F(TransportTest, RefusesATokenThatWouldBreakTheHeaderWithoutSendingIt) {
  auto transport = make_transport();
  auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/chats"),
                        std::string("abc\r\nx-injected: 1"));
  // The call fails as gateway_unavailable, and the zero request count shows nothing reached the
  // double, not even the part before the break.
  EXPECT_EQ(code_of(result), "gateway_unavailable");
  EXPECT_EQ(gateway.request_count(), 0u);
}

// outcome is compared with code_of, so it is either "ok" or an error code; status and body are
// only checked when the outcome is "ok", which is why failing rows carry 0 and null.
struct AnswerCase {
  const char* name;
  Operation operation;
  Reply reply;
  std::string outcome;  // "ok" or the error code
  unsigned status;
  Json body;
};

// Replaces the reply's whole header list, so any header it should keep must be repeated, as the
// retry-after row does with content-type.
Reply with_headers(Reply reply, tamzo::testing::Headers headers) {
  reply.headers = std::move(headers);
  return reply;
}

// Each row sends one answer and checks the mode of its operation: JSON, health, binary or
// credentials text.
TEST_F(TransportTest, TurnsEachAnswerIntoTheBodyOfItsMode) {
  auto transport = make_transport();
  // Notable rows: a refusal keeps only "error" and drops "message"; "+30" in retry-after becomes
  // 30; a first Retry-After of "soon" wins over a later valid one, and a refusal body with no
  // error code becomes gateway_request_failed; a health answer keeps only status, and only "ok"
  // exactly passes; a binary content type is lower-cased and only the first one counts;
  // credentials text is passed on as a string, even with duplicate keys and trailing text.
  const AnswerCase cases[] = {
      {"json_object", Operation::conversations_list, Reply::json(200, R"({"chats":[1,2]})"), "ok", 200,
       Json{{"chats", {1, 2}}}},
      {"json_between_spaces", Operation::conversations_list, Reply::json(200, "  {} \n"), "ok", 200, Json::object()},
      {"no_content_is_null", Operation::conversations_list, Reply{204}, "ok", 204, nullptr},
      {"empty_200_is_null", Operation::conversations_list, Reply::json(200, ""), "ok", 200, nullptr},
      {"status_299_is_success", Operation::conversations_list, Reply::json(299, "[]"), "ok", 299, Json::array()},
      {"json_with_trailing_text", Operation::conversations_list, Reply::json(200, "{} x"), "invalid_gateway_response",
       0, nullptr},
      {"truncated_json", Operation::conversations_list, Reply::json(200, R"({"a":)"), "invalid_gateway_response", 0,
       nullptr},
      {"refusal_keeps_only_the_code", Operation::conversations_list,
       Reply::json(400, R"({"error":"rate_limited","message":"slow down"})"), "ok", 400,
       Json{{"error", "rate_limited"}}},
      {"refusal_with_retry_after", Operation::conversations_list,
       with_headers(Reply::json(429, R"({"error":"rate_limited"})"),
                    {{"content-type", "application/json"}, {"retry-after", "+30"}}),
       "ok", 429, Json{{"error", "rate_limited"}, {"retry_after", 30}}},
      {"only_the_first_retry_after_counts", Operation::conversations_list,
       with_headers(Reply::json(503, "{}"), {{"Retry-After", "soon"}, {"retry-after", "5"}}), "ok", 503,
       Json{{"error", "gateway_request_failed"}}},
      {"refusal_with_text_body", Operation::conversations_list, Reply::text(500, "text/html", "<h1>oops</h1>"), "ok",
       500, Json{{"error", "gateway_request_failed"}}},
      {"health_json", Operation::health, Reply::json(200, R"({"status":"ok","version":3})"), "ok", 200,
       Json{{"status", "ok"}}},
      {"health_json_mixed_case_type", Operation::health,
       Reply::text(200, "Application/Json; charset=utf-8", R"({"status":"ok"})"), "ok", 200, Json{{"status", "ok"}}},
      {"health_text", Operation::health, Reply::text(200, "text/plain", "ok\n"), "ok", 200, Json{{"status", "ok"}}},
      {"health_not_ok", Operation::health, Reply::json(200, R"({"status":"OK"})"), "invalid_gateway_response", 0,
       nullptr},
      {"health_octet_stream", Operation::health, Reply::text(200, "application/octet-stream", "ok"),
       "invalid_gateway_response", 0, nullptr},
      {"health_refused", Operation::health, Reply::json(503, R"({"error":"maintenance"})"), "ok", 503,
       Json{{"error", "maintenance"}}},
      {"binary_png", Operation::media_fetch, Reply::text(200, "IMAGE/PNG", std::string("\x89PNG\0\1", 6)), "ok", 200,
       Json{{"bytes_base64", codec::base64_encode(std::string("\x89PNG\0\1", 6))}, {"content_type", "image/png"}}},
      {"binary_labelled_json_is_octet_stream", Operation::media_preview, Reply::json(200, R"({"a":1})"), "ok", 200,
       Json{{"bytes_base64", codec::base64_encode(R"({"a":1})")}, {"content_type", "application/octet-stream"}}},
      {"binary_first_content_type_counts", Operation::media_fetch,
       with_headers(Reply{200, {}, "abc"}, {{"content-type", "image/webp"}, {"content-type", "text/plain"}}), "ok", 200,
       Json{{"bytes_base64", "YWJj"}, {"content_type", "image/webp"}}},
      {"binary_without_type", Operation::profile_avatar, Reply{200, {}, "abc"}, "ok", 200,
       Json{{"bytes_base64", "YWJj"}, {"content_type", "application/octet-stream"}}},
      {"binary_refusal_is_a_public_error", Operation::media_fetch, Reply::json(404, R"({"error":"not_found"})"), "ok",
       404, Json{{"error", "not_found"}}},
      {"credentials_text_is_not_parsed", Operation::login,
       Reply::json(200, R"({"access_token":"a","access_token":"b"} x)"), "ok", 200,
       Json(R"({"access_token":"a","access_token":"b"} x)")},
      {"credentials_refusal_is_a_public_error", Operation::registration_confirm,
       Reply::json(401, R"({"error":"invalid_credentials","access_token":"a"})"), "ok", 401,
       Json{{"error", "invalid_credentials"}}},
  };
  // Every row reuses the route "/case", replacing the previous row's reply.
  for (const auto& c : cases) {
    gateway.route("GET", "/case", c.reply);
    auto result = perform(*transport, prepared(c.operation, verb::get, "/case"));
    ASSERT_EQ(code_of(result), c.outcome) << c.name;
    // A failed call has no status or body to check.
    if (!result) continue;
    EXPECT_EQ(result->status, c.status) << c.name;
    // As the page receives it: a binary answer's bytes go there as Base64.
    const json::Json body = json::parse<json::Json>(result->to_json_text()).value_or(json::Json())["body"];
    EXPECT_EQ(body, c.body) << c.name << ": " << body.dump();
  }
}

// A binary body is handed on as the bytes that came, whatever its framing,
// here several mebibytes of every byte value, read one after another over
// the kept connection: none of an earlier answer's bytes may show through.
TEST_F(TransportTest, BinaryAnswerIsExactlyItsBytesWhateverItsFraming) {
  // longest grows to (5 << 20) + 2 = 5,242,882 bytes; 7919 is odd, so i * 7919 % 256 goes through
  // all 256 byte values in every run of 256 positions.
  auto transport = make_transport(roomy_timeouts());
  std::string longest;
  for (std::size_t i = 0; longest.size() < (5 << 20) + 2; ++i) longest.push_back(static_cast<char>(i * 7919 % 256));
  using F = Reply::Framing;
  struct Case {
    F framing;
    std::size_t size;
  };
  // Each size takes a suffix of longest, so consecutive bodies start at different offsets and
  // stale bytes from the previous answer would not line up; e.g. the second body is 5,238,785
  // bytes long.
  const Case cases[] = {{F::length, longest.size()},      {F::length, longest.size() - 4097},
                        {F::length, (1 << 20) + 1},       {F::chunked, longest.size() - 1},
                        {F::until_close, longest.size()}, {F::length, 3}};
  for (const auto& c : cases) {
    const auto name = std::to_string(static_cast<int>(c.framing)) + "/" + std::to_string(c.size);
    const std::string bytes = longest.substr(longest.size() - c.size);
    Reply reply = Reply::text(200, "application/pdf", bytes);
    reply.framing = c.framing;
    // Chunked and close-framed bodies are written in pieces of 1 << 20 = 1,048,576 bytes, so the 5
    // MiB chunked body spans several pieces.
    reply.piece = c.framing == F::length ? 0 : 1 << 20;
    gateway.route("GET", "/bytes", std::move(reply));
    auto result = perform(*transport, prepared(Operation::media_fetch, verb::get, "/bytes"));
    ASSERT_TRUE(result) << name << ": " << code_of(result);
    ASSERT_TRUE(result->bytes) << name;
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(*result->bytes == bytes) << name;
    // The bytes sit in result->bytes, so the body holds only the content type.
    EXPECT_EQ(result->body, (Json{{"content_type", "application/pdf"}})) << name;
  }
}

// The 3xx answers run over one transport, then the whole request log is checked.
TEST_F(TransportTest, RefusesEveryRedirectWithoutFollowingIt) {
  auto transport = make_transport();
  gateway.route("GET", "/elsewhere", Reply::json(200, "{}"));
  // 399 is in the list to show that the whole 3xx range is refused, not only the usual redirect
  // codes.
  for (unsigned status : {300u, 301u, 302u, 307u, 308u, 399u}) {
    Reply redirect = Reply::json(status, "{}");
    // The 300 reply carries no Location, showing that the refusal does not depend on a target to
    // follow.
    if (status != 300) redirect.headers.emplace_back("location", gateway.origin() + "/elsewhere");
    gateway.route("GET", "/moved", redirect);
    auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/moved"));
    EXPECT_EQ(code_of(result), "gateway_redirect_denied") << status;
  }
  // No request ever reached /elsewhere, although that route would have answered.
  for (const auto& request : gateway.requests()) EXPECT_EQ(request.path, "/moved");
}

// declared, when set, is sent as the announced length in place of the body's real size; outcome is
// "ok" or the expected error code.
struct LimitCase {
  const char* name;
  Operation operation;
  unsigned status;
  std::size_t size;
  Reply::Framing framing;
  std::optional<std::uint64_t> declared;  // announced length instead of the real one
  const char* outcome;
};

// A body of `size` bytes that is valid JSON (a string) when size >= 2.
std::string body_of(std::size_t size) {
  std::string body(size, 'a');
  if (size >= 2) body.front() = body.back() = '"';
  return body;
}

// The limits under test do not depend on threads, so the other builds cover them.
TEST_F(TransportTest, EnforcesTheSizeLimitOfEachModeWhileReading) {
  if (under_thread_sanitizer)
    GTEST_SKIP() << "bodies of up to 64 MiB: single-threaded limits, checked in the other builds";
  // Tens of megabytes through TLS on a loaded machine (sanitizers, parallel
  // suites) can take minutes: only the size limits are under test here.
  Timeouts timeouts = roomy_timeouts();
  timeouts.read = 120s;
  timeouts.total = 600s;
  auto transport = make_transport(timeouts);
  // 4,096 bytes for health, 26,214,400 = 25 × 1,048,576 for binary and 67,108,864 = 64 × 1,048,576
  // for everything else.
  constexpr std::size_t health = 4'096, binary = 26'214'400, general = 67'108'864;
  using F = Reply::Framing;
  // health_at_limit passes the size check but fails as invalid_gateway_response, since a quoted
  // string is no status object; the 500 refusal of 26,214,401 bytes succeeds because it is not
  // held to the binary limit; the declared row sends an empty body that announces 67,108,865
  // bytes.
  const LimitCase cases[] = {
      {"health_at_limit", Operation::health, 200, health, F::length, {}, "invalid_gateway_response"},
      {"health_one_over_declared", Operation::health, 200, health + 1, F::length, {}, "response_too_large"},
      {"health_one_over_chunked", Operation::health, 200, health + 1, F::chunked, {}, "response_too_large"},
      {"health_refusal_one_over", Operation::health, 503, health + 1, F::length, {}, "response_too_large"},
      {"health_refusal_at_limit", Operation::health, 503, health, F::chunked, {}, "ok"},
      {"binary_at_limit_declared", Operation::media_fetch, 200, binary, F::length, {}, "ok"},
      {"binary_at_limit_chunked", Operation::media_fetch, 200, binary, F::chunked, {}, "ok"},
      {"binary_one_over_declared", Operation::media_fetch, 200, binary + 1, F::length, {}, "response_too_large"},
      {"binary_one_over_chunked", Operation::media_fetch, 200, binary + 1, F::chunked, {}, "response_too_large"},
      {"binary_one_over_until_close",
       Operation::media_fetch,
       200,
       binary + 1,
       F::until_close,
       {},
       "response_too_large"},
      {"binary_refusal_reads_past_the_binary_limit", Operation::media_fetch, 500, binary + 1, F::length, {}, "ok"},
      {"json_at_limit_chunked", Operation::conversations_list, 200, general, F::chunked, {}, "ok"},
      {"json_one_over_chunked", Operation::conversations_list, 200, general + 1, F::chunked, {}, "response_too_large"},
      // The announced length alone decides: nothing of the body is waited for.
      {"declared_over_limit_refused_before_the_body", Operation::conversations_list, 200, 0, F::length, general + 1,
       "response_too_large"},
  };
  // Each row builds a fresh JSON-labelled reply of its size and framing.
  for (const auto& c : cases) {
    Reply reply;
    reply.status = c.status;
    reply.headers = {{"content-type", "application/json"}};
    reply.body = body_of(c.size);
    reply.framing = c.framing;
    // Chunked bodies go out in 1 MiB chunks, so the 64 MiB body takes 64 of them.
    reply.piece = c.framing == F::chunked ? 1 << 20 : 0;
    reply.declared_length = c.declared;
    gateway.route("GET", "/big", std::move(reply));
    auto result = perform(*transport, prepared(c.operation, verb::get, "/big"));
    EXPECT_EQ(code_of(result), c.outcome) << c.name;
    // A successful binary fetch must hand over every byte, e.g. exactly 26,214,400 for the rows at
    // the limit.
    if (result && c.status == 200 && c.operation == Operation::media_fetch) {
      EXPECT_EQ(result->bytes.value_or("").size(), c.size) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamzo::gateway::testing
