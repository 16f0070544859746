#pragma once

// The rules the transport applies to header values, answer sizes and the
// repetition of a request, apart from the network code so that they can be
// checked case by case.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ostream>  // needed by Boost's string_view, which does not include it

#include <boost/beast/http/verb.hpp>

#include "gateway/operation/catalogue.hpp"
#include "gateway/transport.hpp"

namespace tamzo::gateway::transport {

// Longest answer bodies, by mode and status.
inline constexpr std::size_t health_body_limit = 4'096;
inline constexpr std::size_t binary_success_body_limit = 26'214'400;
inline constexpr std::size_t general_body_limit = 67'108'864;

// Longest Retry-After delay kept, in seconds.
inline constexpr std::uint32_t retry_after_ceiling = 3'600;

inline constexpr std::string_view octet_stream = "application/octet-stream";

// The body size limit of an answer in `mode` with `status`.
std::size_t body_limit(ResponseMode mode, unsigned status) noexcept;

// The mode in which the answer of `operation` is read.
ResponseMode response_mode(operation::Operation operation) noexcept;

// Visible ASCII (space included) and tab only: the header values we accept to
// read, and the only ones we agree to send.
bool is_visible_header_value(std::string_view value) noexcept;

// The delay of the first Retry-After header's value: an optional "+" then
// decimal digits, an unsigned 32-bit number no greater than one hour.
// Anything else (dates, signs, white space, overflow) keeps no delay.
std::optional<std::uint32_t> retry_after_seconds(std::optional<std::string_view> value) noexcept;

// The media type of an answer from its first Content-Type header:
// "application/json", a type of the safe list in its listed form, or
// "application/octet-stream".
std::string normalise_content_type(std::optional<std::string_view> value);

// Which requests may go out once more when the kept connection they were
// written to turns out to have been ended by the gateway before any byte of
// the answer came back.
//
// A server closes an idle connection whenever its own time-out says so, and
// no look at the socket before writing can rule out that it does so while the
// request is on its way. Such a request almost always never reached the
// gateway, but nothing proves it: only a request whose repetition has the
// effect of a single one may be sent again. Those are the methods HTTP
// defines as idempotent, and the sends whose body carries an idempotency key,
// by which the gateway recognises a repeated send.
enum class Replay : std::uint8_t {
  never,
  always,      // GET, HEAD, PUT, DELETE
  when_keyed,  // an operation that takes an idempotency key: when its body holds one
};

// The body key by which the gateway tells a repeated send from a new one.
inline constexpr std::string_view idempotency_key = "idempotency_key";

// The rule for a request of `method` naming `operation`.
Replay replay_rule(boost::beast::http::verb method, operation::Operation operation) noexcept;

// Whether a request under `rule` with `body` may be sent once more. The body
// is read only for `when_keyed`: a JSON object whose idempotency key is a
// text that is not empty.
bool may_replay(Replay rule, std::string_view body);

}  // namespace tamzo::gateway::transport
