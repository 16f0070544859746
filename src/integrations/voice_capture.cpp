/*
 * Records one voice capture from the host's default input device and returns it as PCM bytes.
 * capture() opens the device, checks its config and builds an input stream whose data and error
 * callbacks write only into a CaptureBuffer shared under its mutex. It then blocks the calling
 * thread on the run time in wait_for_end, which watches the session generation, the Control watch,
 * a deadline and the buffer's wake signal. The stream is destroyed before the buffer is read, and
 * the bytes are answered only when the outcome is keep and no stream error was recorded.
 * StartMarks records each start stage and marks the start as ended when no audio arrived.
 */
#include "integrations/voice_capture.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

#include "runtime/select.hpp"

namespace tamzo::integrations::voice::native_capture {
namespace {

// keep makes capture answer the bytes, unless the stream failed; discard makes it answer
// microphone_unavailable.
enum class Outcome { keep, discard };

// Completes once the published generation is no longer `generation`.
runtime::Task<void> generation_moves(session::GenerationReceiver& generations, std::uint64_t generation) {
  while (generations.current() == generation) co_await generations.changed();
}

// Completes once the control value leaves Continue or the channel closes.
runtime::Task<void> control_moves(runtime::WatchReceiver<Control>& control) {
  try {
    while (control.borrow() == Control::Continue && !control.closed()) co_await control.changed();
  } catch (const boost::system::system_error& error) {
    // A closed channel ends the wait; a cancellation goes on up.
    if (error.code() != boost::asio::error::broken_pipe) throw;
  }
}

// Completes on the buffer's wake signal, which the data callback gives when the buffer is full and
// the error callback gives on a stream error.
runtime::Task<void> woken(CaptureBuffer& buffer) { co_await buffer.wake.notified(); }

// Waits for the first reason to end the capture. Whenever the wait wakes the
// reasons are checked in a fixed order: a session change wins over a stop
// request, and a stop request over the time limit and a full buffer.
runtime::Task<Outcome> wait_for_end(CaptureRequest& request, CaptureBuffer& buffer, runtime::Duration limit) {
  const auto deadline = runtime::Clock::now() + limit;
  // Set when the wake signal won; the next pass checks session and control first, then keeps. A
  // stream error also arrives here as keep, and capture discards it through the failed flag.
  bool woke = false;
  for (;;) {
    if (request.generations.current() != request.generation) co_return Outcome::discard;
    if (request.control.closed()) co_return Outcome::discard;
    switch (request.control.borrow()) {
      case Control::Finish:
        co_return Outcome::keep;
      case Control::Cancel:
        co_return Outcome::discard;
      case Control::Continue:
        break;
    }
    const auto now = runtime::Clock::now();
    if (now >= deadline || woke) co_return Outcome::keep;
    // Whichever wait ends first only restarts the loop; every reason is read again at the top.
    auto which = co_await runtime::select(
        runtime::Preference::in_order, generation_moves(request.generations, request.generation),
        control_moves(request.control), runtime::sleep(deadline - now), woken(buffer));
    // Index 3 is woken(buffer), the fourth argument counted from zero; a finished sleep (index 2)
    // is caught by the deadline test on the next pass.
    if (which.index() == 3) woke = true;
  }
}

template <SampleFormat Format>
std::unique_ptr<InputStream> build_stream(InputDevice& device, const InputConfig& config,
                                          std::shared_ptr<CaptureBuffer> buffer) {
  auto data = [buffer, converter = PcmConverter(config.channels, config.sample_rate)](
                  std::span<const std::byte> samples) mutable {
    std::lock_guard lock(buffer->mutex);
    Captured& captured = buffer->captured;
    if (captured.failed) return;
    converter.append<Format>(samples, captured.bytes);
    // A chunk may yield no output yet, so ready is held back until the buffer really holds audio.
    if (captured.bytes.empty()) return;
    // exchange empties ready, so the first audio is signalled only once; StartMarks reads the
    // emptied ready to know that first_audio was already marked.
    if (auto ready = std::exchange(captured.ready, std::nullopt)) {
      if (captured.progress) captured.progress->enter(StartStage::first_audio);
      ready->send({});
    }
    if (captured.bytes.size() == max_pcm_bytes) buffer->wake.notify_one();
  };
  // Sets failed under the lock so later data is ignored, then wakes the capture outside the lock.
  auto error = [buffer] {
    {
      std::lock_guard lock(buffer->mutex);
      buffer->captured.failed = true;
    }
    buffer->wake.notify_one();
  };
  return device.build_input_stream(config, Format, std::move(data), std::move(error));
}

}  // namespace

bool recording_allowed(const runtime::WatchReceiver<Control>& control, const session::GenerationReceiver& generations,
                       std::uint64_t generation) {
  return control.borrow() == Control::Continue && !control.closed() && generations.current() == generation;
}

std::unique_ptr<InputStream> input_stream(InputDevice& device, const InputConfig& config, SampleFormat format,
                                          std::shared_ptr<CaptureBuffer> buffer) {
  switch (format) {
    case SampleFormat::i8:
      return build_stream<SampleFormat::i8>(device, config, std::move(buffer));
    case SampleFormat::i16:
      return build_stream<SampleFormat::i16>(device, config, std::move(buffer));
    case SampleFormat::i24:
      return build_stream<SampleFormat::i24>(device, config, std::move(buffer));
    case SampleFormat::i32:
      return build_stream<SampleFormat::i32>(device, config, std::move(buffer));
    case SampleFormat::i64:
      return build_stream<SampleFormat::i64>(device, config, std::move(buffer));
    case SampleFormat::u8:
      return build_stream<SampleFormat::u8>(device, config, std::move(buffer));
    case SampleFormat::u16:
      return build_stream<SampleFormat::u16>(device, config, std::move(buffer));
    case SampleFormat::u24:
      return build_stream<SampleFormat::u24>(device, config, std::move(buffer));
    case SampleFormat::u32:
      return build_stream<SampleFormat::u32>(device, config, std::move(buffer));
    case SampleFormat::u64:
      return build_stream<SampleFormat::u64>(device, config, std::move(buffer));
    case SampleFormat::f32:
      return build_stream<SampleFormat::f32>(device, config, std::move(buffer));
    case SampleFormat::f64:
      return build_stream<SampleFormat::f64>(device, config, std::move(buffer));
  }
  return nullptr;
}

namespace {

// Marks the steps of a capture's start; a capture that returns before its
// first audio is marked as ended.
class StartMarks {
 public:
  explicit StartMarks(std::shared_ptr<StartProgress> progress) : progress_(std::move(progress)) {}
  StartMarks(const StartMarks&) = delete;
  StartMarks& operator=(const StartMarks&) = delete;
  // Marks ended when the capture returns before any audio, for example on an early return before
  // watch() was called, or with a buffer whose ready is still set.
  ~StartMarks() {
    if (!progress_) return;
    if (buffer_) {
      std::lock_guard lock(buffer_->mutex);
      // The data callback marked the first audio itself.
      if (!buffer_->captured.ready) return;
    }
    progress_->enter(StartStage::ended);
  }
  void enter(StartStage stage) {
    if (progress_) progress_->enter(stage);
  }
  void watch(std::shared_ptr<CaptureBuffer> buffer) { buffer_ = std::move(buffer); }

 private:
  std::shared_ptr<StartProgress> progress_;
  std::shared_ptr<CaptureBuffer> buffer_;
};

}  // namespace

Result<PcmBytes> capture(AudioHost& host, runtime::Runtime& runtime, CaptureRequest request) {
  StartMarks marks(request.progress);
  // Checked before the device is touched, so a recording already cancelled or from an older
  // session opens nothing.
  if (!recording_allowed(request.control, request.generations, request.generation)) return microphone_unavailable;

  marks.enter(StartStage::opening_device);
  auto device = host.default_input_device();
  if (!device) return microphone_unavailable;
  marks.enter(StartStage::reading_config);
  auto config = device->default_input_config();
  if (!config) return microphone_unavailable;

  auto buffer = std::make_shared<CaptureBuffer>();
  buffer->captured.bytes.reserve(max_pcm_bytes);
  // The ready sender moves into the buffer for the data callback to fire; if capture returns
  // first, the buffer and sender go with it, which ends the arm's wait for first audio.
  buffer->captured.ready.emplace(std::move(request.ready));
  buffer->captured.progress = request.progress;
  marks.watch(buffer);

  // Rejects, for example, a 2'000 Hz rate, zero or more than 64 channels, or an unknown format
  // number before it is cast to SampleFormat.
  if (config->sample_rate < min_sample_rate || config->sample_rate > max_sample_rate || config->channels < 1 ||
      config->channels > max_channels || config->format > highest_format_number) {
    return microphone_unavailable;
  }

  marks.enter(StartStage::building_stream);
  auto stream = input_stream(*device, *config, static_cast<SampleFormat>(config->format), buffer);
  if (!stream) return microphone_unavailable;
  // Opening the device and building the stream take time, so the session and control are checked
  // again before playing.
  if (!recording_allowed(request.control, request.generations, request.generation)) return microphone_unavailable;
  marks.enter(StartStage::starting_stream);
  if (!stream->play()) return microphone_unavailable;
  {
    // Audio may have flowed before play() returned.
    std::lock_guard lock(buffer->mutex);
    // awaiting_audio is entered only while no audio has come, so it never follows first_audio.
    if (buffer->captured.ready) marks.enter(StartStage::awaiting_audio);
  }

  Outcome outcome = Outcome::discard;
  try {
    outcome = runtime.block_on(wait_for_end(request, *buffer, request.length_limit));
  } catch (...) {
    // The run time is stopping: nothing waits for this recording any more.
  }
  // The device stops delivering before the buffer is read.
  stream.reset();

  std::lock_guard lock(buffer->mutex);
  if (outcome == Outcome::keep && !buffer->captured.failed) return std::move(buffer->captured.bytes);
  return microphone_unavailable;
}

}  // namespace tamzo::integrations::voice::native_capture
