#pragma once

#include <memory>

#include <webkit2/webkit2.h>

namespace tamzo::shell::gtk {

struct ViewState;

// Receives the page's command calls on the view's content manager, admits
// them by the capability, and hands them to the shell's command handler.
void install_message_handler(WebKitUserContentManager* content, const std::shared_ptr<ViewState>& state);

}  // namespace tamzo::shell::gtk
