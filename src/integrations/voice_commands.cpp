// The bodies of microphone_arm and microphone_stop. No ordinary lock is held
// across a wait: the attempt slot is taken three times while arming (reserve,
// start, confirm) and released in between, and every step after a wait checks
// the slot again by the reservation's own id object, so a cancellation from
// another thread at any moment ends the command with "microphone_unavailable"
// and never revives the attempt.

#include <chrono>
#include <string>
#include <utility>

#include "codec/base64.hpp"
#include "gateway/operation/catalogue.hpp"
#include "integrations/lock.hpp"
#include "integrations/native_integrations.hpp"
#include "integrations/voice_commands.hpp"
#include "integrations/window_action.hpp"
#include "runtime/timing.hpp"

namespace tamzo::integrations {
namespace {

using voice::microphone_unavailable;

constexpr std::string_view secret_chat_prefix = "sch_";

long long millis(runtime::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// "microphone: <what> (<elapsed> ms after the arm began)"
std::string arm_line(std::string_view what, runtime::Clock::time_point began) {
  std::string line = "microphone: ";
  line.append(what);
  line += " (";
  line += std::to_string(millis(runtime::Clock::now() - began));
  line += " ms after the arm began)";
  return line;
}

std::string limit_text(std::string_view wait, runtime::Duration limit) {
  std::string text(wait);
  text += " ran out (limit ";
  text += std::to_string(millis(limit));
  text += " ms)";
  return text;
}

}  // namespace

runtime::Task<Result<voice::ActiveVoiceRecording>> NativeIntegrations::microphone_arm(
    runtime::Runtime& runtime, std::shared_ptr<session::SessionService> session,
    std::shared_ptr<const shell::Window> window, std::string chat_id) {
  const auto self = shared_from_this();
  const voice::VoiceLimits& limits = microphone_.limits();
  const auto began = runtime::Clock::now();
  // Writes the line for a refused start and answers `error`.
  const auto refuse = [&](std::string_view why, BridgeError error = microphone_unavailable) {
    microphone_.report(arm_line(why, began));
    return error;
  };

  // From here on every failure drops the armed reservation, which empties the
  // slot again (and, once the capture runs, tells it to discard).
  auto reserved = microphone_.reserve();
  if (!reserved) co_return refuse("the microphone is busy or no recording id could be made", reserved.error());
  voice::Reservation reservation = std::move(*reserved);

  auto scope = co_await session->scope();
  if (!scope) co_return refuse(std::string("no session: ") + std::string(scope.error().code()), scope.error());

  if (!gateway::operation::valid_identifier(chat_id) || chat_id.starts_with(secret_chat_prefix)) {
    co_return refuse("the chat id cannot take voice");
  }
  if (!focused_local_window(*window)) co_return refuse("the window is not the focused local main window");
  if (auto why = voice_context_mismatch(*scope, chat_id); !why.empty()) co_return refuse(why);

  auto conversation =
      co_await runtime::with_timeout(limits.conversation_check, open_conversation_for_voice(session, chat_id));
  if (!conversation) co_return refuse(limit_text("the conversation check", limits.conversation_check));
  if (!*conversation) {
    co_return refuse(std::string("the conversation check failed: ") + std::string(conversation->error().code()),
                     conversation->error());
  }
  if (!**conversation) co_return refuse("the gateway does not list the chat as an active conversation");

  if (!focused_local_window(*window)) co_return refuse("the window lost the focus during the conversation check");
  if (!session->scope_is_current(*scope)) co_return refuse("the session changed during the conversation check");
  if (auto why = voice_context_mismatch(*scope, chat_id); !why.empty()) {
    co_return refuse(std::string("after the conversation check: ") + std::string(why));
  }

  // A previous capture may still hold the device while it winds down.
  auto permit = co_await runtime::with_timeout(limits.capture_permit, microphone_.acquire_capture_permit());
  if (!permit) co_return refuse(limit_text("the wait for the previous capture to end", limits.capture_permit));

  auto progress = std::make_shared<voice::StartProgress>();
  auto ready = reservation.start(runtime, *session, *scope, chat_id, std::move(*permit), progress);
  if (!ready) co_return refuse("the recording was cancelled or the session changed before its capture started");

  // The capture answers once audio really flows; a capture that ended first
  // drops its sender, which ends this wait at once.
  const auto started = runtime::Clock::now();
  auto first_audio = co_await runtime::with_timeout(limits.first_audio, ready->receive());
  if (!first_audio || !*first_audio) {
    std::string what = !first_audio ? limit_text("the wait for the first audio", limits.first_audio)
                                    : std::string("the capture ended before its first audio");
    what += " after ";
    what += std::to_string(millis(runtime::Clock::now() - started));
    what += " ms; capture steps: ";
    what += progress->describe(runtime::Clock::now());
    co_return refuse(what);
  }

  auto id = reservation.confirm(*session, *scope);
  if (!id) co_return refuse("the recording was cancelled while it started");
  co_return voice::ActiveVoiceRecording{std::move(*id)};
}

runtime::Task<Result<voice::VoiceRecording>> NativeIntegrations::microphone_stop(
    std::shared_ptr<session::SessionService> session, std::shared_ptr<const shell::Window> window,
    std::string recording_id) {
  const auto self = shared_from_this();

  // The capture is told to finish. From here on every failure drops the
  // pending recording, which empties the slot (and tells a capture that
  // still runs to discard).
  auto stopped = microphone_.stop(recording_id);
  if (!stopped) co_return microphone_unavailable;
  voice::PendingRecording pending = std::move(*stopped);

  if (!focused_local_window(*window) || !session->scope_is_current(pending.scope())) {
    co_return microphone_unavailable;
  }

  auto pcm = co_await pending.receive(microphone_.limits().capture_result);
  if (!pcm) co_return microphone_unavailable;
  auto wav = voice::encode_wav(std::move(*pcm));
  if (!wav) co_return microphone_unavailable;
  voice::VoiceRecording recording{codec::base64_encode(wav->bytes), wav->duration_millis};

  if (!focused_local_window(*window)) co_return microphone_unavailable;

  // The page must still show this chat with voice allowed, under this
  // session; the attempt is released under the same lock (context before the
  // attempt slot), so no context change can slip in between.
  auto guard = lock(context_mutex_);
  if (!session->scope_is_current(pending.scope()) || !context_ || !same_scope(context_->first, pending.scope()) ||
      !context_->second.voice_allowed || context_->second.active_chat_id != pending.chat_id()) {
    co_return microphone_unavailable;
  }
  if (!pending.finish()) co_return microphone_unavailable;
  co_return recording;
}

}  // namespace tamzo::integrations
