#pragma once

#include <memory>

#include "errors/result.hpp"
#include "integrations/native_integrations.hpp"

namespace tamzo::session {
class SessionService;
}

namespace tamzo {

// The one application state of the process, registered once by the setup
// hook and never changed afterwards, so readers on any thread need no lock.
struct DesktopRuntime {
  std::shared_ptr<integrations::NativeIntegrations> integrations;
  // The session service, or the code that kept it from opening
  // ("gateway_configuration_invalid", "secure_storage_unavailable",
  // "realm_already_open"), which task commands then answer.
  Result<std::shared_ptr<session::SessionService>> session;
};

}  // namespace tamzo
