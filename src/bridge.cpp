/*
 * Holds the bridge's non-template parts: the local-window check, name dispatch over the command
 * table, and the answer and runtime lookup helpers that the templates call.
 */
#include "bridge.hpp"

#include "errors/codes.hpp"
#include "window_policy.hpp"

namespace tamzo::bridge {

Result<void> require_local_window(const shell::Window& window) {
  if (!is_local_main_window(window)) return errors::local_window_required;
  return {};
}

// The first entry with a matching name wins. The invocation is moved into its start, so after true
// the caller must not use it.
bool CommandHandler::operator()(shell::Invocation& invocation) const {
  for (const auto& command : table_) {
    if (command.name == invocation.command) {
      command.start(std::move(invocation), services_);
      return true;
    }
  }
  return false;
}

namespace detail {

void answer(shell::Responder& responder, const Answer& answer) {
  if (answer.ok()) {
    responder.resolve(answer.value());
  } else {
    responder.fail(answer.error());
  }
}

void answer(shell::Responder& responder, WrittenAnswer&& answer) {
  if (answer.ok()) {
    responder.resolve_text(std::move(answer).value());
  } else {
    responder.fail(answer.error());
  }
}

// Null when the store keeps no DesktopRuntime; the templates then refuse with runtime_missing.
std::shared_ptr<const DesktopRuntime> lookup_runtime(const BridgeServices& services) {
  return services.store->get<DesktopRuntime>();
}

}  // namespace detail

}  // namespace tamzo::bridge
