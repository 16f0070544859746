#pragma once

// Voice recordings: the microphone gate that lets at most one recording
// attempt exist, the control value through which the command side speaks to a
// running capture, recording ids, the WAV container and the answer records of
// the voice commands.
//
// The attempt slot says whether a recording attempt exists (arming, stopping,
// disarming and cancelling act on it). The capture permit is held by the
// capture job on the blocking pool from its start until it returns, even after
// its attempt was dropped, so a new capture never opens the device while the
// previous one still runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "integrations/audio_host.hpp"
#include "integrations/voice_pcm.hpp"
#include "json/bounded.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/timing.hpp"
#include "runtime/watch.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations::voice {

using errors::microphone_unavailable;

// What a running capture is told to do; carried by a watch channel.
enum class Control : std::uint8_t {
  Continue = 0,  // keep capturing
  Finish = 1,    // stop and deliver the audio
  Cancel = 2,    // stop and discard the audio
};

// Time limits of the voice commands and of one recording.
struct VoiceLimits {
  // The check that the chat may receive voice, paging included.
  runtime::Duration conversation_check = std::chrono::seconds{5};
  // Waiting for the previous capture to give the device back.
  runtime::Duration capture_permit = std::chrono::seconds{1};
  // From starting the capture to its first converted audio.
  runtime::Duration first_audio = std::chrono::seconds{4};
  // From a stop request to the capture's result.
  runtime::Duration capture_result = std::chrono::seconds{3};
  // The longest recording.
  runtime::Duration recording = std::chrono::seconds{120};
};

// ---- diagnostics ----

// Where the voice commands can write one line when a start of the microphone
// fails: which step refused or which time limit ran out, and how long it had
// waited. The line names steps and times only, never a chat, a recording id
// or anything of the session. The application writes no log, so only a test
// gives one.
using DiagnosticSink = std::function<void(std::string_view line)>;

// The steps of a capture's start, in the order the capture passes them.
enum class StartStage : std::uint8_t {
  queued,           // waiting for a thread of the blocking pool
  opening_device,   // the audio host: its library, the server connection, the default input
  reading_config,   // the device's default input configuration
  building_stream,  // the input stream, connected to the device
  starting_stream,  // asking the device to start delivering
  awaiting_audio,   // started; no converted audio yet
  first_audio,      // the first converted audio arrived
  ended,            // the capture returned before its first audio
};

std::string_view stage_name(StartStage stage);

// How far a capture's start has got, with the time each step began. The
// capture marks its steps from the blocking pool and the audio thread; the
// command reads them when its wait for the first audio runs out.
class StartProgress {
 public:
  StartProgress();
  void enter(StartStage stage);
  // "queued 2 ms, opening_device 3998 ms (running)": each step with the time
  // spent in it, up to `now` for the last one.
  std::string describe(runtime::Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<StartStage, runtime::Clock::time_point>> marks_;
};

// ---- WAV ----

inline constexpr std::size_t wav_header_bytes = 44;

struct Wav {
  std::string bytes;
  std::uint32_t duration_millis = 0;
};

// A canonical 44-byte-header PCM WAV (mono, 16 kHz, 16-bit) around `pcm`; a
// trailing odd byte is dropped. Fewer than 2 or more than 3,840,000 bytes of
// PCM are "microphone_unavailable".
Result<Wav> encode_wav(PcmBytes pcm);

// ---- answer records ----

// The answer of microphone_arm.
struct ActiveVoiceRecording {
  std::string recording_id;
  json::OrderedJson to_json() const;
};

// The answer of microphone_stop.
struct VoiceRecording {
  std::string bytes_base64;
  std::uint32_t duration_millis = 0;
  json::OrderedJson to_json() const;
};

// ---- recording ids ----

// Fills the buffer with random bytes; false when the source fails.
using EntropySource = std::function<bool(std::span<std::uint8_t>)>;

// The system's entropy call (getentropy).
bool system_entropy(std::span<std::uint8_t> bytes);

inline constexpr std::size_t recording_id_random_bytes = 16;

// 16 random bytes in URL-safe Base64 without padding (22 characters), or
// nothing when the entropy source fails.
std::optional<std::string> make_recording_id(const EntropySource& entropy);

// ---- the microphone gate ----

// An attempt's id. Compared by text in stop and disarm, and by object
// identity in release, so that an attempt made later with equal text is never
// mistaken for this one.
using RecordingId = std::shared_ptr<const std::string>;

using CaptureResult = Result<PcmBytes>;
// The capture job's handle: its result, once it has returned. Dropping it
// detaches the job without stopping it.
using CaptureHandle = runtime::OneshotReceiver<CaptureResult>;
// Fired once, at the capture's first converted audio.
using ReadyReceiver = runtime::OneshotReceiver<std::monostate>;

// A capture in progress, as its attempt holds it. Destroying it sends Cancel
// first; then its control sender closes the channel, which a capture that
// still runs also takes as a discard.
struct Recording {
  Recording(session::SessionScope scope, std::string chat_id, std::unique_ptr<runtime::Watch<Control>> control,
            CaptureHandle task);
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&&) = delete;
  ~Recording();

  session::SessionScope scope;
  std::string chat_id;
  std::unique_ptr<runtime::Watch<Control>> control;
  // Taken out by Microphone::stop.
  std::optional<CaptureHandle> task;
};

struct Attempt {
  RecordingId id;
  // Absent while the attempt is only reserved.
  std::optional<Recording> recording;
};

class Microphone;

// The command side's claim on the attempt it created. Destroyed while armed,
// it drops that attempt (and only that one).
class Reservation {
 public:
  Reservation(Microphone& microphone, RecordingId id) noexcept : microphone_(&microphone), id_(std::move(id)) {}
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation();

  const RecordingId& id() const noexcept { return id_; }
  bool armed() const noexcept { return armed_; }
  // The attempt now outlives this reservation.
  void keep() noexcept { armed_ = false; }

  // Starts the capture for this reservation's attempt on the blocking pool,
  // holding `permit` for as long as the capture runs, and stores its
  // Recording in the attempt. Fails (giving the permit back) when the slot
  // no longer holds this very attempt or `scope` is no longer current.
  // Answers the receiver of the first-audio signal; the capture marks its
  // steps in `progress`.
  Result<ReadyReceiver> start(runtime::Runtime& runtime, const session::SessionService& session,
                              const session::SessionScope& scope, const std::string& chat_id,
                              runtime::Semaphore::Permit permit, std::shared_ptr<StartProgress> progress = nullptr);

  // Once the first audio has arrived: when the slot still holds this very
  // attempt with its recording, `scope` is still current and the capture
  // has not been told to stop, lets the attempt outlive this reservation
  // and answers its id; else "microphone_unavailable".
  Result<std::string> confirm(const session::SessionService& session, const session::SessionScope& scope);

 private:
  friend class PendingRecording;

  Microphone* microphone_;
  RecordingId id_;
  bool armed_ = true;
};

// A recording told to finish, whose result is awaited by microphone_stop.
// Destroying it drops its attempt (its reservation is armed).
class PendingRecording {
 public:
  PendingRecording(Reservation reservation, session::SessionScope scope, std::string chat_id, CaptureHandle task)
      : reservation_(std::move(reservation)),
        scope_(std::move(scope)),
        chat_id_(std::move(chat_id)),
        task_(std::move(task)) {}

  const session::SessionScope& scope() const noexcept { return scope_; }
  const std::string& chat_id() const noexcept { return chat_id_; }

  // Waits at most `limit` for the capture's PCM. Expiry (the capture is left
  // to end by itself), a capture that failed or discarded, or one that ended
  // without an answer: "microphone_unavailable".
  runtime::Task<Result<PcmBytes>> receive(runtime::Duration limit);

  // Drops the attempt; "microphone_unavailable" when it was gone already.
  Result<void> finish();

 private:
  Reservation reservation_;
  session::SessionScope scope_;
  std::string chat_id_;
  CaptureHandle task_;
};

class Microphone {
 public:
  struct Options {
    // The audio host the setup hook hands in; without one no capture starts.
    std::shared_ptr<AudioHost> host;
    // getentropy when empty.
    EntropySource entropy;
    VoiceLimits limits;
    // Nothing is written when empty.
    DiagnosticSink diagnostics;
  };

  Microphone();
  explicit Microphone(Options options);
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;
  ~Microphone();

  const VoiceLimits& limits() const noexcept { return options_.limits; }
  void report(std::string_view line) const {
    if (options_.diagnostics) options_.diagnostics(line);
  }

  // A new attempt with a fresh id, or "microphone_unavailable" when any
  // attempt exists or no id can be made.
  Result<Reservation> reserve();
  // Tells the recording with this id to finish and hands out its capture
  // handle; "microphone_unavailable" for an unknown id, an attempt without
  // a recording, or a second stop.
  Result<PendingRecording> stop(std::string_view id);
  // Drops any attempt.
  void cancel();
  // Drops the attempt whose id has this text.
  void disarm(std::string_view id);
  // Drops the attempt whose id is this very object; true when it did.
  bool release(const RecordingId& id);

  // Waits for the capture permit (given back when a capture returns).
  runtime::Task<runtime::Semaphore::Permit> acquire_capture_permit() { return capture_permit_.acquire(); }

 private:
  friend class Reservation;

  // Takes the attempt out of the slot when `drop` says so and destroys it
  // with the lock still held, after the slot is empty.
  template <class Predicate>
  bool drop_attempt_if(Predicate drop);

  std::mutex attempt_mutex_;
  std::optional<Attempt> attempt_;
  runtime::Semaphore capture_permit_{1};
  Options options_;
};

}  // namespace tamzo::integrations::voice
