/*
 * Builds a harness that seeds four accounts in an auth layer and a messenger state, installs the
 * messenger routes on a gateway double, and calls them over HTTPS through the product's request
 * preparation and transport. The constructor wires every state event into a shared EventLog,
 * issues one bearer token per account and builds the transport. The helpers ok, outcome, direct,
 * group and send all end in call, while raw skips preparation, and both block on the runtime until
 * the transport answers. The destructor stops the runtime before it drops the transport.
 */
#include "messenger_fixture.hpp"

#include <stdexcept>

#include "gateway/operation/prepare.hpp"
#include "gateway/operation/request.hpp"
#include "trusted_origin.hpp"

namespace tamzo::testing::messenger_tests {

void EventLog::record(std::string_view account, const std::string& text) {
  // Parsing happens outside the lock. A text that does not parse is still recorded, as a JSON
  // string prefixed "unparsable: ", so a test sees it instead of losing it.
  auto event = json::parse(text);
  {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(account), event.value_or(Json("unparsable: " + text)));
  }
  // Waiters are woken only after the lock is released, and each wait_until caller then rechecks
  // its predicate against the new list.
  changed_.notify_all();
}

std::vector<std::pair<std::string, Json>> EventLog::all() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can iterate while sinks keep recording.
  return events_;
}

std::vector<Json> EventLog::of(const std::string& account) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  // Keeps arrival order and matches the account name exactly.
  for (const auto& [to, event] : events_)
    if (to == account) out.push_back(event);
  return out;
}

void EventLog::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool EventLog::wait_until(const std::function<bool(const std::vector<std::pair<std::string, Json>>&)>& done,
                          std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so an already satisfied `done` returns true at once;
  // false means `bound` ran out. `done` runs with mutex_ held, so it must not call back into this
  // EventLog.
  return changed_.wait_for(lock, bound, [&] { return done(events_); });
}

// Each auth entry pairs an e-mail with an account id that matches a user id added to the messenger
// state below.
MessengerTest::MessengerTest()
    : auth_(gateway_, {{"alice@example.org", "a", "alice"},
                       {"bob@example.org", "b", "bob"},
                       {"carol@example.org", "c", "carol"},
                       {"dave@example.org", "d", "dave"}}) {
  // Every clock read returns the current value of now_ and then adds step_. The first read gives
  // start_ms and leaves now_ at start_ms + 1. The lambda holds its own shared pointers, so tests
  // can change *step_ or *now_ later and the state follows.
  state_ = std::make_shared<MessengerState>([now = now_, step = step_] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now->fetch_add(*step)));
  });
  state_->add_account({.user_id = "alice",
                       .display_name = "Alice Liddell",
                       .nickname = "ally",
                       .email = "alice@example.org",
                       .phone = "+7 (900) 111-22-33"});
  state_->add_account(
      {.user_id = "bob", .display_name = "Борис Петров", .nickname = "bobby", .email = "bob@example.org"});
  state_->add_account({.user_id = "carol", .display_name = "Carol Ann"});
  state_->add_account({.user_id = "dave", .display_name = "Dave"});
  // Every event the state emits lands in events_ under the receiving account.
  state_->add_event_sink([log = events_](std::string_view account, std::string text) { log->record(account, text); });
  install_messenger_routes(auth_, state_);
  // Tokens are issued once here; a test can overwrite an entry in tokens_ to act with a different
  // or invalid token.
  for (const char* account : {"alice", "bob", "carol", "dave"}) tokens_[account] = auth_.issue(account).access_token;

  auto origin = origin::parse_origin(gateway_.origin());
  if (!origin) throw std::runtime_error("double origin");
  gateway::Timeouts timeouts;
  timeouts.slot = 5s;
  // The transport trusts the double's CA file, and its slot timeout is set to five seconds.
  auto transport = gateway::Transport::from_configuration(*origin, gateway_.ca_file(), timeouts);
  if (!transport) throw std::runtime_error("transport");
  transport_ = *transport;
}

MessengerTest::~MessengerTest() {
  runtime_.stop();
  // The idle connections of the transport live on the run time's io_context:
  // they go while it still exists.
  transport_.reset();
}

// Each stage (decode, prepare, perform) throws with its error code, which fails the test. A
// non-2xx answer is returned rather than thrown, and tokens_.at throws for an account that has no
// token.
gateway::GatewayResponse MessengerTest::call(const std::string& account, const Json& request) {
  auto decoded = gateway::GatewayRequest::from_json(request);
  if (!decoded) throw std::runtime_error("request refused: " + decoded.error());
  auto prepared = std::move(*decoded).prepare(transport_->origin());
  if (!prepared) throw std::runtime_error("preparation refused: " + std::string(prepared.error().code()));
  auto answer = runtime_.block_on(transport_->perform(*prepared, tokens_.at(account)));
  if (!answer) throw std::runtime_error("transport failed: " + std::string(answer.error().code()));
  return std::move(*answer);
}

Json MessengerTest::ok(const std::string& account, const Json& request) {
  auto answer = call(account, request);
  // On a refusal the request, status and body are logged as a non-fatal failure, and null is
  // returned so the test goes on.
  if (!answer.success()) {
    ADD_FAILURE() << json::write(request) << " -> " << answer.status << " " << json::write(answer.body);
    return nullptr;
  }
  // A media answer as the page receives it, its bytes in Base64.
  if (answer.bytes) return json::parse<Json>(answer.to_json_text()).value_or(Json())["body"];
  return answer.body;
}

std::string MessengerTest::outcome_of(const gateway::GatewayResponse& response) {
  if (response.success()) return std::to_string(response.status);
  // The code is the body's "error" field, or "?" without one. For example, status 404 with
  // {"error":"user_not_found"} gives "404 user_not_found".
  return std::to_string(response.status) + " " + response.body.value("error", std::string("?"));
}

std::string MessengerTest::outcome(const std::string& account, const Json& request) {
  return outcome_of(call(account, request));
}

gateway::GatewayResponse MessengerTest::raw(const std::string& account, const std::string& method,
                                            const std::string& target, std::optional<std::string> body,
                                            std::string content_type) {
  // The URL is the double's origin joined with `target`, which must start with the path.
  auto url = url::Url::parse(gateway_.origin() + target);
  if (!url) throw std::runtime_error("target refused: " + target);
  auto verb = boost::beast::http::string_to_verb(method);
  // A GET to a target containing /binary, /preview or /avatar is sent as media_fetch; everything
  // else, such as PATCH /v1/profile, is tagged profile_get.
  const bool binary = target.find("/binary") != std::string::npos || target.find("/preview") != std::string::npos ||
                      target.find("/avatar") != std::string::npos;
  gateway::PreparedOperation prepared{*url,
                                      std::move(body),
                                      std::move(content_type),
                                      verb,
                                      false,
                                      gateway::AuthMode::Bearer,
                                      binary && method == "GET" ? gateway::operation::Operation::media_fetch
                                                                : gateway::operation::Operation::profile_get};
  auto answer = runtime_.block_on(transport_->perform(prepared, tokens_.at(account)));
  if (!answer) throw std::runtime_error("transport failed: " + std::string(answer.error().code()));
  return std::move(*answer);
}

std::string MessengerTest::direct(const std::string& a, const std::string& b) {
  // Yields an empty id when the answer carries no chat_id.
  return ok(a, {{"operation", "direct_open"}, {"body", {{"peer_user_id", b}}}}).value("chat_id", "");
}

std::string MessengerTest::group(const std::string& owner, const std::string& id,
                                 const std::vector<std::string>& members) {
  // The returned id is the one passed in, not read from the answer; the group is named "Group-"
  // followed by that id.
  ok(owner, {{"operation", "group_create"},
             {"body", {{"chat_id", id}, {"name", "Group-" + id}, {"member_user_ids", members}}}});
  return id;
}

Json MessengerTest::send(const std::string& account, const std::string& chat_id, const std::string& body,
                         std::optional<std::string> key) {
  Json request_body = {{"body", body}};
  // The idempotency_key is added only when a key is given.
  if (key) request_body["idempotency_key"] = *key;
  return ok(account, {{"operation", "message_send"}, {"params", {{"chat_id", chat_id}}}, {"body", request_body}});
}

}  // namespace tamzo::testing::messenger_tests
