#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "gateway/error.hpp"
#include "integrations/desktop_context.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations {

// The one shared object through which native work keeps what the page cannot:
// the realtime subscription and its epochs, the page's desktop context,
// notifications, the microphone and saved attachments. Built completely
// before it is shared; afterwards only the contents of its mutexes, counters
// and channels change.
//
// Lock order: the session service's mutex is released before `context_mutex_`
// is taken, and `context_mutex_` is taken before the microphone's attempt
// slot, never the other way round.
class NativeIntegrations : public std::enable_shared_from_this<NativeIntegrations> {
 public:
  static std::shared_ptr<NativeIntegrations> create();

  NativeIntegrations(const NativeIntegrations&) = delete;
  NativeIntegrations& operator=(const NativeIntegrations&) = delete;

  // The body of `native_set_context`: stores the context under the caller's
  // session scope, cancelling the microphone when voice is no longer allowed,
  // the scope or the active chat changed, or nothing was stored before.
  // Fails with "invalid_request" (a chat id that is not an identifier),
  // "session_expired" (nobody signed in) or "realtime_scope_changed" (the
  // session changed meanwhile; nothing is stored).
  runtime::Task<Result<void>> set_context(session::SessionService& session, DesktopContext context);

  // The stored context when it was stored under a scope equal to `scope`
  // (generation, realm and account); otherwise the empty context. Never waits.
  DesktopContext context_for(const session::SessionScope& scope) const;
  // The context for `scope` allows voice and has exactly `chat_id` open.
  bool voice_context_matches(const session::SessionScope& scope, std::string_view chat_id) const;

  // Drops any recording attempt; its capture discards its audio.
  void cancel_microphone();
  // Drops the armed recording with this id, if there is one.
  void microphone_disarm(std::string_view recording_id);
  // How many times the microphone was told to cancel, for tests.
  std::uint64_t microphone_cancellations() const { return microphone_cancellations_.load(); }

  // Ends the realtime subscription and any microphone capture. Never waits
  // for a task.
  void stop();

 private:
  NativeIntegrations() = default;

  struct Subscription {
    std::uint64_t id = 0;
    runtime::Runtime::AbortHandle task;
  };

  // The page's context and the scope it was reported under.
  mutable std::mutex context_mutex_;
  std::optional<std::pair<session::SessionScope, DesktopContext>> context_;

  // The running realtime task, if any.
  std::mutex subscription_mutex_;
  std::optional<Subscription> subscription_;
  std::uint64_t subscriptions_started_ = 0;  // under subscription_mutex_

  // The epoch the page acknowledged last.
  runtime::Watch<std::uint64_t> acknowledged_{0};

  // (the microphone)

  // (notification bookkeeping)

  // Raised by one for every new epoch, never lowered: epochs are unique for
  // the life of the process, across subscriptions.
  std::atomic<std::uint64_t> epoch_counter_{0};
  // The epoch announced last by the running subscription; 0 when none.
  std::atomic<std::uint64_t> active_epoch_{0};

  // (saved attachments)

  std::atomic<std::uint64_t> microphone_cancellations_{0};
};

}  // namespace tamzo::integrations
