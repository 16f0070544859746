// The bodies of microphone_arm and microphone_stop. No ordinary lock is held
// across a wait: the attempt slot is taken three times while arming (reserve,
// start, confirm) and released in between, and every step after a wait checks
// the slot again by the reservation's own id object, so a cancellation from
// another thread at any moment ends the command with "microphone_unavailable"
// and never revives the attempt.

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

}  // namespace

runtime::Task<Result<voice::ActiveVoiceRecording>> NativeIntegrations::microphone_arm(
    runtime::Runtime& runtime, std::shared_ptr<session::SessionService> session,
    std::shared_ptr<const shell::Window> window, std::string chat_id) {
  const auto self = shared_from_this();
  const voice::VoiceLimits& limits = microphone_.limits();

  // From here on every failure drops the armed reservation, which empties the
  // slot again (and, once the capture runs, tells it to discard).
  auto reserved = microphone_.reserve();
  if (!reserved) co_return reserved.error();
  voice::Reservation reservation = std::move(*reserved);

  auto scope = co_await session->scope();
  if (!scope) co_return scope.error();

  if (!gateway::operation::valid_identifier(chat_id) || chat_id.starts_with(secret_chat_prefix) ||
      !focused_local_window(*window) || !voice_context_matches(*scope, chat_id)) {
    co_return microphone_unavailable;
  }

  auto conversation = co_await runtime::with_timeout(limits.conversation_check,
                                                     open_conversation_for_voice(session, chat_id));
  if (!conversation) co_return microphone_unavailable;
  if (!*conversation) co_return conversation->error();
  if (!**conversation) co_return microphone_unavailable;

  if (!focused_local_window(*window) || !session->scope_is_current(*scope) ||
      !voice_context_matches(*scope, chat_id)) {
    co_return microphone_unavailable;
  }

  // A previous capture may still hold the device while it winds down.
  auto permit = co_await runtime::with_timeout(limits.capture_permit, microphone_.acquire_capture_permit());
  if (!permit) co_return microphone_unavailable;

  auto ready = reservation.start(runtime, *session, *scope, chat_id, std::move(*permit));
  if (!ready) co_return ready.error();

  // The capture answers once audio really flows; a capture that ended first
  // drops its sender, which ends this wait at once.
  auto first_audio = co_await runtime::with_timeout(limits.first_audio, ready->receive());
  if (!first_audio || !*first_audio) co_return microphone_unavailable;

  auto id = reservation.confirm(*session, *scope);
  if (!id) co_return id.error();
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
