/*
 * Creates the session service for one gateway profile and keeps its session state and the
 * published generation in step. `open` takes the realm from the transport's origin and opens the
 * vault for it before building the service. Every change of the active session passes through
 * `change_active`, which bumps the counters and publishes the new generation on the shared watch.
 * Readers either lock the state mutex (`scope`, `status`) or read only the watch
 * (`scope_is_current`, `GenerationReceiver`).
 */
#include "session/session_service.hpp"

#include <utility>

#include "gateway/transport.hpp"
#include "trusted_origin.hpp"

namespace tamzo::session {

// `seen_version_` reads `watch_`, which is safe only because `watch_` is declared first and so is
// initialised first.
GenerationReceiver::GenerationReceiver(std::shared_ptr<runtime::Watch<std::uint64_t>> watch)
    : watch_(std::move(watch)), seen_version_(watch_->version()) {}

std::uint64_t GenerationReceiver::current() const { return watch_->borrow(); }

runtime::Task<std::uint64_t> GenerationReceiver::changed() {
  auto next = co_await watch_->next_snapshot(seen_version_);
  seen_version_ = next.version;
  co_return next.value;
}

// The watch starts at 0, the same as `State::generation`, so the published and locked generations
// agree from the start.
SessionService::SessionService(std::shared_ptr<gateway::Transport> transport, vault::Vault vault, std::string realm,
                               Options options)
    : transport_(std::move(transport)),
      vault_(std::move(vault)),
      realm_(std::move(realm)),
      options_(std::move(options)),
      changes_(std::make_shared<runtime::Watch<std::uint64_t>>(0)) {}

SessionService::~SessionService() = default;

Result<std::shared_ptr<SessionService>> SessionService::open(std::shared_ptr<gateway::Transport> transport,
                                                             const std::filesystem::path& profile_directory,
                                                             Options options) {
  std::string realm = transport->origin().profile_id();
  auto opened = vault::Vault::open(profile_directory, realm, options.keychain);
  if (!opened) return opened.error();
  // Built with `new` because the constructor is private, which `std::make_shared` cannot reach.
  return std::shared_ptr<SessionService>(
      new SessionService(std::move(transport), std::move(*opened), std::move(realm), std::move(options)));
}

bool SessionService::scope_is_current(const SessionScope& scope) const {
  return scope.realm == realm_ && scope.generation == changes_->borrow();
}

GenerationReceiver SessionService::changes() const { return GenerationReceiver(changes_); }

// Bumping `token_revision` here as well makes any lease taken before the change stale, even if a
// refresh would otherwise match it.
void SessionService::change_active(State& state, std::optional<LiveSession> next) {
  state.active = std::move(next);
  ++state.generation;
  ++state.token_revision;
  // Published while the mutex is held, so that the published generation and
  // the state's agree whenever the mutex is free.
  changes_->publish(state.generation);
}

DesktopStatus SessionService::describe(const std::optional<LiveSession>& active) const {
  DesktopStatus status;
  status.gateway_configured = true;
  status.realm = realm_;
  if (active) status.session = active->descriptor();
  return status;
}

runtime::Task<Result<SessionScope>> SessionService::scope() {
  Guard guard = co_await state_.lock();
  if (!guard->active) co_return session_expired;
  co_return SessionScope{realm_, guard->active->account_id, guard->generation};
}

runtime::Task<DesktopStatus> SessionService::status() {
  Guard guard = co_await state_.lock();
  co_return describe(guard->active);
}

}  // namespace tamzo::session
