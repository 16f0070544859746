/*
 * Waits until the session generation watch moves off a given value; a closed watch, which reports
 * broken_pipe, also ends the wait, and any other error propagates.
 */
#include "integrations/session_generation.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tamzo::integrations {

runtime::Task<void> generation_left(session::GenerationReceiver& changes, std::uint64_t generation) {
  if (changes.current() != generation) co_return;
  for (;;) {
    std::uint64_t published = 0;
    try {
      published = co_await changes.changed();
    } catch (const boost::system::system_error& error) {
      if (error.code() != boost::asio::error::broken_pipe) throw;
      co_return;
    }
    // The same value may be published again, so only a different one ends the wait.
    if (published != generation) co_return;
  }
}

}  // namespace tamzo::integrations
