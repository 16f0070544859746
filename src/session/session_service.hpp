#pragma once

// The one owner of the signed-in session of a gateway profile. Every change of
// the session goes through `change_active` with the state mutex held; the
// session generation is also published on a watch so that long-running work
// can test its scope without waiting for that mutex.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "session/records.hpp"
#include "session/vault/keychain.hpp"
#include "session/vault/vault.hpp"

namespace tamzo::gateway {
class Transport;
namespace operation {
struct PreparedOperation;
}
}  // namespace tamzo::gateway

namespace tamzo::session {

using errors::session_changed;
using errors::session_expired;

// An access token is used only while more than this much of its life remains.
inline constexpr std::uint64_t lease_margin_seconds = 5;
// Revoking a replaced or signed-out session, slot wait included.
inline constexpr std::chrono::milliseconds revocation_limit = std::chrono::seconds{2};

// Realm, account and session generation at the moment it was taken. Work that
// holds one stops once it is no longer current; it survives token refreshes.
struct SessionScope {
  std::string realm;
  std::string account_id;
  std::uint64_t generation = 0;

  SessionScope clone() const { return *this; }
  friend bool operator==(const SessionScope&, const SessionScope&) = default;
};

// A copy of the access token with the generation and token revision it
// belongs to; stale after a refresh or a change of session.
struct Lease {
  std::string access_token;
  std::uint64_t generation = 0;
  std::uint64_t token_revision = 0;
};

// The receiving side of the generation watch. The generation published when it
// was made counts as seen.
class GenerationReceiver {
 public:
  explicit GenerationReceiver(std::shared_ptr<runtime::Watch<std::uint64_t>> watch);

  // The generation published now.
  std::uint64_t current() const;
  // Waits, without limit, for a publication after the last one seen and
  // returns the generation then published.
  runtime::Task<std::uint64_t> changed();

 private:
  std::shared_ptr<runtime::Watch<std::uint64_t>> watch_;
  std::uint64_t seen_version_;
};

class SessionService : public std::enable_shared_from_this<SessionService> {
 public:
  struct Options {
    // The keychain the setup hook hands in; without one the vault does not open.
    std::shared_ptr<vault::Keychain> keychain;
    std::chrono::milliseconds revocation_limit = session::revocation_limit;
  };

  struct State {
    std::optional<LiveSession> active;
    // One more at every change of the active session.
    std::uint64_t generation = 0;
    // One more at every change of the active session and every refresh.
    std::uint64_t token_revision = 0;
  };
  using Guard = runtime::AsyncMutex<State>::Guard;

  // Takes the transport over and opens the profile's vault; fails with the
  // vault's "secure_storage_unavailable" or "realm_already_open".
  static Result<std::shared_ptr<SessionService>> open(std::shared_ptr<gateway::Transport> transport,
                                                      const std::filesystem::path& profile_directory, Options options);

  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;
  ~SessionService();

  const std::string& realm() const noexcept { return realm_; }
  gateway::Transport& transport() const noexcept { return *transport_; }

  // Never waits for the state mutex: reads the published generation only.
  bool scope_is_current(const SessionScope& scope) const;
  GenerationReceiver changes() const;

  runtime::Task<Result<SessionScope>> scope();
  // A token with more than the margin of life left, refreshed when needed.
  runtime::Task<Result<Lease>> lease();
  // Serialised: callers holding the same stale lease share one refresh call.
  runtime::Task<Result<Lease>> refresh(Lease stale);

  // The single path of every gateway operation. No answer leaves it with a
  // credential in its body.
  runtime::Task<Result<gateway::GatewayResponse>> request(gateway::GatewayRequest request);
  // One bearer call bound to the generation of its lease: answers
  // "session_changed" as soon as the session changes, abandoning the call.
  runtime::Task<Result<gateway::GatewayResponse>> perform_scoped(const gateway::operation::PreparedOperation& operation,
                                                                 const Lease& lease);

  // The `desktop_status` answer: waits for the state mutex.
  runtime::Task<DesktopStatus> status();
  // Brings back the remembered session from the keychain.
  runtime::Task<Result<DesktopStatus>> restore();

  // The following expect the state mutex to be held by the caller.
  void change_active(State& state, std::optional<LiveSession> next);
  DesktopStatus describe(const std::optional<LiveSession>& active) const;
  runtime::Task<Result<LiveSession>> rotate(StoredSession stored, bool remember);
  void save_if_requested(LiveSession& session, bool requested);

 private:
  SessionService(std::shared_ptr<gateway::Transport> transport, vault::Vault vault, std::string realm, Options options);

  runtime::Task<Result<gateway::GatewayResponse>> anonymous(gateway::operation::PreparedOperation operation);
  runtime::Task<Result<gateway::GatewayResponse>> authenticated(gateway::operation::PreparedOperation operation);
  runtime::Task<Result<gateway::GatewayResponse>> establish(gateway::operation::PreparedOperation operation);
  runtime::Task<Result<gateway::GatewayResponse>> logout();
  // Best effort, under the revocation limit: true when the gateway confirmed.
  runtime::Task<bool> revoke(std::string refresh_token);

  // The parts of a refresh and a restore that spend a refresh token: they own
  // the lock and run as tasks of their own (see `run_detached`).
  runtime::Task<Result<Lease>> finish_refresh(Guard guard, StoredSession stored, bool remember);
  runtime::Task<Result<DesktopStatus>> finish_restore(Guard guard, StoredSession stored);

  std::shared_ptr<gateway::Transport> transport_;
  vault::Vault vault_;  // used only with the state mutex held
  std::string realm_;
  Options options_;
  std::shared_ptr<runtime::Watch<std::uint64_t>> changes_;
  runtime::AsyncMutex<State> state_;
};

}  // namespace tamzo::session
