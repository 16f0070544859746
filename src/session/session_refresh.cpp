// Leasing access tokens, the serialised refresh, the refresh call itself and
// the keychain bookkeeping after a new token pair.

#include <limits>
#include <utility>

#include "errors/codes.hpp"
#include "gateway/transport.hpp"
#include "session/claims.hpp"
#include "session/tasks.hpp"
#include "session/session_service.hpp"

namespace tamzo::session {
namespace {

// The two failures of a refresh call that never reached the gateway: the
// refresh token was not spent, so the session may be refreshed again later.
bool not_sent(const BridgeError& error) {
  return error == errors::gateway_busy || error == errors::gateway_unreachable;
}

}  // namespace

runtime::Task<Result<Lease>> SessionService::lease() {
  Guard guard = co_await state_.lock();
  if (!guard->active) co_return session_expired;
  Lease lease{guard->active->access_token, guard->generation, guard->token_revision};
  const std::uint64_t now = unix_time();
  const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - lease_margin_seconds
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + lease_margin_seconds;
  if (guard->active->access_expires > limit) co_return lease;
  guard.unlock();
  co_return co_await refresh(std::move(lease));
}

runtime::Task<Result<Lease>> SessionService::refresh(Lease stale) {
  Guard guard = co_await state_.lock();
  State& state = *guard;
  if (state.generation != stale.generation) co_return session_changed;
  if (!state.active) co_return session_expired;
  if (state.token_revision != stale.token_revision) {
    // Another caller refreshed meanwhile: share its token.
    co_return Lease{state.active->access_token, state.generation, state.token_revision};
  }
  const bool remember = state.active->remember;
  StoredSession stored = state.active->stored(realm_);
  // The marker must not promise a refresh token that is about to be spent.
  if (auto cleared = vault_.prevent_restore(); !cleared) co_return cleared.error();
  co_return co_await detail::run_detached(finish_refresh(std::move(guard), std::move(stored), remember),
                                          shared_from_this(), session_unavailable);
}

runtime::Task<Result<Lease>> SessionService::finish_refresh(Guard guard, StoredSession stored, bool remember) {
  auto rotated = co_await rotate(std::move(stored), remember);
  State& state = *guard;
  if (!rotated) {
    // Only a call that never reached the gateway leaves the session usable;
    // after any other failure its refresh token can no longer be trusted.
    // The keychain item stays, but without the marker it is never restored.
    if (!not_sent(rotated.error())) change_active(state, std::nullopt);
    co_return rotated.error();
  }
  LiveSession fresh = std::move(*rotated);
  save_if_requested(fresh, remember);
  ++state.token_revision;
  Lease lease{fresh.access_token, state.generation, state.token_revision};
  state.active = std::move(fresh);
  co_return lease;
}

runtime::Task<Result<LiveSession>> SessionService::rotate(StoredSession stored, bool remember) {
  auto answer = co_await transport_->session_call(stored.refresh_token, false);
  if (!answer) {
    if (remember && not_sent(answer.error())) {
      // The caller cleared the marker before the call; the keychain still holds
      // the unspent token, so the session stays restorable.
      if (auto allowed = vault_.allow_restore(); !allowed) co_return allowed.error();
    }
    co_return answer.error();
  }
  if (answer->status == 401 || answer->status == 403) co_return session_expired;
  if (!answer->success()) co_return session_unavailable;
  auto fresh = LiveSession::from_response(answer->text());
  if (!fresh) co_return fresh.error();
  if (fresh->identity() != stored.identity) co_return session_changed;
  co_return std::move(*fresh);
}

void SessionService::save_if_requested(LiveSession& session, bool requested) {
  if (!requested) return;
  bool saved = false;
  try {
    const std::string data = session.stored(realm_).write();
    saved = data.size() <= vault::max_item_bytes && vault_.save(data).ok() && vault_.allow_restore().ok();
  } catch (const std::exception&) {
    saved = false;
  }
  session.remember = saved;
  // A keychain item written above may stay: without the marker it is never read.
  if (!saved) (void)vault_.prevent_restore();
}

}  // namespace tamzo::session
