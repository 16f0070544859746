#include "auth_routes.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>
#include <variant>

#include "codec/base64.hpp"
#include "gateway/response.hpp"
#include "json/bounded.hpp"

namespace tamzo::testing {
namespace {

constexpr std::string_view token_header = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
constexpr std::string_view token_signature = "ZG91YmxlLXNpZ25hdHVyZQ";
constexpr std::size_t min_password = 8;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

template <class Rep, class Period>
std::int64_t seconds(std::chrono::duration<Rep, Period> duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// RFC 3339 in UTC, as the gateway writes its timestamps.
std::string timestamp(std::int64_t at) {
  const std::time_t time = static_cast<std::time_t>(at);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Reply error(unsigned status, std::string_view code) {
  return Reply::json(status, json::write(json::Json{{"error", std::string(code)}}));
}

Reply unauthorized() { return error(401, "unauthorized"); }
Reply invalid_refresh() { return error(401, "invalid_refresh_token"); }
Reply invalid_body() { return error(400, "invalid_request"); }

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

// Addresses are compared without regard to ASCII case.
std::string mailbox(std::string_view email) {
  std::string key(email);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return key;
}

bool plausible_email(const std::string& email) {
  const auto at = email.find('@');
  return email.size() >= 3 && email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find_first_of(" \t\r\n") == std::string::npos;
}

// An account id from an e-mail address: identifier characters only.
std::string account_from_email(std::string_view email) {
  std::string id = "acct_";
  for (char c : email) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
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

  // A registration waiting for its code, by mailbox.
  struct Pending {
    std::string email;
    std::string password;
    std::string display_name;
    std::string flow;
    std::string code;
    std::int64_t resend_at = 0;
    std::int64_t expires = 0;
    int attempts_left = confirmation_attempts;
  };

  struct Reset {
    std::string account_id;
    std::string email;
    std::int64_t expires = 0;
  };

  // An answer, the mail it sends and the account it adds to the registry,
  // both announced once the lock is released.
  struct Outcome {
    Reply reply;
    std::optional<Mail> mail;
    std::optional<Account> joined;
  };

  mutable std::mutex mutex;
  std::vector<Account> accounts;
  std::map<Call, std::deque<Reply>> scripts;
  std::map<Call, std::deque<std::shared_ptr<Gate>>> holds;
  std::optional<PairShape> next_shape;
  std::int64_t access_lifetime = 3600;
  std::int64_t refresh_lifetime = 30 * 86400;
  std::int64_t resend_interval = 30;
  std::uint64_t sessions = 0;
  std::uint64_t nonce = 0;
  std::uint64_t flows = 0;
  std::mt19937_64 random{std::random_device{}()};
  std::map<std::string, MintedClaims> refresh_live;  // by refresh token
  std::map<std::string, Live> access_live;           // by access token
  std::map<std::string, Pending> pending;            // by mailbox
  std::map<std::string, Reset> resets;               // by token
  std::vector<std::string> refresh_log, logout_log, revoked;
  std::function<void(const Mail&)> mail_receiver;
  std::vector<std::function<void(const Account&)>> account_receivers;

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
  std::pair<MintedPair, PairShape> mint(const std::string& sub, const std::string& sid,
                                        std::optional<PairShape> shape) {
    if (!shape) shape = std::exchange(next_shape, std::nullopt);
    PairShape s = shape.value_or(PairShape{});
    const std::int64_t t = now();
    MintedClaims access{s.sub.value_or(sub),
                        s.sid.value_or(sid),
                        s.iss.value_or(std::string(issuer)),
                        s.access_use.value_or("access"),
                        t + s.access_lifetime.value_or(access_lifetime),
                        ++nonce};
    MintedClaims refresh{s.refresh_sub.value_or(access.sub),
                         s.refresh_sid.value_or(access.sid),
                         access.iss,
                         s.refresh_use.value_or("refresh"),
                         t + s.refresh_lifetime.value_or(refresh_lifetime),
                         ++nonce};
    MintedPair pair{mint_token(access), mint_token(refresh)};
    access_live[pair.access_token] = Live{access.sub, access.sid, access.exp};
    refresh_live[pair.refresh_token] = refresh;
    return {std::move(pair), std::move(s)};
  }

  Reply pair_reply(const std::string& sub, const std::string& sid) {
    auto [pair, shape] = mint(sub, sid, std::nullopt);
    json::Json body = {{"access_token", pair.access_token},
                       {"refresh_token", pair.refresh_token},
                       {"token_type", "Bearer"},
                       {"account_id", sub}};
    if (shape.padding) body["padding"] = *shape.padding;
    std::string text = json::write(body);
    if (shape.shadowed_access_token) {
      text = R"({"access_token":)" + json::write(json::Json(*shape.shadowed_access_token)) + "," + text.substr(1);
    }
    return Reply::json(200, std::move(text));
  }

  // Mutex held: forgets every token of session `sid`.
  void end_session(const std::string& sid) {
    std::erase_if(access_live, [&](const auto& entry) { return entry.second.sid == sid; });
    std::erase_if(refresh_live, [&](const auto& entry) { return entry.second.sid == sid; });
  }

  // Mutex held: forgets every token of every session of an account.
  void end_sessions_of(const std::string& account_id) {
    std::set<std::string> sids;
    for (const auto& [token, claims] : refresh_live)
      if (claims.sub == account_id) sids.insert(claims.sid);
    for (const auto& sid : sids) end_session(sid);
  }

  std::string new_session() { return "sess-" + std::to_string(++sessions); }

  // Mutex held.
  std::string digits(int count) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (int i = 0; i < count; ++i) code += static_cast<char>('0' + digit(random));
    return code;
  }

  // Mutex held. 32 characters of the URL-safe alphabet.
  std::string reset_token() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string token;
    for (int i = 0; i < 32; ++i) token += alphabet[pick(random)];
    return token;
  }

  // Mutex held.
  Account* find_account(std::string_view identifier) {
    for (auto& account : accounts)
      if (account.identifier == identifier || (!account.email.empty() && mailbox(account.email) == mailbox(identifier)))
        return &account;
    return nullptr;
  }

  Outcome login(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::login)) return {*reply, {}};
    auto body = object_body(request);
    if (!body) return {invalid_body(), {}};
    auto identifier = string_member(*body, "identifier");
    auto password = string_member(*body, "password");
    const Account* account = identifier ? find_account(*identifier) : nullptr;
    if (account != nullptr && password == account->password)
      return {held(Call::login, pair_reply(account->account_id, new_session())), {}};
    return {Reply::json(401, R"({"error":"invalid_credentials","message":"wrong identifier or password"})"), {}};
  }

  json::Json pending_answer(const Pending& registration, std::string_view status) const {
    return {{"status", std::string(status)},
            {"registration_flow", registration.flow},
            {"resend_available_at", timestamp(registration.resend_at)}};
  }

  Outcome registration(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::registration)) return {*reply, {}};
    auto body = object_body(request);
    if (!body) return {invalid_body(), {}};
    auto email = string_member(*body, "email");
    auto password = string_member(*body, "password");
    auto display_name = string_member(*body, "display_name");
    if (!email || !plausible_email(*email) || !password || password->size() < min_password || !display_name ||
        display_name->empty() || display_name->size() > 256)
      return {invalid_body(), {}};
    auto accepted = body->find("registration_disclaimer_accepted");
    if (accepted == body->end() || *accepted != true ||
        string_member(*body, "registration_disclaimer_version") != gateway::registration_disclaimer_version)
      return {error(422, "registration_disclaimer_required"), {}};
    if (find_account(*email) != nullptr) return {error(409, "account_exists"), {}};

    const std::int64_t t = now();
    Pending& registration = pending[mailbox(*email)];
    registration = Pending{*email,
                           *password,
                           *display_name,
                           "flow-" + std::to_string(++flows) + "-" + digits(8),
                           digits(6),
                           t + resend_interval,
                           t + seconds(confirmation_lifetime)};
    Mail mail{Mail::Kind::confirmation_code, registration.email, registration.code};
    return {
        held(Call::registration, Reply::json(201, json::write(pending_answer(registration, "pending_confirmation")))),
        std::move(mail)};
  }

  // Mutex held: the pending registration a resend or confirmation names, or
  // the refusal to answer.
  std::variant<Pending*, Reply> named_registration(const json::Json& body) {
    auto email = string_member(body, "email");
    if (!email) return invalid_body();
    auto found = pending.find(mailbox(*email));
    if (found == pending.end() || found->second.expires <= now()) {
      if (found != pending.end()) pending.erase(found);
      return error(410, "registration_expired");
    }
    auto flow = body.find("registration_flow");
    if (flow != body.end() && *flow != found->second.flow) return error(410, "registration_expired");
    return &found->second;
  }

  Outcome resend(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::registration_resend)) return {*reply, {}};
    auto body = object_body(request);
    if (!body) return {invalid_body(), {}};
    auto named = named_registration(*body);
    if (auto* refusal = std::get_if<Reply>(&named)) return {*refusal, {}};
    Pending& registration = *std::get<Pending*>(named);
    const std::int64_t t = now();
    if (t < registration.resend_at) {
      Reply reply = error(429, "too_many_requests");
      reply.headers.emplace_back("retry-after", std::to_string(registration.resend_at - t));
      return {reply, {}};
    }
    registration.code = digits(6);
    registration.resend_at = t + resend_interval;
    registration.attempts_left = confirmation_attempts;
    Mail mail{Mail::Kind::confirmation_code, registration.email, registration.code};
    return {held(Call::registration_resend, Reply::json(200, json::write(pending_answer(registration, "sent")))),
            std::move(mail)};
  }

  Outcome confirm(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::registration_confirm)) return {*reply, {}};
    auto body = object_body(request);
    if (!body) return {invalid_body(), {}};
    auto code = string_member(*body, "code");
    if (!code) return {invalid_body(), {}};
    auto named = named_registration(*body);
    if (auto* refusal = std::get_if<Reply>(&named)) return {*refusal, {}};
    Pending& registration = *std::get<Pending*>(named);
    if (*code != registration.code) {
      if (--registration.attempts_left <= 0) pending.erase(mailbox(registration.email));
      return {error(400, "invalid_confirmation_code"), {}};
    }
    Account account{registration.email, registration.password, account_from_email(registration.email),
                    registration.email, registration.display_name};
    pending.erase(mailbox(registration.email));
    accounts.push_back(account);
    return {held(Call::registration_confirm, pair_reply(account.account_id, new_session())), {}, account};
  }

  Outcome recovery_start(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::recovery_start)) return {*reply, {}};
    auto body = object_body(request);
    auto email = body ? string_member(*body, "email") : std::nullopt;
    if (!email) return {invalid_body(), {}};
    std::optional<Mail> mail;
    // The answer is the same whether or not the address has an account.
    if (Account* account = find_account(*email); account != nullptr && !account->email.empty()) {
      std::erase_if(resets, [&](const auto& entry) { return entry.second.account_id == account->account_id; });
      std::string token = reset_token();
      resets[token] = Reset{account->account_id, account->email, now() + seconds(reset_lifetime)};
      mail = Mail{Mail::Kind::password_reset, account->email, token};
    }
    return {held(Call::recovery_start, Reply::json(202, R"({"status":"accepted"})")), std::move(mail)};
  }

  Outcome recovery_complete(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (auto reply = scripted(Call::recovery_complete)) return {*reply, {}};
    auto body = object_body(request);
    if (!body) return {invalid_body(), {}};
    auto token = string_member(*body, "token");
    auto password = string_member(*body, "password");
    if (!token || !password || password->size() < min_password) return {invalid_body(), {}};
    auto found = resets.find(*token);
    if (found == resets.end()) return {error(400, "reset_invalid"), {}};
    const Reset reset = found->second;
    resets.erase(found);
    if (reset.expires <= now()) return {error(410, "reset_expired"), {}};
    for (auto& account : accounts)
      if (account.account_id == reset.account_id) account.password = *password;
    // A changed password ends every session of the account.
    end_sessions_of(reset.account_id);
    return {held(Call::recovery_complete, Reply::json(200, R"({"status":"password_changed"})")), {}};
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

  // Mutex held: the subject of the live access token of `request`.
  std::optional<std::string> subject(const RecordedRequest& request) const {
    auto header = request.header("authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (!header || header->rfind(prefix, 0) != 0) return std::nullopt;
    const std::string token = header->substr(prefix.size());
    auto found = access_live.find(token);
    if (found == access_live.end() || found->second.exp <= now()) return std::nullopt;
    return found->second.sub;
  }

  // The account whose live access token authorises `request`: the one way
  // every bearer route finds its caller.
  std::optional<std::string> account_of(const RecordedRequest& request) const {
    std::lock_guard lock(mutex);
    return subject(request);
  }

  bool authorised(const RecordedRequest& request) const { return account_of(request).has_value(); }

  Reply profile(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto account_id = subject(request);
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const Account& account) { return account.account_id == account_id; });
    if (found == accounts.end()) return error(404, "account_not_found");
    json::Json body = {{"user_id", found->account_id}, {"account_id", found->account_id}};
    if (!found->display_name.empty()) body["display_name"] = found->display_name;
    if (!found->email.empty()) body["email"] = found->email;
    return Reply::json(200, json::write(body));
  }

  // Announces an outcome's new account and sends its mail, outside the
  // lock, and answers its reply.
  Reply deliver(Outcome outcome) {
    std::function<void(const Mail&)> receiver;
    std::vector<std::function<void(const Account&)>> joiners;
    {
      std::lock_guard lock(mutex);
      receiver = mail_receiver;
      joiners = account_receivers;
    }
    if (outcome.joined)
      for (const auto& joiner : joiners) joiner(*outcome.joined);
    if (outcome.mail && receiver) receiver(*outcome.mail);
    return std::move(outcome.reply);
  }
};

AuthRoutes::AuthRoutes(GatewayDouble& gateway, std::vector<Account> accounts)
    : gateway_(gateway), state_(std::make_shared<State>()) {
  // An identifier that is an e-mail address is where the account's mail goes.
  for (auto& account : accounts)
    if (account.email.empty() && plausible_email(account.identifier)) account.email = account.identifier;
  state_->accounts = std::move(accounts);
  auto state = state_;
  auto serve = [&](const char* path, State::Outcome (State::*call)(const RecordedRequest&)) {
    gateway_.route("POST", path,
                   [state, call](const RecordedRequest& r) { return state->deliver(((*state).*call)(r)); });
  };
  serve("/v1/auth/login", &State::login);
  serve("/v1/auth/register", &State::registration);
  serve("/v1/auth/register/resend", &State::resend);
  serve("/v1/auth/register/confirm", &State::confirm);
  serve("/v1/auth/password-recovery/request", &State::recovery_start);
  serve("/v1/auth/password-recovery/confirm", &State::recovery_complete);
  gateway_.route("POST", "/v1/auth/refresh", [state](const RecordedRequest& r) { return state->refresh(r); });
  gateway_.route("POST", "/v1/auth/logout", [state](const RecordedRequest& r) { return state->logout(r); });
  bearer_route("GET", "/v1/profile", [state](const RecordedRequest& r) { return state->profile(r); });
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

void AuthRoutes::account_route(std::string method, std::string path, AccountHandler handler) {
  auto state = state_;
  gateway_.route(std::move(method), std::move(path),
                 [state, handler = std::move(handler)](const RecordedRequest& request) {
                   auto account = state->account_of(request);
                   if (!account) return unauthorized();
                   return handler(request, *account);
                 });
}

std::optional<std::string> AuthRoutes::account_of(const RecordedRequest& request) const {
  return state_->account_of(request);
}

void AuthRoutes::websocket(std::string path) {
  auto state = state_;
  gateway_.websocket(std::move(path), [state](const RecordedRequest& request) -> std::variant<std::string, Reply> {
    if (auto account = state->account_of(request)) return *account;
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

void AuthRoutes::set_resend_interval(std::chrono::seconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->resend_interval = interval.count();
}

void AuthRoutes::on_mail(std::function<void(const Mail&)> receiver) {
  std::lock_guard lock(state_->mutex);
  state_->mail_receiver = std::move(receiver);
}

MintedPair AuthRoutes::issue(std::string_view account_id, PairShape shape) {
  std::lock_guard lock(state_->mutex);
  return state_->mint(std::string(account_id), state_->new_session(), std::move(shape)).first;
}

void AuthRoutes::revoke_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->access_live.clear();
}

void AuthRoutes::end_all_sessions() {
  std::lock_guard lock(state_->mutex);
  state_->access_live.clear();
  state_->refresh_live.clear();
}

void AuthRoutes::on_account(std::function<void(const Account&)> receiver) {
  std::lock_guard lock(state_->mutex);
  state_->account_receivers.push_back(std::move(receiver));
}

std::vector<AuthRoutes::Account> AuthRoutes::accounts() const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts;
}

std::optional<AuthRoutes::Account> AuthRoutes::account(std::string_view account_id) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& account : state_->accounts)
    if (account.account_id == account_id) return account;
  return std::nullopt;
}

std::optional<std::string> AuthRoutes::confirmation_code(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->pending.find(mailbox(email));
  if (found == state_->pending.end() || found->second.expires <= now()) return std::nullopt;
  return found->second.code;
}

std::optional<std::string> AuthRoutes::recovery_token(std::string_view email) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [token, reset] : state_->resets)
    if (mailbox(reset.email) == mailbox(email) && reset.expires > now()) return token;
  return std::nullopt;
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
