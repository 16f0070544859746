#include "errors/codes.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"

namespace tamzo::gateway::operation {

std::optional<Result<GatewayResponse>> GatewayRequest::local_response() const {
  if (operation != Operation::registration_offer) return std::nullopt;
  // The offer takes nothing: an empty body object or remember=false counts
  // as something given.
  if (!params.empty() || !query.empty() || body || remember) return Result<GatewayResponse>(errors::invalid_request);
  return Result<GatewayResponse>(registration_offer());
}

}  // namespace tamzo::gateway::operation
