// The sign-in and sign-out paths, and the revocation of a replaced session.

#include <utility>

#include "gateway/operation/prepare.hpp"
#include "gateway/transport.hpp"
#include "runtime/timing.hpp"
#include "session/session_service.hpp"
#include "session/tasks.hpp"

namespace tamzo::session {

// GCC 12 takes Asio's coroutine frame deallocation, once inlined, for a
// mismatch with the aligned_alloc behind the frame's own operator new, though
// the two are the frame's matching pair (GCC bug 109224).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<Result<gateway::GatewayResponse>> SessionService::establish(
    gateway::operation::PreparedOperation operation) {
  // Held across the sign-in call, so that nothing else changes the session
  // between the gateway's answer and its installation.
  Guard guard = co_await state_.lock();
  auto answer = co_await transport_->perform(operation, std::nullopt);
  if (!answer) co_return answer.error();
  if (!answer->success()) co_return std::move(*answer).expose_public();
  const std::uint16_t status = answer->status;
  // The body carries the tokens; it never leaves this function.
  auto fresh = LiveSession::from_response(answer->text());
  answer->body = nullptr;
  if (!fresh) co_return fresh.error();

  const bool was_restorable = vault_.restore_allowed();
  if (auto cleared = vault_.prevent_restore(); !cleared) co_return cleared.error();
  std::optional<LiveSession> previous = std::exchange(guard->active, std::nullopt);
  save_if_requested(*fresh, operation.remember);
  // A saved session has already replaced the earlier item; otherwise the
  // earlier remembered session must not outlive this sign-in.
  if (was_restorable && !fresh->remember) vault_.clear();
  const ActiveSession descriptor = fresh->descriptor();
  change_active(*guard, std::move(*fresh));
  const std::uint64_t generation = guard->generation;
  guard.unlock();

  if (previous) co_await revoke(std::move(previous->refresh_token));
  if (changes_->borrow() != generation) co_return session_changed;
  co_return gateway::GatewayResponse{status, json::Json(descriptor.to_json())};
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

runtime::Task<Result<gateway::GatewayResponse>> SessionService::logout() {
  Guard guard = co_await state_.lock();
  const auto cleared = vault_.prevent_restore();
  std::optional<LiveSession> previous = std::exchange(guard->active, std::nullopt);
  // The generation moves even with nobody signed in, so that any work of a
  // session the page still believes in ends.
  change_active(*guard, std::nullopt);
  const std::uint64_t generation = guard->generation;
  vault_.clear();
  guard.unlock();

  const bool confirmed = !previous || co_await revoke(std::move(previous->refresh_token));
  if (!cleared) co_return cleared.error();
  if (changes_->borrow() != generation) co_return session_changed;
  if (confirmed) co_return gateway::GatewayResponse{204, nullptr};
  co_return gateway::GatewayResponse{202, json::Json{{"revocation_confirmed", false}, {"status", "local_signed_out"}}};
}

runtime::Task<bool> SessionService::revoke(std::string refresh_token) {
  auto outcome = co_await runtime::with_timeout(
      options_.revocation_limit, detail::boxed(transport_->session_call(std::move(refresh_token), true)));
  co_return outcome &&*outcome && (*outcome)->ok() && (**outcome)->success();
}

}  // namespace tamzo::session
