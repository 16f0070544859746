#pragma once

#include <optional>

#include "shell/application.hpp"

namespace tamzo {

// Builds the native services once, on the main thread, when the event loop is
// ready: the private folders, the session service (or the code that kept it
// from opening), the integrations, the DesktopRuntime, then the main window
// and its event hook. A failure here ends start-up without a window.
std::optional<shell::Failure> setup(shell::Application& app);

}  // namespace tamzo
