#pragma once

#include <cstdint>

#include "runtime/runtime.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations {

// Completes once the published session generation is no longer
// `generation`, at once when it already differs; a watch that closes counts
// as a change. `changes` must outlive the wait.
runtime::Task<void> generation_left(session::GenerationReceiver& changes, std::uint64_t generation);

}  // namespace tamzo::integrations
