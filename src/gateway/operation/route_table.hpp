#pragma once

// The gateway's HTTPS protocol as the client speaks it: one route per
// catalogue operation, in catalogue order.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <ostream>  // needed by Boost's string_view, which does not include it

#include <boost/beast/http/verb.hpp>

#include "gateway/operation/catalogue.hpp"

namespace tamzo::gateway::operation {

// How a prepared operation is run by the session service.
enum class AuthMode : std::uint8_t {
  Anonymous,  // sent without a token
  Bearer,     // sent with the leased access token
  SignIn,     // sent without a token; a successful answer starts a session
  SignOut,    // ends the active session
};

// How the request body goes out.
enum class BodyKind : std::uint8_t {
  None,       // no body; only an absent or empty body object is accepted
  Json,       // the body object as compact JSON, keys sorted
  RawUpload,  // the decoded "bytes_base64" under its safe media type
  Avatar,     // the avatar image as multipart/form-data
};

// How the answer is read.
enum class Reply : std::uint8_t {
  Json,     // parsed as JSON
  Binary,   // bytes with their media type
  Health,   // checked as a health answer
  Local,    // answered without the gateway (the registration offer)
  Session,  // carried out by the session service itself (sign-out)
};

struct Route {
  Operation operation;
  boost::beast::http::verb method;
  // Pieces separated by "/"; a ":name" piece is filled from params[name].
  std::string_view path;
  AuthMode auth;
  std::span<const std::string_view> query_keys;
  std::span<const std::string_view> body_keys;
  BodyKind body;
  Reply reply;
};

const Route& route(Operation operation) noexcept;

// The operations that may never touch a secret chat.
bool refuses_secret_chats(Operation operation) noexcept;

}  // namespace tamzo::gateway::operation
