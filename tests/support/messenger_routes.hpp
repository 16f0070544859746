#pragma once

// The messenger's HTTPS routes on the gateway double that `auth` serves on:
// one call installs every profile, contact, discovery, conversation, message,
// receipt and media route of the gateway, each answered only for a live
// bearer token and on behalf of that token's account. GET "/v1/profile" is
// among them and replaces the one `auth` installs. Every account of `auth`'s
// registry, and every one a registration adds later, gets a profile here.

#include <memory>

#include "auth_routes.hpp"
#include "messenger_state.hpp"

namespace tamzo::testing {

void install_messenger_routes(AuthRoutes& auth, std::shared_ptr<MessengerState> state);

}  // namespace tamzo::testing
