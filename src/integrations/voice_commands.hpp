#pragma once

// What the voice commands ask of the gateway.

#include <memory>
#include <string>

#include "errors/result.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::session {
class SessionService;
}

namespace tamzo::integrations {

// True when the chat is listed among the caller's conversations as a direct
// chat, group or channel that is active (or has no text state), paging
// through "conversations_list" 100 at a time for as long as its cursor
// moves; false when it is not found, of another kind or closed, or when a
// page is answered with a non-2xx status. A failing request answers its
// code. Callers bound it in time: there is no page limit.
runtime::Task<Result<bool>> open_conversation_for_voice(std::shared_ptr<session::SessionService> session,
                                                        std::string chat_id);

}  // namespace tamzo::integrations
