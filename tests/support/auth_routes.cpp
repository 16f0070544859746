#include "auth_routes.hpp"

#include <ctime>
#include <utility>

#include "codec/base64.hpp"
#include "json/bounded.hpp"

namespace tamzo::testing {
namespace {

constexpr std::string_view token_header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
constexpr std::string_view token_signature = "ZG91YmxlLXNpZ25hdHVyZQ";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

Reply unauthorized() { return Reply::json(401, R"({"error":"unauthorized"})"); }
Reply invalid_refresh() { return Reply::json(401, R"({"error":"invalid_refresh_token"})"); }
Reply invalid_body() { return Reply::json(400, R"({"error":"invalid_request"})"); }

std::optional<json::Json> object_body(const RecordedRequest& request) {
  auto body = json::parse(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> string_member(const json::Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// An account id from an e-mail address: identifier characters only.
std::string account_from_email(std::string_view email) {
  std::string id = "acct_";
  for (char c : email) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    id += plain ? c : '_';
  }
  return id.substr(0, 128);
}

}  // namespace

std::string mint_token(const MintedClaims& claims) {
  json::OrderedJson payload = json::OrderedJson::object();
  payload["sub"] = claims.sub;
  payload["sid"] = claims.sid;
  payload["iss"] = claims.iss;
  payload["token_use"] = claims.token_use;
  payload["exp"] = claims.exp;
  if (claims.nonce != 0) payload["jti"] = claims.nonce;
  return std::string(token_header) + "." + codec::base64url_encode(json::write(payload)) + "." +
         std::string(token_signature);
}

struct AuthRoutes::State {
  struct Live {
    std::string sub;
    std::string sid;
    std::int64_t exp = 0;
  };

  mutable std::mutex mutex;
  std::vector<Account> accounts;
  std::map<Call, std::deque<Reply>> scripts;
  std::map<Call, std::deque<std::shared_ptr<Gate>>> holds;
  std::optional<PairShape> next_shape;
  std::int64_t access_lifetime = 3600;
  std::int64_t refresh_lifetime = 30 * 86400;
  std::uint64_t sessions = 0;
  std::uint64_t nonce = 0;
  std::map<std::string, MintedClaims> refresh_live;  // by refresh token
  std::map<std::string, Live> access_live;           // by access token
  std::vector<std::string> refresh_log, logout_log, revoked;

  // Mutex held.
  std::optional<Reply> scripted(Call call) {
    auto& queue = scripts[call];
    if (queue.empty()) return std::nullopt;
    Reply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }

  // Mutex held.
  Reply held(Call call, Reply reply) {
    auto& queue = holds[call];
    if (!queue.empty()) {
      reply.gate = std::move(queue.front());
      queue.pop_front();
    }
    return reply;
  }

  // Mutex held. A pair for (sub, sid), as shaped by `shape` or by the shape
  // set for the next pair.
  std::pair<MintedPair, std::optional<std::string>> mint(const std::string& sub, const std::string& sid,
                                                         std::optional<PairShape> shape) {
    if (!shape) shape = std::exchange(next_shape, std::nullopt);
    PairShape s = shape.value_or(PairShape{});
    const std::int64_t t = now();
    MintedClaims access{s.sub.value_or(sub), s.sid.value_or(sid), s.iss.value_or(std::string(issuer)),
                        s.access_use.value_or("access"), t + s.access_lifetime.value_or(access_lifetime),
                        ++nonce};
    MintedClaims refresh{s.refresh_sub.value_or(access.sub), s.refresh_sid.value_or(access.sid), access.iss,
                         s.refresh_use.value_or("refresh"),
                         t + s.refresh_lifetime.value_or(refresh_lifetime), ++nonce};
    MintedPair pair{mint_token(access), mint_token(refresh)};
    access_live[pair.access_token] = Live{access.sub, access.sid, access.exp};
    refresh_live[pair.refresh_token] = refresh;
    return {std::move(pair), s.padding};
  }

  Reply pair_reply(const std::string& sub, const std::string& sid) {
    auto [pair, padding] = mint(sub, sid, std::nullopt);
    json::Json body = {{"access_token", pair.access_token},
                       {"refresh_token", pair.refresh_token},
                       {"token_type", "Bearer"},
                       {"account_id", sub}};
    if (padding) body["padding"] = *padding;
    return Reply::json(200, json::write(body));
  }

  // Mutex held: forgets every token of session `sid`.
  void end_session(const std::string& sid) {
    std::erase_if(access_live, [&](const auto& entry) { return entry.second.sid == sid; });
    std::erase_if(refresh_live, [&](const auto& entry) { return entry.second.sid == sid; });
  }

  std::string new_session() { return "sess-" + std::to_string(++sessions); }

  Reply login(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::login)) return *reply;
    auto body = object_body(request);
    if (!body) return invalid_body();
    auto identifier = string_member(*body, "identifier");
    auto password = string_member(*body, "password");
    for (const auto& account : accounts) {
      if (identifier == account.identifier && password == account.password)
        return held(Call::login, pair_reply(account.account_id, new_session()));
    }
    return Reply::json(401, R"({"error":"invalid_credentials","message":"wrong identifier or password"})");
  }

  Reply confirm(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::registration_confirm)) return *reply;
    auto body = object_body(request);
    if (!body) return invalid_body();
    auto email = string_member(*body, "email");
    auto code = string_member(*body, "code");
    if (!email || !string_member(*body, "registration_flow")) return invalid_body();
    if (code != confirmation_code) return Reply::json(400, R"({"error":"invalid_confirmation_code"})");
    return held(Call::registration_confirm, pair_reply(account_from_email(*email), new_session()));
  }

  Reply refresh(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto body = object_body(request);
    auto token = body ? string_member(*body, "refresh_token") : std::nullopt;
    refresh_log.push_back(token.value_or(""));
    if (auto reply = scripted(Call::refresh)) return *reply;
    if (!token) return invalid_body();
    auto found = refresh_live.find(*token);
    if (found == refresh_live.end() || found->second.exp <= now()) return invalid_refresh();
    const MintedClaims claims = found->second;
    // Rotation: the whole earlier pair is spent.
    end_session(claims.sid);
    return held(Call::refresh, pair_reply(claims.sub, claims.sid));
  }

  Reply logout(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto body = object_body(request);
    auto token = body ? string_member(*body, "refresh_token") : std::nullopt;
    logout_log.push_back(token.value_or(""));
    if (auto reply = scripted(Call::logout)) return *reply;
    if (!token) return invalid_body();
    auto found = refresh_live.find(*token);
    if (found == refresh_live.end()) return invalid_refresh();
    revoked.push_back(*token);
    const std::string sid = found->second.sid;  // the entry goes with the session
    end_session(sid);
    return held(Call::logout, Reply{.status = 204});
  }

  // The account of a live access token in the request's bearer header.
  std::optional<std::string> bearer_account(const RecordedRequest& request) {
    auto header = request.header("authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (!header || header->rfind(prefix, 0) != 0) return std::nullopt;
    std::lock_guard lock(mutex);
    auto found = access_live.find(header->substr(prefix.size()));
    if (found == access_live.end() || found->second.exp <= now()) return std::nullopt;
    return found->second.sub;
  }

  bool authorised(const RecordedRequest& request) { return bearer_account(request).has_value(); }
};

AuthRoutes::AuthRoutes(GatewayDouble& gateway, std::vector<Account> accounts)
    : gateway_(gateway), state_(std::make_shared<State>()) {
  state_->accounts = std::move(accounts);
  auto state = state_;
  gateway_.route("POST", "/v1/auth/login", [state](const RecordedRequest& r) { return state->login(r); });
  gateway_.route("POST", "/v1/auth/register/confirm",
                 [state](const RecordedRequest& r) { return state->confirm(r); });
  gateway_.route("POST", "/v1/auth/refresh", [state](const RecordedRequest& r) { return state->refresh(r); });
  gateway_.route("POST", "/v1/auth/logout", [state](const RecordedRequest& r) { return state->logout(r); });
}

AuthRoutes::~AuthRoutes() = default;

void AuthRoutes::bearer_route(std::string method, std::string path, Handler handler) {
  auto state = state_;
  gateway_.route(std::move(method), std::move(path),
                 [state, handler = std::move(handler)](const RecordedRequest& request) {
                   if (!state->authorised(request)) return unauthorized();
                   return handler(request);
                 });
}

void AuthRoutes::bearer_route(std::string method, std::string path, Reply reply) {
  bearer_route(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void AuthRoutes::websocket(std::string path) {
  auto state = state_;
  gateway_.websocket(std::move(path), [state](const RecordedRequest& request) -> std::variant<std::string, Reply> {
    if (auto account = state->bearer_account(request)) return *account;
    return unauthorized();
  });
}

void AuthRoutes::script(Call call, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[call].push_back(std::move(reply));
}

void AuthRoutes::hold_next(Call call, std::shared_ptr<Gate> gate) {
  std::lock_guard lock(state_->mutex);
  state_->holds[call].push_back(std::move(gate));
}

void AuthRoutes::shape_next_pair(PairShape shape) {
  std::lock_guard lock(state_->mutex);
  state_->next_shape = std::move(shape);
}

void AuthRoutes::set_lifetimes(std::int64_t access_seconds, std::int64_t refresh_seconds) {
  std::lock_guard lock(state_->mutex);
  state_->access_lifetime = access_seconds;
  state_->refresh_lifetime = refresh_seconds;
}

MintedPair AuthRoutes::issue(std::string_view account_id, PairShape shape) {
  std::lock_guard lock(state_->mutex);
  return state_->mint(std::string(account_id), state_->new_session(), std::move(shape)).first;
}

void AuthRoutes::revoke_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->access_live.clear();
}

std::vector<std::string> AuthRoutes::refresh_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_log;
}

std::vector<std::string> AuthRoutes::logout_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->logout_log;
}

std::vector<std::string> AuthRoutes::revoked() const {
  std::lock_guard lock(state_->mutex);
  return state_->revoked;
}

}  // namespace tamzo::testing
