#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/result.hpp"
#include "integrations/desktop_context.hpp"
#include "integrations/files/saved_files.hpp"
#include "integrations/voice.hpp"
#include "integrations/notification_clicks.hpp"
#include "integrations/notification_target.hpp"
#include "integrations/notified_messages.hpp"
#include "integrations/realtime.hpp"
#include "integrations/realtime_socket.hpp"
#include "json/bounded.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/watch.hpp"
#include "session/session_service.hpp"
#include "shell/channel.hpp"
#include "shell/window.hpp"

namespace tamzo::integrations {

// The time limits of system notifications. The defaults are the real ones;
// tests inject shorter values.
struct NotificationLimits {
  // From a successful show to the click.
  std::chrono::milliseconds click = notifications::click_limit;
  // From asking for a show to the notification centre's answer.
  std::chrono::milliseconds show_answer = shell::show_answer_limit;
  // Between two looks at a dialog the page keeps open after a click.
  std::chrono::milliseconds dialog_pause{500};
};

// Notification tasks running at once, at most; further notifications are
// dropped, not queued.
inline constexpr std::size_t max_notification_tasks = 4;
// Looks at an open dialog after a click before the click is given up.
inline constexpr int dialog_passes = 10;

// The time limits of the realtime channel. The defaults are the real ones;
// tests inject shorter values.
struct RealtimeLimits {
  // The pause after the first failed attempt; it doubles up to the cap and
  // starts again at the first value after every connection that opened.
  std::chrono::milliseconds first_backoff{300};
  std::chrono::milliseconds backoff_cap{std::chrono::seconds{5}};
  // Name resolution, TCP, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect{std::chrono::seconds{5}};
  // No frame of any kind for this long ends a connection.
  std::chrono::milliseconds silence{std::chrono::seconds{40}};
  // From each "reconcile" to the page's acknowledgement.
  std::chrono::milliseconds acknowledgement{std::chrono::seconds{15}};
  // While the page has no room for a "reconcile", how often it is offered
  // again when no frame comes in meanwhile.
  std::chrono::milliseconds announce_retry{200};
};

// Gateway events held back until the page acknowledges their epoch, at most.
inline constexpr std::size_t max_held_events = 128;
inline constexpr std::uint64_t max_held_bytes = 8'388'608;
// The largest frame text whose event is delivered at once.
inline constexpr std::uint64_t max_delivered_bytes = 8'388'608;
// The read loop holds nothing while the page is ready: an event too large to
// deliver at once must then fail the hold test too (and start a new epoch),
// never land among held events that nothing would deliver any more.
static_assert(max_delivered_bytes == max_held_bytes);

// The same session as far as the page's context goes: generation, realm and
// account.
inline bool same_scope(const session::SessionScope& a, const session::SessionScope& b) {
  return a.generation == b.generation && a.realm == b.realm && a.account_id == b.account_id;
}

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
  // With the platform's audio host (in `microphone`) and the desktop's
  // folders and viewer for attachments, as the setup hook hands them in.
  static std::shared_ptr<NativeIntegrations> create(voice::Microphone::Options microphone,
                                                    std::shared_ptr<files::AttachmentPlatform> attachments);
  // Without an audio host or a desktop for attachments: arming the
  // microphone, saving and opening attachments fail.
  static std::shared_ptr<NativeIntegrations> create(RealtimeLimits limits = {},
                                                    NotificationLimits notification_limits = {});
  // With a microphone of these options (a test's audio host and limits), and
  // no desktop for attachments.
  static std::shared_ptr<NativeIntegrations> create(voice::Microphone::Options microphone);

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
  // Why the context for `scope` does not allow voice in `chat_id` (no
  // context, another session's, no chat, another chat, voice not allowed),
  // or empty when it does. Names no chat and nothing of the session.
  std::string_view voice_context_mismatch(const session::SessionScope& scope, std::string_view chat_id) const;

  // Drops any recording attempt; its capture discards its audio.
  void cancel_microphone();
  // Drops the armed recording with this id, if there is one.
  void microphone_disarm(std::string_view recording_id);

  // The body of `microphone_arm`: reserves the microphone, checks the chat,
  // the focused local window and the page's context, confirms with the
  // gateway that the chat is an active conversation that takes voice, starts
  // the capture on the blocking pool of `runtime` and answers once its first
  // audio has arrived. "microphone_unavailable" for every refusal of the
  // microphone, "session_expired" without a session, and the conversation
  // check's own failure code.
  runtime::Task<Result<voice::ActiveVoiceRecording>> microphone_arm(runtime::Runtime& runtime,
                                                                    std::shared_ptr<session::SessionService> session,
                                                                    std::shared_ptr<const shell::Window> window,
                                                                    std::string chat_id);
  // The body of `microphone_stop`: finishes the recording with this id and
  // answers it as a WAV file, while the window still has the focus and the
  // page still allows voice in the recording's chat; else
  // "microphone_unavailable".
  runtime::Task<Result<voice::VoiceRecording>> microphone_stop(std::shared_ptr<session::SessionService> session,
                                                               std::shared_ptr<const shell::Window> window,
                                                               std::string recording_id);
  // How many times the microphone was told to cancel, for tests.
  std::uint64_t microphone_cancellations() const { return microphone_cancellations_.load(); }

  // The body of `realtime_start`: replaces any running subscription by a new
  // realtime task for the caller's session scope, which follows the
  // gateway's WebSocket and delivers its events over `channel`. Fails with
  // "session_expired" (nobody signed in; the running subscription stays).
  runtime::Task<Result<void>> start(std::shared_ptr<shell::Window> window,
                                    std::shared_ptr<session::SessionService> session, shell::Channel channel,
                                    runtime::Runtime& runtime);
  // The body of `realtime_ready`: the page has refreshed its data for
  // `epoch`. Fails with "realtime_scope_changed" unless `epoch` is the one
  // the running subscription announced last.
  Result<void> acknowledge_reconciliation(std::uint64_t epoch);
  // Ends the realtime subscription and any microphone capture. Never waits
  // for a task.
  void stop();

  // The body of `save_attachment`: fetches the attachment, checks it and
  // writes it into Downloads, on the blocking pool `blocking`.
  runtime::Task<Result<files::SavedAttachment>> save(std::shared_ptr<session::SessionService> session,
                                                     files::AttachmentRequest request, runtime::Executor blocking);
  // The body of `open_saved_attachment`: shows a verified copy of a saved
  // file in the default application.
  runtime::Task<Result<void>> open(std::shared_ptr<session::SessionService> session, std::string save_id,
                                   runtime::Executor blocking);

  // A new epoch for the subscription `subscription`, which also becomes the
  // active one; nothing when that subscription is no longer the running one.
  std::optional<std::uint64_t> new_epoch(std::uint64_t subscription);
  // The running subscription's id (from 1), or 0.
  std::uint64_t running_subscription() const;
  // The epoch announced last by the running subscription, or 0.
  std::uint64_t active_epoch() const { return active_epoch_.load(); }

  // Offered every gateway event that a subscription accepted. Decides on the
  // spot whether a new message deserves a system notification and then
  // starts its notification task on `runtime`; never waits and never fails.
  // True when a task was started (the realtime loop does not look).
  bool notify(runtime::Runtime& runtime, const std::shared_ptr<shell::Window>& window,
              const std::shared_ptr<session::SessionService>& session, const session::SessionScope& scope,
              const shell::Channel& channel, const json::Json& event);
  // Shows one notification through the desktop-notification component of
  // the window's application: true when it was shown and clicked in time.
  runtime::Task<bool> show_notification(const shell::Window& window);
  // Completes once no notification task runs; for tests.
  runtime::Task<void> notifications_settled();

 private:
  NativeIntegrations(RealtimeLimits limits, NotificationLimits notification_limits,
                     voice::Microphone::Options microphone, std::shared_ptr<files::AttachmentPlatform> attachments)
      : limits_(limits),
        notification_limits_(notification_limits),
        microphone_(std::move(microphone)),
        clicks_(notification_limits.click, notification_limits.show_answer),
        saved_files_(std::move(attachments)) {}

  // What one subscription's task works for.
  struct Subscriber {
    std::shared_ptr<shell::Window> window;
    std::shared_ptr<session::SessionService> session;
    session::SessionScope scope;
    shell::Channel channel;
    std::uint64_t id = 0;
    // Where the subscription's notification tasks run.
    runtime::Runtime* runtime = nullptr;
  };
  enum class ReadEnd { lost, must_end };
  // How one connection attempt ended: it failed before a connection opened,
  // a refreshed token wants a new attempt at once, an open connection was
  // lost, or the loop must end.
  enum class Attempt { failed, renewed, lost, must_end };

  // subscription_mutex_ held.
  void abort_subscription();
  static runtime::Task<void> stream(std::shared_ptr<NativeIntegrations> self, Subscriber subscriber);
  runtime::Task<void> follow(Subscriber& subscriber);
  runtime::Task<Attempt> connect_and_read(Subscriber& subscriber, bool& refresh_tried);
  runtime::Task<realtime::Frame::Kind> opening(realtime::GatewaySocket& socket);
  runtime::Task<ReadEnd> read_socket(Subscriber& subscriber, realtime::GatewaySocket& socket);
  shell::Delivery offer(Subscriber& subscriber, realtime::DesktopEvent event);
  bool still_wanted(const Subscriber& subscriber) const;

  const RealtimeLimits limits_;

  // From the click on a shown notification to the page opening its message.
  static runtime::Task<void> run_notification(std::shared_ptr<NativeIntegrations> self,
                                              runtime::Semaphore::Permit permit,
                                              std::shared_ptr<session::SessionService> session,
                                              session::SessionScope scope, realtime::NotificationTarget target,
                                              std::shared_ptr<shell::Window> window, shell::Channel channel);
  runtime::Task<bool> open_after_click(session::SessionService& session, const session::SessionScope& scope,
                                       const realtime::NotificationTarget& target, shell::Window& window,
                                       shell::Channel& channel);

  const NotificationLimits notification_limits_;

  struct Subscription {
    std::uint64_t id = 0;
    runtime::Runtime::AbortHandle task;
  };

  // The page's context and the scope it was reported under.
  mutable std::mutex context_mutex_;
  std::optional<std::pair<session::SessionScope, DesktopContext>> context_;

  // The running realtime task, if any.
  mutable std::mutex subscription_mutex_;
  std::optional<Subscription> subscription_;
  std::uint64_t subscriptions_started_ = 0;  // under subscription_mutex_

  // The epoch the page acknowledged last.
  runtime::Watch<std::uint64_t> acknowledged_{0};

  // At most one recording attempt at a time.
  voice::Microphone microphone_;

  // The messages a notification was started for, per session generation.
  NotifiedMessages notified_;
  // One permit per running notification task, taken without waiting.
  runtime::Semaphore notification_permits_{max_notification_tasks};
  notifications::NotificationClicks clicks_;

  // Raised by one for every new epoch, never lowered: epochs are unique for
  // the life of the process, across subscriptions.
  std::atomic<std::uint64_t> epoch_counter_{0};
  // The epoch announced last by the running subscription; 0 when none.
  std::atomic<std::uint64_t> active_epoch_{0};

  // The attachments saved by this process and their staged copies.
  files::SavedFiles saved_files_;

  std::atomic<std::uint64_t> microphone_cancellations_{0};
};

}  // namespace tamzo::integrations
