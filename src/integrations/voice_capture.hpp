#pragma once

// One voice recording captured from the default input device and converted,
// while it arrives, into at most 120 s of 16 kHz mono 16-bit PCM. The capture
// runs as one blocking call on a thread of the blocking pool; the device's
// callbacks run on the audio component's thread and only touch the shared
// CaptureBuffer. The command side speaks to the capture only through the
// Control watch and the session generation.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "integrations/audio_host.hpp"
#include "integrations/voice.hpp"
#include "integrations/voice_pcm.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "runtime/watch.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations::voice::native_capture {

inline constexpr std::uint32_t min_sample_rate = 4'000;
inline constexpr std::uint32_t max_sample_rate = 384'000;
inline constexpr std::uint32_t max_channels = 64;

using ReadySender = runtime::OneshotSender<std::monostate>;

// Everything the device callbacks write, behind one lock.
struct Captured {
  // Allocated with its final capacity before the stream is built.
  PcmBytes bytes;
  // Fired once, when `bytes` first holds output.
  std::optional<ReadySender> ready;
  // The stream reported an error: nothing more is converted.
  bool failed = false;
  // Told of the first audio; may be null.
  std::shared_ptr<StartProgress> progress;
};

// Shared by the capture call and the two callbacks.
struct CaptureBuffer {
  std::mutex mutex;
  Captured captured;
  // Wakes the capture call when the buffer is full or the stream failed; a
  // signal given before the call waits is remembered.
  runtime::Notify wake;
};

// The inputs handed over by the command side.
struct CaptureRequest {
  runtime::WatchReceiver<Control> control;
  session::GenerationReceiver generations;
  std::uint64_t generation = 0;
  ReadySender ready;
  runtime::Duration length_limit = VoiceLimits{}.recording;
  // Where the capture marks the steps of its start; may be null.
  std::shared_ptr<StartProgress> progress;
};

// True while the capture may go on: Continue is set, the control channel is
// open (its Recording still exists) and the session generation is the one
// the recording began under.
bool recording_allowed(const runtime::WatchReceiver<Control>& control, const session::GenerationReceiver& generations,
                       std::uint64_t generation);

// Builds the input stream for `format`, whose data callback converts into
// `buffer` through a new PcmConverter; null when the component refuses.
std::unique_ptr<InputStream> input_stream(InputDevice& device, const InputConfig& config, SampleFormat format,
                                          std::shared_ptr<CaptureBuffer> buffer);

// Captures until the session changes, the control value leaves Continue, the
// length limit passes or the buffer fills up (or the stream fails), in that
// order of precedence. Answers the PCM when the outcome is to keep it, and
// "microphone_unavailable" for every failure and discard. Blocks its thread
// for the whole recording, waiting through `runtime` (it must not run on a
// worker thread of that run time).
Result<PcmBytes> capture(AudioHost& host, runtime::Runtime& runtime, CaptureRequest request);

}  // namespace tamzo::integrations::voice::native_capture
