#pragma once

// Preparation: a GatewayRequest checked against its route and turned into
// what the transport sends.

#include <optional>
#include <string>

#include <ostream>  // needed by Boost's string_view, which does not include it

#include <boost/beast/http/verb.hpp>

#include "errors/result.hpp"
#include "gateway/operation/catalogue.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/operation/route_table.hpp"
#include "url/url.hpp"

namespace tamzo::gateway::operation {

struct PreparedOperation {
  // The gateway origin with the operation's path and, when the query is not
  // empty, the encoded query.
  url::Url url;
  // The encoded body; absent when the request has none.
  std::optional<std::string> body;
  // "application/json" when there is no body (then it is not sent).
  std::string content_type;
  boost::beast::http::verb method;
  bool remember = false;
  AuthMode auth;
  Operation operation;
};

// Bodies of JSON, raw uploads and the decoded upload itself stay within this.
inline constexpr std::size_t max_body_bytes = 26'214'400;
// Longest query value in bytes.
inline constexpr std::size_t max_query_value_bytes = 2048;

}  // namespace tamzo::gateway::operation

namespace tamzo::gateway {
using operation::AuthMode;
using operation::PreparedOperation;
}  // namespace tamzo::gateway
