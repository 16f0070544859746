#pragma once

// The gateway request record: one call of a catalogue operation as the caller
// states it, and its JSON decoding.

#include <optional>

#include "errors/result.hpp"
#include "gateway/operation/catalogue.hpp"
#include "gateway/operation/decode_result.hpp"
#include "json/bounded.hpp"

namespace tamzo {
class TrustedOrigin;
}

namespace tamzo::gateway {
struct GatewayResponse;
}

namespace tamzo::gateway::operation {

struct PreparedOperation;

struct GatewayRequest {
  Operation operation = Operation::health;
  // Path placeholder values; always an object.
  json::Json params = json::Json::object();
  // Query parameters; always an object.
  json::Json query = json::Json::object();
  // Body fields; an object when present.
  std::optional<json::Json> body;
  // Only the two sign-in operations accept it.
  std::optional<bool> remember;

  // Object form {"operation", "params", "query", "body", "remember"} or the
  // five-element array form in that order. Refusals mention
  // "struct GatewayRequest". The same from the page's ordered arguments,
  // read where they lie.
  static DecodeResult<GatewayRequest> from_json(const json::Json& value);
  static DecodeResult<GatewayRequest> from_json(const json::OrderedJson& value);

  // Checks the request against its operation's route and builds what the
  // transport sends (defined in prepare.cpp; include prepare.hpp to call it).
  Result<PreparedOperation> prepare(const TrustedOrigin& origin) &&;

  // The answer produced without the gateway, when the operation has one
  // (include gateway/response.hpp to call it).
  std::optional<Result<GatewayResponse>> local_response() const;
};

// A string naming an operation, or an object with exactly that one key and a
// null value.
DecodeResult<Operation> decode_operation(const json::Json& value);

}  // namespace tamzo::gateway::operation

namespace tamzo::gateway {
using operation::GatewayRequest;
}  // namespace tamzo::gateway
