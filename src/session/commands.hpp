#pragma once

// The bodies of the commands `desktop_status`, `restore_session` and
// `gateway_request`. The bridge decodes the arguments and checks the calling
// window; these take what it found in the DesktopRuntime (the session service
// or the code that kept it from opening) and answer the command's JSON value.

#include <memory>
#include <string>

#include "errors/result.hpp"
#include "gateway/operation/request.hpp"
#include "json/bounded.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::session {

class SessionService;

using SessionOutcome = Result<std::shared_ptr<SessionService>>;

// {"gateway_configured", "realm", "session"}; never fails: without a service
// the gateway is reported as not configured.
runtime::Task<Result<json::OrderedJson>> desktop_status(SessionOutcome session);

// The remembered session brought back, answered like `desktop_status`; the
// kept code without a service.
runtime::Task<Result<json::OrderedJson>> restore_session(SessionOutcome session);

// The JSON text of {"status", "body"} of the operation, written once for the
// page. The local answer comes first, even without a service; then the kept
// code; then the session service.
runtime::Task<Result<std::string>> gateway_request(SessionOutcome session, gateway::GatewayRequest request);

}  // namespace tamzo::session
