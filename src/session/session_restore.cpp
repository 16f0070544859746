// Bringing back the session remembered in the keychain.

#include <utility>

#include "session/tasks.hpp"
#include "session/session_service.hpp"

namespace tamzo::session {

runtime::Task<Result<DesktopStatus>> SessionService::restore() {
  Guard guard = co_await state_.lock();
  if (guard->active) co_return describe(guard->active);
  // Without the marker the keychain is not even read.
  if (!vault_.restore_allowed()) co_return describe(std::nullopt);
  auto content = vault_.load();
  if (!content || content->size() > vault::max_item_bytes) co_return vault::secure_storage_unavailable;
  auto stored = StoredSession::read(*content);
  if (!stored) co_return vault::secure_storage_unavailable;
  // From here on a failed restore leaves the marker cleared, so the next
  // start does not try again; only a call that never reached the gateway
  // sets it back (in `rotate`).
  if (auto cleared = vault_.prevent_restore(); !cleared) co_return cleared.error();
  if (!stored->matches(realm_)) co_return session_expired;
  co_return co_await detail::run_detached(finish_restore(std::move(guard), std::move(*stored)), shared_from_this(),
                                          session_unavailable);
}

runtime::Task<Result<DesktopStatus>> SessionService::finish_restore(Guard guard, StoredSession stored) {
  auto fresh = co_await rotate(std::move(stored), true);
  if (!fresh) co_return fresh.error();
  save_if_requested(*fresh, true);
  change_active(*guard, std::move(*fresh));
  co_return describe(guard->active);
}

}  // namespace tamzo::session
