/*
 * Each command takes the outcome of opening the session service. When that outcome holds a
 * service, the command awaits the matching service call and turns its answer into JSON. When it
 * holds the opening error, desktop_status answers a default status, and the other two pass the
 * error on.
 */
#include "session/commands.hpp"

#include <string>
#include <utility>

#include "gateway/response.hpp"
#include "session/records.hpp"
#include "session/session_service.hpp"

namespace tamzo::session {

runtime::Task<Result<json::OrderedJson>> desktop_status(SessionOutcome session) {
  if (!session) co_return DesktopStatus{}.to_json();
  co_return (co_await (*session)->status()).to_json();
}

runtime::Task<Result<json::OrderedJson>> restore_session(SessionOutcome session) {
  if (!session) co_return session.error();
  auto restored = co_await (*session)->restore();
  if (!restored) co_return restored.error();
  co_return restored->to_json();
}

runtime::Task<Result<std::string>> gateway_request(SessionOutcome session, gateway::GatewayRequest request) {
  // The service gives the local answer first itself; without one it is
  // looked up here, before the kept code.
  if (!session) {
    // An empty outer value means there is no local answer, so the opening error is returned; a
    // present answer may itself be a failure.
    auto local = request.local_response();
    if (!local) co_return session.error();
    if (!*local) co_return local->error();
    co_return (*local)->to_json_text();
  }
  auto answer = co_await (*session)->request(std::move(request));
  if (!answer) co_return answer.error();
  co_return answer->to_json_text();
}

}  // namespace tamzo::session
