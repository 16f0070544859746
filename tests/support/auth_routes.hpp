#pragma once

// The gateway's account and token routes on top of the gateway double: an
// account registry with passwords; registration with an e-mailed
// confirmation code and its resend timing; password recovery with e-mailed
// reset tokens; token pairs in the gateway's token shape
// (header.claims.signature, claims sub/sid/iss/token_use/exp as unpadded
// Base64url JSON), rotated on "/v1/auth/refresh" and revoked on
// "/v1/auth/logout"; bearer checks on the routes it protects, and the
// account's own profile. "Mail" goes to a receiver the owner sets, and the
// last code and token stay readable for tests. Tests can script the next
// answers of each call and the shape of the next token pair.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_double.hpp"

namespace tamzo::testing {

struct MintedClaims {
  std::string sub;
  std::string sid;
  std::string iss;
  std::string token_use;
  std::int64_t exp = 0;  // Unix seconds; may lie in the past
  // Written as "jti" when not 0, so that two pairs minted in the same second
  // differ.
  std::uint64_t nonce = 0;
};

// A token of the gateway's shape carrying `claims`; the signature is a dummy.
std::string mint_token(const MintedClaims& claims);

struct MintedPair {
  std::string access_token;
  std::string refresh_token;
};

// Departures from a normal token pair, for the next pair handed out.
struct PairShape {
  // Claims of both tokens (another identity, say).
  std::optional<std::string> sub, sid, iss;
  // Claims of the refresh token only (a pair that disagrees with itself).
  std::optional<std::string> refresh_sub, refresh_sid;
  std::optional<std::string> access_use, refresh_use;
  // Seconds from now; negative for an expired token.
  std::optional<std::int64_t> access_lifetime, refresh_lifetime;
  // Extra members of the answer body, e.g. a huge padding string.
  std::optional<std::string> padding;
  // The answer body names "access_token" twice: first this text, then the
  // real token (a reader that keeps the last value takes the real pair).
  std::optional<std::string> shadowed_access_token;
};

// A message the gateway would e-mail: the registration's confirmation code,
// or a password-reset token (with the link that carries it).
struct Mail {
  enum class Kind { confirmation_code, password_reset };
  Kind kind;
  std::string to;      // the e-mail address
  std::string secret;  // the code or the token
};

class AuthRoutes {
 public:
  enum class Call {
    login,
    registration,
    registration_resend,
    registration_confirm,
    recovery_start,
    recovery_complete,
    refresh,
    logout,
  };

  // The account registry: who can sign in, and with what. Registrations
  // confirmed through the routes are added to it.
  struct Account {
    std::string identifier;
    std::string password;
    std::string account_id;  // the token subject
    std::string email = {};
    std::string display_name = {};
  };

  static constexpr std::string_view issuer = "https://auth.tamzo.test";
  // How long a registration waits for its code, and a reset token for use.
  static constexpr std::chrono::minutes confirmation_lifetime{30};
  static constexpr std::chrono::minutes reset_lifetime{30};
  // Wrong codes a pending registration survives.
  static constexpr int confirmation_attempts = 5;

  // Installs POST "/v1/auth/login", "/v1/auth/register", "/v1/auth/register/resend",
  // "/v1/auth/register/confirm", "/v1/auth/password-recovery/request",
  // "/v1/auth/password-recovery/confirm", "/v1/auth/refresh" and
  // "/v1/auth/logout", and the bearer route GET "/v1/profile", on `gateway`.
  AuthRoutes(GatewayDouble& gateway, std::vector<Account> accounts);
  ~AuthRoutes();
  AuthRoutes(const AuthRoutes&) = delete;
  AuthRoutes& operator=(const AuthRoutes&) = delete;

  // A route answered by `handler` only for a live access token; otherwise
  // 401 {"error": "unauthorized"}.
  void bearer_route(std::string method, std::string path, Handler handler);
  void bearer_route(std::string method, std::string path, Reply reply);
  // The WebSocket at `path`, opened only with "authorization: Bearer" and a
  // live access token; the socket belongs to the token's account. Otherwise
  // the upgrade is answered 401 {"error": "unauthorized"}.
  void websocket(std::string path);

  // The same, with the token's subject handed to the handler.
  using AccountHandler = std::function<Reply(const RecordedRequest&, const std::string& account_id)>;
  void account_route(std::string method, std::string path, AccountHandler handler);

  // The next call of `call` answers `reply` instead of its normal answer
  // (queued in order; the call is still logged).
  void script(Call call, Reply reply);
  // The next call of `call` gives its normal answer, but only once `gate`
  // is released.
  void hold_next(Call call, std::shared_ptr<Gate> gate);
  // The next pair handed out (by any call) has this shape.
  void shape_next_pair(PairShape shape);
  // Lifetimes of normal pairs, in seconds.
  void set_lifetimes(std::int64_t access_seconds, std::int64_t refresh_seconds);
  // Time between two confirmation codes for one registration (30 s at first).
  void set_resend_interval(std::chrono::seconds interval);
  // Receives every mail, on the thread that serves the request, after the
  // answer is decided and without any lock of the routes held.
  void on_mail(std::function<void(const Mail&)> receiver);

  // A live pair for `account_id`, as a sign-in would hand out.
  MintedPair issue(std::string_view account_id, PairShape shape = {});
  // Every access token handed out so far stops being accepted.
  void revoke_access_tokens();
  // Every session ends, as if signed out elsewhere: no access or refresh
  // token handed out so far is accepted any more.
  void end_all_sessions();

  // The registry: every account, the entry of one, and the account whose
  // live access token authorises `request`.
  std::vector<Account> accounts() const;
  std::optional<Account> account(std::string_view account_id) const;
  std::optional<std::string> account_of(const RecordedRequest& request) const;
  // Called with every account a confirmed registration adds, on the thread
  // that serves the request, without any lock of the routes held.
  void on_account(std::function<void(const Account&)> receiver);
  // The code last mailed for the pending registration of `email`, and the
  // reset token last mailed to `email`, while they can still be used.
  std::optional<std::string> confirmation_code(std::string_view email) const;
  std::optional<std::string> recovery_token(std::string_view email) const;

  // Refresh tokens posted to the token routes, in arrival order.
  std::vector<std::string> refresh_calls() const;
  std::vector<std::string> logout_calls() const;
  // Refresh tokens accepted by a logout.
  std::vector<std::string> revoked() const;

  struct State;

 private:
  GatewayDouble& gateway_;
  std::shared_ptr<State> state_;
};

}  // namespace tamzo::testing
