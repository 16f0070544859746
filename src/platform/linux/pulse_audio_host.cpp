/*
 * Captures microphone audio from a PulseAudio server through the libpulse functions that
 * load_pulse_library returns. PulseAudioHost loads those functions once, opens a Connection (a
 * threaded main loop and a context on it), asks the server for its default source and wraps it in
 * a PulseDevice. The device reads that source's sample spec and channel map, and
 * build_input_stream connects a corked PulseStream that play() uncorks. Each libpulse call runs
 * with the loop locked, and each step that waits on the server sleeps on the loop until a timer
 * set to the call limit fires. Captured bytes reach the data callback on the loop's thread, and a
 * failed stream calls the error callback once.
 */
#include "platform/linux/pulse_audio_host.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/pulse_library.hpp"

namespace tamzo::platform {
namespace {

using integrations::voice::DataCallback;
using integrations::voice::ErrorCallback;
using integrations::voice::InputConfig;
using integrations::voice::InputDevice;
using integrations::voice::InputStream;
using integrations::voice::SampleFormat;

// The name the context gives itself to the server.
constexpr const char* client_name = "Тамзо";
constexpr const char* stream_name = "voice message";

// The server connection of one device: a threaded main loop (the audio
// thread) and a context on it. Every libpulse call below is made with the
// loop locked; callbacks run on the loop's thread with the lock held.
class Connection {
 public:
  // pa_ refers into *library_, so library_ must stay declared before pa_ to be initialised first;
  // holding the shared_ptr keeps the function table alive as long as the connection.
  Connection(std::shared_ptr<const PulseLibrary> library, std::chrono::milliseconds call_limit)
      : library_(std::move(library)), pa_(*library_), call_limit_(call_limit) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A loop that was never created means there is nothing to tear down. The state callback is
  // cleared before disconnecting so it cannot signal while the connection is being destroyed. The
  // lock is released before threaded_mainloop_stop, which must not be called with it held.
  ~Connection() {
    if (!loop_) return;
    pa_.threaded_mainloop_lock(loop_);
    if (context_) {
      pa_.context_set_state_callback(context_, nullptr, nullptr);
      pa_.context_disconnect(context_);
      pa_.context_unref(context_);
    }
    pa_.threaded_mainloop_unlock(loop_);
    pa_.threaded_mainloop_stop(loop_);
    pa_.threaded_mainloop_free(loop_);
  }

  // Starts the loop and connects to the server; false when it is not ready
  // within the limit.
  bool open() {
    // On any failure here, whatever was already made is released by the destructor.
    loop_ = pa_.threaded_mainloop_new();
    if (!loop_ || pa_.threaded_mainloop_start(loop_) < 0) return false;
    Locked locked(*this);
    context_ = pa_.context_new(pa_.threaded_mainloop_get_api(loop_), client_name);
    if (!context_) return false;
    pa_.context_set_state_callback(context_, &Connection::on_context_state, this);
    // With PA_CONTEXT_NOAUTOSPAWN no server is started when none runs, so connecting fails
    // instead.
    if (pa_.context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    // The wait also ends on a failed state, so readiness is checked again after it returns.
    return wait([this] {
             const pa_context_state_t state = pa_.context_get_state(context_);
             return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
           }) &&
           pa_.context_get_state(context_) == PA_CONTEXT_READY;
  }

  pa_context* context() const { return context_; }
  const PulseLibrary& pa() const { return pa_; }

  // Holds the loop's lock for a scope.
  class Locked {
   public:
    explicit Locked(Connection& connection) : pa_(connection.pa_), loop_(connection.loop_) {
      pa_.threaded_mainloop_lock(loop_);
    }
    ~Locked() { pa_.threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    const PulseLibrary& pa_;
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: sleeps on the loop until `done` holds or the call
  // limit passes; answers `done` at the end. Callbacks that change what
  // `done` reads call `signal`.
  template <class Done>
  bool wait(Done done) {
    // The timer runs on the loop: when it fires, on_expiry sets `expired` and wakes the wait. With
    // a call limit of 500 ms it fires 500000 µs after rtclock_now. Without a timer the wait
    // answers `done` at once rather than risk sleeping forever.
    bool expired = false;
    Expiry expiry{&pa_, loop_, &expired};
    pa_time_event* timer = pa_.context_rttime_new(
        context_, pa_.rtclock_now() + std::chrono::duration_cast<std::chrono::microseconds>(call_limit_).count(),
        &Connection::on_expiry, &expiry);
    if (!timer) return done();
    while (!done() && !expired) pa_.threaded_mainloop_wait(loop_);
    // The timer is freed before returning so that on_expiry can never touch `expiry`, which lives
    // on this stack frame.
    pa_.threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
  }

  // Runs an operation to its end (bounded); false when it did not finish,
  // in which case it is cancelled and its callback never runs.
  bool complete(pa_operation* operation) {
    // A null operation means the request could not be sent; it counts as not finished. Cancelling
    // an unfinished one matters because its callback points at data on the caller's stack.
    if (!operation) return false;
    const bool finished =
        wait([this, operation] { return pa_.operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished) pa_.operation_cancel(operation);
    pa_.operation_unref(operation);
    return finished;
  }

  void signal() { pa_.threaded_mainloop_signal(loop_, 0); }

 private:
  // What the timer callback writes to; valid only until wait frees the timer.
  struct Expiry {
    const PulseLibrary* pa;
    pa_threaded_mainloop* loop;
    bool* expired;
  };

  // Only wakes the waiter; the waiting predicate reads the state itself.
  static void on_context_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

  static void on_expiry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* expiry = static_cast<Expiry*>(data);
    *expiry->expired = true;
    expiry->pa->threaded_mainloop_signal(expiry->loop, 0);
  }

  std::shared_ptr<const PulseLibrary> library_;
  const PulseLibrary& pa_;
  std::chrono::milliseconds call_limit_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// How a source's sample format is captured: the format asked of the server
// and the sample type our capture then receives.
struct CaptureFormat {
  pa_sample_format_t asked;
  SampleFormat delivered;
};

// Formats are asked in native byte order, so the server converts from the source's order; A-law,
// μ-law and 16-bit sources are all captured as native 16-bit. A source format not listed gives
// nothing, and default_input_config then offers no config.
std::optional<CaptureFormat> capture_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return CaptureFormat{PA_SAMPLE_U8, SampleFormat::u8};
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return CaptureFormat{PA_SAMPLE_S16NE, SampleFormat::i16};
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE:
      return CaptureFormat{PA_SAMPLE_S24_32NE, SampleFormat::i24};
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
      return CaptureFormat{PA_SAMPLE_S32NE, SampleFormat::i32};
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE:
      return CaptureFormat{PA_SAMPLE_FLOAT32NE, SampleFormat::f32};
    default:
      return std::nullopt;
  }
}

// The format to ask of the server for a sample type the caller chose.
std::optional<pa_sample_format_t> asked_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::u8:
      return PA_SAMPLE_U8;
    case SampleFormat::i16:
      return PA_SAMPLE_S16NE;
    case SampleFormat::i24:
      return PA_SAMPLE_S24_32NE;
    case SampleFormat::i32:
      return PA_SAMPLE_S32NE;
    case SampleFormat::f32:
      return PA_SAMPLE_FLOAT32NE;
    default:
      return std::nullopt;
  }
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, SampleFormat format, DataCallback data, ErrorCallback error)
      : connection_(std::move(connection)),
        sign_extend_24_(format == SampleFormat::i24),
        data_(std::move(data)),
        error_(std::move(error)) {}

  // The lock is taken even with no stream, and both callbacks are cleared before disconnecting so
  // that neither reaches this object after it is gone.
  ~PulseStream() override {
    Connection::Locked locked(*connection_);
    if (!stream_) return;
    pa().stream_set_state_callback(stream_, nullptr, nullptr);
    pa().stream_set_read_callback(stream_, nullptr, nullptr);
    pa().stream_disconnect(stream_);
    pa().stream_unref(stream_);
  }

  // Connects a corked record stream to `source`; false when the server
  // refuses or does not answer in time.
  bool connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map& map) {
    Connection::Locked locked(*connection_);
    stream_ = pa().stream_new(connection_->context(), stream_name, &spec, &map);
    if (!stream_) return false;
    // Both callbacks receive `this`, so the stream stays at a fixed address behind its unique_ptr.
    pa().stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa().stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_buffer_attr attributes;
    // Each field becomes all ones, which libpulse reads as its default.
    std::memset(&attributes, 0xff, sizeof attributes);  // every field at the server's default
    // Fragment size in bytes for the pulse_fragment duration; for instance 20 ms of 48000 Hz
    // stereo 16-bit is 48000 × 2 × 2 × 0.02 = 3840 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(
        pa().usec_to_bytes(std::chrono::duration_cast<std::chrono::microseconds>(pulse_fragment).count(), &spec));
    scratch_.reserve(4 * attributes.fragsize);
    // Corked so no data flows until play(); ADJUST_LATENCY lets fragsize set the latency;
    // DONT_MOVE keeps the stream on this source rather than letting the server move it elsewhere.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa().stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) return false;
    const bool settled = connection_->wait([this] {
      const pa_stream_state_t state = pa().stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    // ready_ is set only now, so a failure while connecting is reported through this false return
    // and not through the error callback.
    if (!settled || pa().stream_get_state(stream_) != PA_STREAM_READY) return false;
    ready_ = true;
    return true;
  }

  bool play() override {
    Connection::Locked locked(*connection_);
    // A failed stream is not restarted.
    if (!stream_ || failed_) return false;
    int succeeded = 0;
    Completion completion{connection_.get(), &succeeded};
    // `completion` lives on this stack; complete cancels the operation if it does not finish, so
    // on_success never writes to it afterwards.
    if (!connection_->complete(pa().stream_cork(stream_, 0, &PulseStream::on_success, &completion))) return false;
    return succeeded != 0;
  }

 private:
  struct Completion {
    Connection* connection;
    int* succeeded;
  };

  const PulseLibrary& pa() const { return connection_->pa(); }

  static void on_success(pa_stream*, int success, void* data) {
    auto* completion = static_cast<Completion*>(data);
    *completion->succeeded = success;
    completion->connection->signal();
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const pa_stream_state_t state = self->pa().stream_get_state(stream);
    // Failures before ready_ are left for connect to report.
    if (self->ready_ && !PA_STREAM_IS_GOOD(state)) self->fail();
    self->connection_->signal();
  }

  // Drains everything readable in one callback. A readable size of -1 or a failed peek is a stream
  // error. Each peeked fragment, holes included, must be dropped before the next can be peeked.
  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    for (;;) {
      const std::size_t readable = self->pa().stream_readable_size(stream);
      if (readable == static_cast<std::size_t>(-1)) return self->fail();
      if (readable == 0 || self->failed_) return;
      const void* bytes = nullptr;
      std::size_t length = 0;
      if (self->pa().stream_peek(stream, &bytes, &length) < 0) return self->fail();
      if (length == 0) return;
      // A hole (no data for a stretch of the stream) is skipped.
      if (bytes) self->deliver(static_cast<const std::byte*>(bytes), length);
      self->pa().stream_drop(stream);
    }
  }

  void deliver(const std::byte* bytes, std::size_t length) {
    if (!sign_extend_24_) {
      data_(std::span<const std::byte>(bytes, length));
      return;
    }
    // The server leaves the top byte of a 24-in-32 sample zero; the capture
    // reads the word as a signed 24-bit value.
    const std::size_t words = length / 4;
    scratch_.resize(words);
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t word;
      std::memcpy(&word, bytes + 4 * i, 4);
      scratch_[i] = static_cast<std::int32_t>(word << 8) >> 8;
    }
    data_(std::as_bytes(std::span<const std::int32_t>(scratch_)));
  }

  // Reports the error at most once per stream.
  void fail() {
    if (failed_) return;
    failed_ = true;
    error_();
  }

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  const bool sign_extend_24_;
  std::vector<std::int32_t> scratch_;
  DataCallback data_;
  ErrorCallback error_;
  // Touched with the loop locked only.
  bool ready_ = false;
  bool failed_ = false;
};

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  // on_info runs once per matching source and once more with `end` set; `found` is set only from a
  // real entry. The source's channel map is stored for build_input_stream.
  std::optional<InputConfig> default_input_config() override {
    struct Query {
      Connection* connection;
      bool found = false;
      pa_sample_spec spec{};
      pa_channel_map map{};
    } query{connection_.get()};
    Connection::Locked locked(*connection_);
    auto on_info = [](pa_context*, const pa_source_info* info, int end, void* data) {
      auto* query = static_cast<Query*>(data);
      if (end == 0 && info) {
        query->found = true;
        query->spec = info->sample_spec;
        query->map = info->channel_map;
      }
      query->connection->signal();
    };
    if (!connection_->complete(
            pa().context_get_source_info_by_name(connection_->context(), source_.c_str(), on_info, &query)) ||
        !query.found || !pa().sample_spec_valid(&query.spec)) {
      return std::nullopt;
    }
    auto format = capture_format(query.spec.format);
    if (!format) return std::nullopt;
    map_ = query.map;
    return InputConfig{query.spec.rate, query.spec.channels, static_cast<std::uint32_t>(format->delivered)};
  }

  std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, SampleFormat format, DataCallback data,
                                                  ErrorCallback error) override {
    auto asked = asked_format(format);
    // Channels are checked against PA_CHANNELS_MAX before narrowing to uint8_t, so 300 cannot wrap
    // to 44.
    if (!asked || config.channels > PA_CHANNELS_MAX) return nullptr;
    pa_sample_spec spec{*asked, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa().sample_spec_valid(&spec)) return nullptr;
    // The source's own channel map, so that the server does not remix.
    pa_channel_map map = map_;
    // No stored map (channels 0, before default_input_config) or a different channel count falls
    // back to the default map for that count.
    if (map.channels != spec.channels || !pa().channel_map_valid(&map)) {
      if (!pa().channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT)) return nullptr;
    }
    auto stream = std::make_unique<PulseStream>(connection_, format, std::move(data), std::move(error));
    // On failure the unique_ptr destroys the stream, which disconnects it under the lock.
    if (!stream->connect(source_, spec, map)) return nullptr;
    return stream;
  }

 private:
  const PulseLibrary& pa() const { return connection_->pa(); }

  std::shared_ptr<Connection> connection_;
  std::string source_;
  pa_channel_map map_{};
};

}  // namespace

// Loaded on the first call; a failed load leaves library_ null, so the next call tries again.
std::shared_ptr<const PulseLibrary> PulseAudioHost::library() {
  std::lock_guard lock(library_mutex_);
  if (!library_) library_ = load_pulse_library(library_name_);
  return library_;
}

std::unique_ptr<InputDevice> PulseAudioHost::default_input_device() {
  auto library = this->library();
  if (!library) return nullptr;
  // Each device gets its own connection and so its own loop thread.
  auto connection = std::make_shared<Connection>(std::move(library), call_limit_);
  if (!connection->open()) return nullptr;
  struct Query {
    Connection* connection;
    std::string source;
  } query{connection.get()};
  {
    Connection::Locked locked(*connection);
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
      auto* query = static_cast<Query*>(data);
      // The name is copied inside the callback because `info` is only valid while it runs.
      if (info && info->default_source_name) query->source = info->default_source_name;
      query->connection->signal();
    };
    if (!connection->complete(connection->pa().context_get_server_info(connection->context(), on_info, &query)))
      return nullptr;
  }
  // An empty name means the server reported no default source.
  if (query.source.empty()) return nullptr;
  return std::make_unique<PulseDevice>(std::move(connection), std::move(query.source));
}

}  // namespace tamzo::platform
