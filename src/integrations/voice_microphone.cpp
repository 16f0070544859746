// The microphone gate: one recording attempt at a time.

#include <boost/asio/post.hpp>

#include <utility>

#include "integrations/voice.hpp"
#include "integrations/voice_capture.hpp"

namespace tamzo::integrations::voice {
namespace {

// The capture's outcome; one that could not even be set up (no memory) is a
// failed one.
CaptureResult run_capture(AudioHost& host, runtime::Runtime& runtime, native_capture::CaptureRequest request) {
  // Catching every exception makes sure the posted task always has an outcome to send.
  try {
    return native_capture::capture(host, runtime, std::move(request));
  } catch (...) {
    return microphone_unavailable;
  }
}

}  // namespace

Recording::Recording(session::SessionScope scope, std::string chat_id, std::unique_ptr<runtime::Watch<Control>> control,
                     CaptureHandle task)
    : scope(std::move(scope)), chat_id(std::move(chat_id)), control(std::move(control)), task(std::move(task)) {}

// Cancel makes wait_for_end answer discard, which is how dropping an attempt ends a running
// capture.
Recording::~Recording() {
  // The watch keeps only the latest value, so a Cancel that arrives before
  // the capture has acted on Finish turns a stop into a discard.
  if (control) control->publish(Control::Cancel);
}

// ---- Reservation ----

Reservation::Reservation(Reservation&& other) noexcept
    : microphone_(other.microphone_), id_(other.id_), armed_(std::exchange(other.armed_, false)) {}

// Release compares the id object itself, not its text, so a later attempt is never dropped by this
// reservation.
Reservation::~Reservation() {
  if (armed_) microphone_->release(id_);
}

Result<ReadyReceiver> Reservation::start(runtime::Runtime& runtime, const session::SessionService& session,
                                         const session::SessionScope& scope, const std::string& chat_id,
                                         runtime::Semaphore::Permit permit, std::shared_ptr<StartProgress> progress) {
  if (!microphone_->options_.host) return microphone_unavailable;
  auto ready = runtime::make_oneshot<std::monostate>();
  std::lock_guard lock(microphone_->attempt_mutex_);
  auto& attempt = microphone_->attempt_;
  // Fails when a cancellation emptied the slot or the session moved on since reserve.
  if (!attempt || attempt->id != id_ || !session.scope_is_current(scope)) return microphone_unavailable;

  auto control = std::make_unique<runtime::Watch<Control>>(Control::Continue);
  auto result = runtime::make_oneshot<CaptureResult>();
  native_capture::CaptureRequest request{control->subscribe(),
                                         session.changes(),
                                         scope.generation,
                                         std::move(ready.sender),
                                         microphone_->options_.limits.recording,
                                         std::move(progress)};
  // capture() blocks its thread for the whole recording, so it runs on the blocking executor and
  // not on a worker of the run time it waits through.
  boost::asio::post(runtime.blocking_executor(),
                    [host = microphone_->options_.host, runtime = &runtime, permit = std::move(permit),
                     request = std::move(request), answer = std::move(result.sender)]() mutable {
                      CaptureResult outcome = run_capture(*host, *runtime, std::move(request));
                      // The device is free again before the result is handed on.
                      permit.release();
                      answer.send(std::move(outcome));
                    });
  // Stored under the same lock that checked the slot, so stop and cancel always find the control
  // and result of a capture that was posted.
  attempt->recording.emplace(scope, chat_id, std::move(control), std::move(result.receiver));
  return std::move(ready.receiver);
}

Result<std::string> Reservation::confirm(const session::SessionService& session, const session::SessionScope& scope) {
  std::lock_guard lock(microphone_->attempt_mutex_);
  const auto& attempt = microphone_->attempt_;
  // A Finish or Cancel published before confirm makes the arm fail.
  if (!attempt || attempt->id != id_ || !attempt->recording || !session.scope_is_current(scope) ||
      attempt->recording->control->borrow() != Control::Continue) {
    return microphone_unavailable;
  }
  // Disarmed, so this reservation no longer empties the slot; the recording id now stays valid for
  // stop.
  armed_ = false;
  return *id_;
}

// ---- PendingRecording ----

runtime::Task<Result<PcmBytes>> PendingRecording::receive(runtime::Duration limit) {
  auto received = co_await runtime::with_timeout(limit, task_.receive());
  // A timeout or a closed result channel answers microphone_unavailable; otherwise the capture's
  // own result passes on, error included.
  if (!received || !*received) co_return microphone_unavailable;
  co_return std::move(**received);
}

Result<void> PendingRecording::finish() {
  const bool released = reservation_.microphone_->release(reservation_.id());
  reservation_.keep();
  // Fails when a cancel already emptied the slot, even though the PCM was received.
  if (!released) return microphone_unavailable;
  return {};
}

// ---- Microphone ----

Microphone::Microphone() : Microphone(Options{}) {}

Microphone::Microphone(Options options) : options_(std::move(options)) {
  if (!options_.entropy) options_.entropy = system_entropy;
}

// Dropping the attempt on destruction tells any capture still running to discard.
Microphone::~Microphone() { cancel(); }

template <class Predicate>
bool Microphone::drop_attempt_if(Predicate drop) {
  std::lock_guard lock(attempt_mutex_);
  if (!attempt_ || !drop(*attempt_)) return false;
  // Destroyed on the way out, under the lock but after the slot is empty:
  // its Recording sends Cancel and closes the control channel.
  const Attempt dropped = std::move(*attempt_);
  attempt_.reset();
  return true;
}

Result<Reservation> Microphone::reserve() {
  std::lock_guard lock(attempt_mutex_);
  // Only one attempt at a time: a second reserve while the slot is held fails.
  if (attempt_) return microphone_unavailable;
  auto text = make_recording_id(options_.entropy);
  if (!text) return microphone_unavailable;
  auto id = std::make_shared<const std::string>(std::move(*text));
  attempt_.emplace(Attempt{id, std::nullopt});
  return Reservation(*this, std::move(id));
}

Result<PendingRecording> Microphone::stop(std::string_view id) {
  std::lock_guard lock(attempt_mutex_);
  // The task is moved out below, so a second stop with the same id fails here.
  if (!attempt_ || *attempt_->id != id || !attempt_->recording || !attempt_->recording->task) {
    return microphone_unavailable;
  }
  Recording& recording = *attempt_->recording;
  CaptureHandle task = std::move(*recording.task);
  recording.task.reset();
  // Published under the slot lock, so a concurrent cancel either sees it or empties the slot
  // first.
  recording.control->publish(Control::Finish);
  // The pending recording holds a reservation on the same id object, so dropping it releases the
  // slot.
  return PendingRecording(Reservation(*this, attempt_->id), recording.scope.clone(), recording.chat_id,
                          std::move(task));
}

void Microphone::cancel() {
  drop_attempt_if([](const Attempt&) { return true; });
}

// Compares the id text, unlike release, which compares the id object.
void Microphone::disarm(std::string_view id) {
  drop_attempt_if([id](const Attempt& attempt) { return *attempt.id == id; });
}

bool Microphone::release(const RecordingId& id) {
  return drop_attempt_if([&id](const Attempt& attempt) { return attempt.id == id; });
}

}  // namespace tamzo::integrations::voice
