// A kept connection that the gateway ends just as the next request goes out
// on it: which requests go out once more on a new connection, and which fail
// as before because sending them twice could do something twice.

#include <atomic>

#include "gateway/transport_headers.hpp"
#include "scripted_tls_server.hpp"
#include "transport_fixture.hpp"

namespace tamzo::gateway::testing {
namespace {

using Clock = std::chrono::steady_clock;
using IdleEnd = GatewayDouble::IdleEnd;
using transport::may_replay;
using transport::replay_rule;

// One row of the pure replay rule: method, operation and raw body text, with whether a second
// sending is allowed.
struct ReplayRuleCase {
  const char* name;
  verb method;
  Operation operation;
  std::string body;
  bool replayed;
};

// GET, HEAD, PUT and DELETE replay whatever the body. A POST replays only for message_send,
// channel_post and channel_comment whose JSON body has a top-level, non-empty string
// idempotency_key. PATCH and every other POST never replay, even with a key.
TEST(TransportReplay, FollowsTheMethodAndTheIdempotencyKey) {
  const ReplayRuleCase cases[] = {
      {"get", verb::get, Operation::conversations_list, "", true},
      {"head", verb::head, Operation::health, "", true},
      {"put_of_json", verb::put, Operation::group_update, R"({"name":"n"})", true},
      {"put_of_raw_bytes", verb::put, Operation::media_upload, "\x89PNG\r\n", true},
      {"delete", verb::delete_, Operation::contact_remove, "", true},
      {"keyed_message_send", verb::post, Operation::message_send, R"({"body":"hi","idempotency_key":"desktop_1"})",
       true},
      {"keyed_channel_post", verb::post, Operation::channel_post, R"({"body":"hi","idempotency_key":"desktop_1"})",
       true},
      {"keyed_channel_comment", verb::post, Operation::channel_comment, R"({"idempotency_key":"desktop_1"})", true},
      {"message_send_without_a_key", verb::post, Operation::message_send, R"({"body":"hi"})", false},
      {"empty_key", verb::post, Operation::message_send, R"({"idempotency_key":""})", false},
      {"key_that_is_not_text", verb::post, Operation::message_send, R"({"idempotency_key":7})", false},
      {"key_only_inside_another_value", verb::post, Operation::message_send, R"({"body":"\"idempotency_key\":\"k\""})",
       false},
      {"send_body_that_is_not_json", verb::post, Operation::message_send, "idempotency_key", false},
      {"key_given_to_an_operation_that_takes_none", verb::post, Operation::contact_add,
       R"({"idempotency_key":"k","user_id":"u"})", false},
      {"plain_post", verb::post, Operation::contact_add, R"({"user_id":"u"})", false},
      {"sign_in", verb::post, Operation::login, R"({"identifier":"a","password":"p"})", false},
      {"patch", verb::patch, Operation::profile_update, R"({"display_name":"d"})", false},
  };
  // The rule depends only on method and operation; the body is judged separately for each case.
  for (const auto& c : cases) EXPECT_EQ(may_replay(replay_rule(c.method, c.operation), c.body), c.replayed) << c.name;
}

// One end-to-end case: how the double ends the kept connection, the request sent on it, the
// expected result code, and whether a second copy reached the gateway.
struct EndedRequestCase {
  const char* name;
  IdleEnd how;
  verb method;
  Operation operation;  // unused for the token call
  std::optional<std::string> body;
  const char* outcome;
  bool sent_again;
  // When set, the request is the session's token refresh rather than a prepared operation.
  bool token_call = false;
};

// Gives the double the method text to route on; any verb not listed, post included, becomes
// "POST".
const char* method_name(verb method) {
  switch (method) {
    case verb::get:
      return "GET";
    case verb::head:
      return "HEAD";
    case verb::put:
      return "PUT";
    case verb::delete_:
      return "DELETE";
    case verb::patch:
      return "PATCH";
    default:
      return "POST";
  }
}

// Counts logged requests with exactly this path, telling whether a request got through on a later
// connection.
std::size_t requests_to(const GatewayDouble& gateway, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : gateway.requests()) count += request.path == path ? 1 : 0;
  return count;
}

// The fixture's gateway lives across all cases, so each case takes a fresh transport and compares
// counters against values read at its start.
TEST_F(TransportTest, RequestMeetingTheEndOfItsKeptConnectionGoesOutOnceMoreOnlyWhenHarmless) {
  const std::string keyed_body = R"({"body":"hi","idempotency_key":"desktop_1"})";
  const EndedRequestCase cases[] = {
      {"get_meets_a_close", IdleEnd::close, verb::get, Operation::conversations_list, std::nullopt, "ok", true},
      {"get_meets_a_reset", IdleEnd::reset, verb::get, Operation::conversations_list, std::nullopt, "ok", true},
      {"head", IdleEnd::reset, verb::head, Operation::profile_get, std::nullopt, "ok", true},
      {"put", IdleEnd::close, verb::put, Operation::group_update, R"({"name":"n"})", "ok", true},
      {"delete", IdleEnd::reset, verb::delete_, Operation::contact_remove, std::nullopt, "ok", true},
      {"keyed_message_send", IdleEnd::close, verb::post, Operation::message_send, keyed_body, "ok", true},
      {"keyed_channel_post", IdleEnd::reset, verb::post, Operation::channel_post, keyed_body, "ok", true},
      {"message_send_without_a_key", IdleEnd::close, verb::post, Operation::message_send, R"({"body":"hi"})",
       "gateway_unavailable", false},
      {"plain_post_meets_a_close", IdleEnd::close, verb::post, Operation::contact_add, R"({"user_id":"u"})",
       "gateway_unavailable", false},
      {"plain_post_meets_a_reset", IdleEnd::reset, verb::post, Operation::contact_add, R"({"user_id":"u"})",
       "gateway_unavailable", false},
      {"patch", IdleEnd::reset, verb::patch, Operation::profile_update, R"({"display_name":"d"})",
       "gateway_unavailable", false},
      {"token_refresh", IdleEnd::close, verb::post, Operation::logout, std::nullopt, "gateway_unavailable", false,
       true},
  };
  // A shared warm-up route whose answer leaves a connection kept for the request under test.
  gateway.route("GET", "/v1/warm", Reply::json(200, "{}"));
  for (const auto& c : cases) {
    // Each case gets its own path, so requests_to counts only that case's request; the token call
    // goes to the refresh path.
    const std::string path = c.token_call ? "/v1/auth/refresh" : std::string("/v1/ended/") + c.name;
    // A HEAD answer carries no body.
    gateway.route(method_name(c.method), path,
                  Reply::json(200, c.method == verb::head ? "" : R"({"access_token":"a"})"));
    auto transport = make_transport();
    const std::uint64_t connections = gateway.connections_accepted();
    const std::size_t ended = gateway.kept_connections_ended();

    // The first call leaves its connection kept; the double ends it as the
    // next request arrives on it.
    gateway.end_kept_connections(c.how, 1);
    // This call opens the connection that the case's request then meets as it ends.
    ASSERT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/warm"))), "ok")
        << c.name;
    // The token refresh goes through session_call and must not replay, although it has no body.
    auto result = c.token_call ? runtime.block_on(transport->session_call("refresh-token", false))
                               : perform(*transport, prepared(c.operation, c.method, path, c.body));
    // Sets the count back to zero, so the next case starts with no ending armed.
    gateway.end_kept_connections(c.how, 0);

    EXPECT_EQ(code_of(result), c.outcome) << c.name;
    // Exactly one kept connection was ended in each case, whether or not the request was sent
    // again.
    EXPECT_EQ(gateway.kept_connections_ended(), ended + 1) << c.name;
    // The ended connection never let the request be read: what the double
    // logged came on a second connection, or nothing came at all.
    EXPECT_EQ(requests_to(gateway, path), c.sent_again ? 1u : 0u) << c.name;
    // The warm-up accounts for one connection; a replay adds a second, e.g. a GET case ends at the
    // start count plus 2.
    EXPECT_EQ(gateway.connections_accepted(), connections + (c.sent_again ? 2 : 1)) << c.name;
  }
}

TEST_F(TransportTest, UploadWhoseWriteMeetsTheResetGoesOutOnceMore) {
  // More than a send buffer (4 MiB at most by Linux's default) and a receive
  // buffer that nobody reads (128 KiB) hold together: the writing of the body
  // itself meets the reset, not only the wait for the answer.
  const std::string bytes(8 << 20, 'b');
  gateway.route("GET", "/v1/warm", Reply::json(200, "{}"));
  gateway.route("PUT", "/v1/uploads/u1/binary", Reply::json(200, R"({"upload_id":"u1"})"));
  auto transport = make_transport();
  // Arms one reset for the next request that arrives on the kept connection.
  gateway.end_kept_connections(IdleEnd::reset, 1);
  ASSERT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/warm"))), "ok");
  auto result = perform(*transport, prepared(Operation::media_upload, verb::put, "/v1/uploads/u1/binary", bytes,
                                             "application/octet-stream"));
  ASSERT_EQ(code_of(result), "ok");
  EXPECT_EQ(gateway.kept_connections_ended(), 1u);
  const auto logged = gateway.requests();
  // Only the warm-up and the upload's second attempt are logged; the first attempt never reached
  // the double.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged.back().connection, 2u);
  // The second attempt resends the whole 8 MiB body from the start, not only what remained after
  // the reset.
  EXPECT_EQ(logged.back().body.size(), bytes.size());
}

// Starting over must not reset the clock: the second attempt gets only what is left of the call's
// total limit.
TEST_F(TransportTest, SecondAttemptEndsWithinTheTotalLimitOfTheCall) {
  // The kept connection is ended two seconds into the call; the second
  // attempt then waits for an answer that never comes. A second attempt with
  // limits of its own would end five seconds in.
  const Timeouts timeouts{3s, 3s, 3s, 3s};
  auto stalled = Reply::json(200, "{}");
  stalled.never_answer = true;
  gateway.route("GET", "/v1/warm", Reply::json(200, "{}"));
  gateway.route("GET", "/v1/stalled", stalled);
  auto transport = make_transport(timeouts);
  // The third argument delays the ending by two seconds into the next request.
  gateway.end_kept_connections(IdleEnd::close, 1, 2s);
  ASSERT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/warm"))), "ok");
  const auto started = Clock::now();
  auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/stalled"));
  const auto took = Clock::now() - started;
  EXPECT_EQ(code_of(result), "gateway_unavailable");
  // One connection for the warm-up and one for the second attempt, which alone logged the stalled
  // request.
  EXPECT_EQ(gateway.connections_accepted(), 2u);
  EXPECT_EQ(requests_to(gateway, "/v1/stalled"), 1u);
  // The call ends once the total limit is used up and within a second after it.
  EXPECT_GE(took, timeouts.total);
  EXPECT_LT(took, timeouts.total + 1s);
}

// A fresh connection aborted before any answer head fails with no second attempt and no second
// connection.
TEST_F(TransportTest, NewConnectionEndedBeforeTheAnswerIsNotTriedAgain) {
  // Only a kept connection can have been closed for idleness: a new one that
  // ends is the gateway refusing the request.
  auto ended = Reply::json(200, "{}");
  // The double drops the connection before writing any part of the answer.
  ended.abort = Reply::Abort::before_head;
  gateway.route("GET", "/v1/ended", ended);
  auto transport = make_transport();
  auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/ended"));
  EXPECT_EQ(code_of(result), "gateway_unavailable");
  EXPECT_EQ(gateway.request_count(), 1u);
  EXPECT_EQ(gateway.connections_accepted(), 1u);
}

// A reply that the double cuts short after sending part of it.
struct AnsweredCase {
  const char* name;
  Reply reply;
};

// Once any answer bytes have arrived, the request is not sent again, even for a GET.
TEST_F(TransportTest, KeptConnectionEndedAfterAnswerBytesIsNotTriedAgain) {
  auto after_head = Reply::json(200, R"({"a":1})");
  after_head.abort = Reply::Abort::after_head;
  auto mid_body = Reply::json(200, R"({"a":1})");
  mid_body.abort = Reply::Abort::after_body_bytes;
  // The connection ends after three body bytes.
  mid_body.abort_after = 3;
  const AnsweredCase cases[] = {
      {"after_the_head", after_head},
      {"in_the_middle_of_the_body", mid_body},
  };
  gateway.route("GET", "/v1/warm", Reply::json(200, "{}"));
  for (const auto& c : cases) {
    // A path per case keeps requests_to counting only this case's request.
    const std::string path = std::string("/v1/answered/") + c.name;
    gateway.route("GET", path, c.reply);
    auto transport = make_transport();
    const std::uint64_t connections = gateway.connections_accepted();
    ASSERT_EQ(code_of(perform(*transport, prepared(Operation::conversations_list, verb::get, "/v1/warm"))), "ok")
        << c.name;
    auto result = perform(*transport, prepared(Operation::conversations_list, verb::get, path));
    EXPECT_EQ(code_of(result), "gateway_unavailable") << c.name;
    EXPECT_EQ(requests_to(gateway, path), 1u) << c.name;
    // The failed request opened no connection beyond the warm-up's.
    EXPECT_EQ(gateway.connections_accepted(), connections + 1) << c.name;
  }
}

struct PartialAnswerCase {
  const char* name;
  std::string sent;  // all the gateway sends of the second answer before it closes
};

// The head is cut short at different points: part of the status line, a head with no closing blank
// line, or only a 100 interim answer.
TEST_F(TransportTest, KeptConnectionEndedInsideTheAnswerHeadIsNotTriedAgain) {
  const PartialAnswerCase cases[] = {
      {"part_of_the_status_line", "HTTP/1.1 2"},
      {"part_of_the_head", "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"},
      {"interim_answer_only", "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // Atomic because the server's handler writes it on its own thread while the test reads it.
    std::atomic<std::size_t> connections{0};
    ScriptedTlsServer server({{gateway.pki().leaf.certificate_pem}, gateway.pki().leaf.key_pem}, [&](TlsPeer& peer) {
      // Holds the number of the last connection accepted, so a retry would show as 2.
      connections = peer.connection();
      if (!peer.read_request()) return;
      // A later connection would be answered in full, so a retry would succeed and must not
      // happen.
      if (peer.connection() > 1) {
        peer.send(ScriptedTlsServer::json_answer("{}"));
        return;
      }
      peer.send(ScriptedTlsServer::json_answer("{}"));
      // The client's second request arrives on the kept connection; the partial answer follows and
      // the handler returns.
      if (!peer.read_request()) return;
      // Then the connection ends.
      peer.send(c.sent);
    });
    auto transport = Transport::from_configuration(trusted(server.origin()), gateway.ca_file(), roomy_timeouts());
    ASSERT_TRUE(transport);
    // A fresh anonymous GET of /v1/chats for each call.
    const auto chats = [&] {
      return PreparedOperation{*url::Url::parse(server.origin() + "/v1/chats"),
                               std::nullopt,
                               "application/json",
                               verb::get,
                               false,
                               operation::AuthMode::Anonymous,
                               Operation::conversations_list};
    };
    ASSERT_EQ(code_of(perform(**transport, chats())), "ok") << c.name;
    // Even an interim 100 Continue counts as answer bytes, so the call fails rather than starting
    // over.
    EXPECT_EQ(code_of(perform(**transport, chats())), "gateway_unavailable") << c.name;
    // No second connection was made.
    EXPECT_EQ(connections.load(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tamzo::gateway::testing
