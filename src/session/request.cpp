// The entry of every gateway operation, and the anonymous and bearer paths.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "errors/codes.hpp"
#include "gateway/operation/prepare.hpp"
#include "gateway/transport.hpp"
#include "session/session_service.hpp"
#include "session/tasks.hpp"
#include "trusted_origin.hpp"

namespace tamzo::session {
namespace {

// Completes once the published generation differs from `generation`.
runtime::Task<void> generation_moves(std::shared_ptr<runtime::Watch<std::uint64_t>> watch, std::uint64_t generation,
                                     std::uint64_t seen_version) {
  for (;;) {
    auto next = co_await watch->next_snapshot(seen_version);
    if (next.value != generation) co_return;
    seen_version = next.version;
  }
}

// The transport call as a task that never throws. `||` waits for the first
// operand that ends without an exception, so a call that threw would leave the
// bearer call waiting until the session changes.
runtime::Task<std::optional<Result<gateway::GatewayResponse>>> perform_or_fail(
    std::shared_ptr<gateway::Transport> transport, const gateway::operation::PreparedOperation& operation,
    std::optional<std::string> access_token) {
  try {
    co_return co_await transport->perform(operation, std::move(access_token));
  } catch (...) {
    co_return errors::gateway_unavailable;
  }
}

}  // namespace

runtime::Task<Result<gateway::GatewayResponse>> SessionService::request(gateway::GatewayRequest request) {
  if (auto local = request.local_response()) co_return std::move(*local);
  auto prepared = std::move(request).prepare(transport_->origin());
  if (!prepared) co_return prepared.error();
  gateway::operation::PreparedOperation operation = std::move(*prepared);
  switch (operation.auth) {
    case gateway::AuthMode::Anonymous:
      co_return co_await anonymous(std::move(operation));
    case gateway::AuthMode::Bearer:
      co_return co_await authenticated(std::move(operation));
    case gateway::AuthMode::SignIn:
      co_return co_await establish(std::move(operation));
    case gateway::AuthMode::SignOut:
      // The prepared operation only chose this path; the revocation is sent
      // as a token call.
      co_return co_await logout();
  }
  co_return errors::invalid_request;
}

runtime::Task<Result<gateway::GatewayResponse>> SessionService::anonymous(
    gateway::operation::PreparedOperation operation) {
  auto answer = co_await transport_->perform(operation, std::nullopt);
  if (!answer) co_return answer.error();
  co_return std::move(*answer).expose_public();
}

runtime::Task<Result<gateway::GatewayResponse>> SessionService::authenticated(
    gateway::operation::PreparedOperation operation) {
  auto lease = co_await this->lease();
  if (!lease) co_return lease.error();
  auto answer = co_await perform_scoped(operation, *lease);
  if (!answer) co_return answer.error();
  if (answer->status == 401) {
    // One refresh only; a second 401 is settled below.
    auto renewed = co_await refresh(*lease);
    if (!renewed) co_return renewed.error();
    lease = std::move(renewed);
    answer = co_await perform_scoped(operation, *lease);
    if (!answer) co_return answer.error();
  }

  // No suspension from here on, so a cancelled caller cannot leave this half
  // done.
  Guard guard = co_await state_.lock();
  if (guard->generation != lease->generation) co_return session_changed;
  if (answer->status == 401 && guard->token_revision == lease->token_revision) {
    // Refused even with a token no other caller has replaced: the session is
    // no longer accepted. The keychain item stays; without the marker it is
    // never restored.
    change_active(*guard, std::nullopt);
    if (auto cleared = vault_.prevent_restore(); !cleared) co_return cleared.error();
  }
  co_return std::move(*answer).expose_public();
}

runtime::Task<Result<gateway::GatewayResponse>> SessionService::perform_scoped(
    const gateway::operation::PreparedOperation& operation, const Lease& lease) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::shared_ptr<runtime::Watch<std::uint64_t>> watch = changes_;
  const auto published = watch->snapshot();
  if (published.value != lease.generation) co_return session_changed;
  // Whichever ends first wins; the other is cancelled, which for the transport
  // call releases its slot and closes its connection.
  auto outcome = co_await (generation_moves(watch, lease.generation, published.version) ||
                           perform_or_fail(transport_, operation, lease.access_token));
  if (outcome.index() == 0 || !std::get<1>(outcome)) co_return session_changed;
  co_return std::move(*std::get<1>(outcome));
}

}  // namespace tamzo::session
