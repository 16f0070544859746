#include "bridge.hpp"
#include "integrations/window_action.hpp"

namespace tamzo::bridge {

std::vector<Command> production_commands() {
  std::vector<Command> table;
  table.push_back(inline_command<integrations::WindowAction>(
      "window_action",
      [](const shell::Invocation& call) { return decode_action(call.args, call.command, "action"); },
      [](shell::Window& window, const DesktopRuntime*, integrations::WindowAction& action) -> Answer {
        auto state = integrations::window_action(window, action);
        if (!state) return state.error();
        return state->to_json();
      },
      /*needs_runtime=*/false));
  return table;
}

}  // namespace tamzo::bridge
