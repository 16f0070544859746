// Gateway requests from the page: decoding, the local answer and preparation
// never fail on hostile JSON, and whatever is prepared stays on the origin.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gateway/operation/prepare.hpp"
#include "gateway/response.hpp"
#include "trusted_origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamzo;
  static const TrustedOrigin origin = *origin::parse_origin("https://gateway.example:8443");

  const auto value = json::parse<json::Json>(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto request = gateway::GatewayRequest::from_json(*value);
  if (!request) {
    if (request.error().find("struct GatewayRequest") == std::string::npos) std::abort();
    return 0;
  }
  if (const auto local = request->local_response()) {
    if (*local) (void)(*local)->to_json_text();
    return 0;
  }
  const auto prepared = std::move(*request).prepare(origin);
  if (prepared) {
    if (!origin.allows_navigation(prepared->url)) std::abort();
    if (prepared->url.fragment()) std::abort();
    if (prepared->body && prepared->body->size() > gateway::operation::max_body_bytes + 1024) std::abort();
  }
  return 0;
}
