// The capture through the PulseAudio backend against a real server (started
// by with_pulseaudio.sh), fed with known samples through a pipe source. The
// PCM must equal an independent computation over the samples written, from
// the frame at which the stream began, and read back as a WAV by Python's
// wave module.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64.hpp"
#include "integrations/native_integrations.hpp"
#include "integrations/voice.hpp"
#include "integrations/voice_capture.hpp"
#include "pcm_reference.hpp"
#include "platform/linux/pulse_audio_host.hpp"
#include "pulse_fixture.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timing.hpp"
#include "service_fixture.hpp"
#include "voice_window.hpp"

namespace tamzo::integrations::voice::testing {
namespace {

using native_capture::CaptureRequest;

constexpr auto kBound = std::chrono::seconds{20};

// How the pipe source's format is written, and what one sample counts as.
struct SourceFormat {
  const char* name;         // pactl's format name
  std::size_t width;        // bytes per sample
  std::int64_t full_scale;  // the integer value standing for 1.0
};

constexpr SourceFormat s16le{"s16le", 2, 32'768};
constexpr SourceFormat s16be{"s16be", 2, 32'768};
constexpr SourceFormat s24_32le{"s24-32le", 4, 8'388'608};
constexpr SourceFormat float32le{"float32le", 4, 32'768};

// Random integer samples in the format's range, the bytes that carry them,
// and the per-frame sums the reference works on.
struct KnownSignal {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> frame_sums;
};

KnownSignal known_signal(const SourceFormat& format, std::uint32_t channels, std::size_t frames, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<std::int64_t> value(-format.full_scale, format.full_scale - 1);
  KnownSignal signal;
  for (std::size_t f = 0; f < frames; ++f) {
    std::int64_t sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::int64_t v = value(engine);
      sum += v;
      std::uint8_t sample[4];
      const std::string_view name = format.name;
      if (name == s16le.name || name == s16be.name) {
        const auto word = static_cast<std::uint16_t>(v);
        sample[0] = static_cast<std::uint8_t>(word & 0xff);
        sample[1] = static_cast<std::uint8_t>(word >> 8);
        if (name == s16be.name) std::swap(sample[0], sample[1]);
      } else if (name == s24_32le.name) {
        // The top byte stays zero, as the server itself writes this format.
        const auto word = static_cast<std::uint32_t>(v) & 0xffffff;
        std::memcpy(sample, &word, 4);
      } else {
        const float f = static_cast<float>(v) / 32768.0f;
        std::memcpy(sample, &f, 4);
      }
      signal.bytes.insert(signal.bytes.end(), sample, sample + format.width);
    }
    signal.frame_sums.push_back(sum);
  }
  return signal;
}

// The frame of `signal` at which the captured output begins, found as the
// one start from which the reference agrees with the whole capture.
std::optional<std::size_t> matching_start(const std::vector<std::int64_t>& captured, const KnownSignal& signal,
                                          std::size_t frames_written, std::uint32_t channels, std::uint32_t rate,
                                          std::int64_t full_scale) {
  std::optional<std::size_t> found;
  const std::span<const std::int64_t> sums(signal.frame_sums.data(), frames_written);
  for (std::size_t start = 0; start < frames_written; ++start) {
    const auto prefix = reference_output(sums.subspan(start), channels, rate, full_scale, 8);
    bool agrees = prefix.size() == 8;
    for (std::size_t j = 0; agrees && j < 8; ++j) agrees = prefix[j].accepts(captured[j]);
    if (!agrees) continue;
    const auto whole = reference_output(sums.subspan(start), channels, rate, full_scale, captured.size());
    if (whole.size() < captured.size()) continue;
    bool all = true;
    for (std::size_t j = 0; all && j < captured.size(); ++j) all = whole[j].accepts(captured[j]);
    if (!all) continue;
    if (found) return std::nullopt;  // two starts fit: the signal identifies nothing
    found = start;
  }
  return found;
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (pulse_directory().empty()) GTEST_SKIP() << "runs under tests/integrations/with_pulseaudio.sh";
  }

  // Starts a capture through the PulseAudio host on a thread of its own.
  void start_capture() {
    auto ready = runtime::make_oneshot<std::monostate>();
    ready_ = std::move(ready.receiver);
    control_ = std::make_unique<runtime::Watch<Control>>(Control::Continue);
    CaptureRequest request{control_->subscribe(), session::GenerationReceiver(generations_), 0,
                           std::move(ready.sender)};
    result_ = std::async(std::launch::async, [this, request = std::move(request)]() mutable {
      return native_capture::capture(host_, runtime_, std::move(request));
    });
  }

  // True once the first converted audio has arrived.
  bool wait_first_audio() {
    auto fired = runtime_.block_on(runtime::with_timeout(kBound, ready_.receive()));
    return fired && *fired;
  }

  Result<PcmBytes> result() {
    if (result_.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("capture did not end");
    return result_.get();
  }

  void TearDown() override {
    control_.reset();
    if (result_.valid()) result_.wait();
  }

  runtime::Runtime runtime_{2, 1};
  platform::PulseAudioHost host_;
  std::shared_ptr<runtime::Watch<std::uint64_t>> generations_ = std::make_shared<runtime::Watch<std::uint64_t>>(0);
  std::unique_ptr<runtime::Watch<Control>> control_;
  ReadyReceiver ready_;
  std::future<Result<PcmBytes>> result_;
};

struct SourceCase {
  const char* name;
  SourceFormat format;
  std::uint32_t rate;
  std::uint32_t channels;
};

TEST_F(PulseCapture, KnownSamplesGiveTheComputedPcm) {
  const SourceCase cases[] = {
      {"s16le_48000_stereo", s16le, 48'000, 2},
      {"s16le_44100_stereo", s16le, 44'100, 2},
      {"s16be_16000_mono_is_byte_swapped_by_the_server", s16be, 16'000, 1},
      {"s24_32le_48000_mono_is_sign_extended", s24_32le, 48'000, 1},
      {"float32le_22050_stereo", float32le, 22'050, 2},
  };
  std::uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownSignal signal = known_signal(c.format, c.channels, 12 * c.rate, seed++);
    PipeSource source("known", c.format.name, c.rate, c.channels);
    PacedWriter writer(source.fifo(), signal.bytes, c.format.width * c.channels, c.rate);

    start_capture();
    ASSERT_TRUE(wait_first_audio());
    // About a second of audio after the first, then stop.
    ASSERT_TRUE(writer.wait_written(writer.frames_written() + c.rate));
    control_->publish(Control::Finish);
    auto pcm = result();
    ASSERT_TRUE(pcm.ok()) << pcm.error().code();
    const std::size_t written = writer.frames_written();

    const auto captured = pcm_samples(*pcm);
    ASSERT_GE(captured.size(), 8'000u);
    EXPECT_TRUE(matching_start(captured, signal, written, c.channels, c.rate, c.format.full_scale))
        << captured.size() << " samples captured from " << written << " frames written";
  }
}

TEST_F(PulseCapture, TheWavReadsBackAsMono16kHz16Bit) {
  const KnownSignal signal = known_signal(s16le, 2, 12 * 48'000, 99);
  PipeSource source("known", "s16le", 48'000, 2);
  PacedWriter writer(source.fifo(), signal.bytes, 4, 48'000);
  start_capture();
  ASSERT_TRUE(wait_first_audio());
  ASSERT_TRUE(writer.wait_written(writer.frames_written() + 24'000));
  control_->publish(Control::Finish);
  auto pcm = result();
  ASSERT_TRUE(pcm.ok());
  const PcmBytes kept = *pcm;
  auto wav = encode_wav(std::move(*pcm));
  ASSERT_TRUE(wav.ok());

  const auto path = pulse_directory() / "capture.wav";
  std::ofstream(path, std::ios::binary).write(wav->bytes.data(), static_cast<std::streamsize>(wav->bytes.size()));
  const std::string report = run_command(
      "/usr/bin/python3 -c 'import sys, wave, hashlib\n"
      "w = wave.open(sys.argv[1], \"rb\")\n"
      "frames = w.readframes(w.getnframes())\n"
      "print(w.getnchannels(), w.getframerate(), w.getsampwidth() * 8, w.getcomptype(), w.getnframes(), "
      "hashlib.sha256(frames).hexdigest())' " +
      path.string());
  const std::size_t frames = kept.size() / 2;
  unsigned char sha[SHA256_DIGEST_LENGTH];
  SHA256(kept.data(), frames * 2, sha);
  std::string digest;
  for (unsigned char byte : sha) digest += "0123456789abcdef"[byte >> 4], digest += "0123456789abcdef"[byte & 15];
  EXPECT_EQ(report, "1 16000 16 NONE " + std::to_string(frames) + " " + digest);
}

TEST_F(PulseCapture, ASourceThatDisappearsFailsTheCapture) {
  const KnownSignal signal = known_signal(s16le, 1, 30 * 16'000, 7);
  PipeSource source("vanishing", "s16le", 16'000, 1);
  PacedWriter writer(source.fifo(), signal.bytes, 2, 16'000);
  start_capture();
  ASSERT_TRUE(wait_first_audio());
  source.unload();
  // The stream fails by itself; a stop request afterwards changes nothing.
  auto pcm = result();
  EXPECT_EQ(pcm.error(), microphone_unavailable);
}

// The voice commands end to end on the real server: arm for a chat the
// gateway double lists, first audio, stop, and the WAV the page would get.
class PulseVoiceCommands : public session::testing::ServiceTest {
 protected:
  void SetUp() override {
    if (pulse_directory().empty()) GTEST_SKIP() << "runs under tests/integrations/with_pulseaudio.sh";
  }
  ~PulseVoiceCommands() override {
    if (integrations_) integrations_->cancel_microphone();
  }

  static voice::Microphone::Options pulse_microphone() {
    voice::Microphone::Options options;
    options.host = std::make_shared<platform::PulseAudioHost>();
    return options;
  }

  std::shared_ptr<NativeIntegrations> integrations_ = NativeIntegrations::create(pulse_microphone());
  std::shared_ptr<VoiceWindow> window_ = std::make_shared<VoiceWindow>();
};

TEST_F(PulseVoiceCommands, ArmFirstAudioStopGivesTheComputedWav) {
  ASSERT_TRUE(login(session::testing::alice, session::testing::alice_password, false).ok());
  auth_->bearer_route("GET", "/v1/chats",
                      tamzo::testing::Reply::json(200, R"({"conversations":[{"chat_id":"chat_a","type":"direct"}]})"));
  ASSERT_TRUE(run(integrations_->set_context(*service_, DesktopContext{"chat_a", true, true, false})).ok());

  const KnownSignal signal = known_signal(s16le, 2, 20 * 44'100, 5);
  PipeSource source("microphone", "s16le", 44'100, 2);
  PacedWriter writer(source.fifo(), signal.bytes, 4, 44'100);

  // The arm answers only once audio flows.
  auto armed = run(integrations_->microphone_arm(runtime_, service_, window_, "chat_a"));
  ASSERT_TRUE(armed.ok()) << armed.error().code();
  ASSERT_TRUE(writer.wait_written(writer.frames_written() + 44'100));
  auto recording = run(integrations_->microphone_stop(service_, window_, armed->recording_id));
  ASSERT_TRUE(recording.ok()) << recording.error().code();
  const std::size_t written = writer.frames_written();

  auto wav = codec::base64_decode(recording->bytes_base64);
  ASSERT_TRUE(wav);
  const auto path = pulse_directory() / "stopped.wav";
  std::ofstream(path, std::ios::binary).write(wav->data(), static_cast<std::streamsize>(wav->size()));
  const std::string report = run_command(
      "/usr/bin/python3 -c 'import sys, wave\n"
      "w = wave.open(sys.argv[1], \"rb\")\n"
      "print(w.getnchannels(), w.getframerate(), w.getsampwidth() * 8, w.getcomptype(), w.getnframes())' " +
      path.string());
  const std::size_t frames = (wav->size() - wav_header_bytes) / 2;
  EXPECT_EQ(report, "1 16000 16 NONE " + std::to_string(frames));
  EXPECT_EQ(recording->duration_millis, (frames * 2 + 31) / 32);

  PcmBytes pcm(wav->begin() + wav_header_bytes, wav->end());
  const auto captured = pcm_samples(pcm);
  ASSERT_GE(captured.size(), 8'000u);
  EXPECT_TRUE(matching_start(captured, signal, written, 2, 44'100, s16le.full_scale));
}

TEST(PulseHost, NoReachableServerIsNoDevice) {
  const auto dir = pulse_directory().empty() ? std::filesystem::temp_directory_path() : pulse_directory();
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved ? saved : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server-here").string()).c_str(), 1);
  platform::PulseAudioHost host(std::chrono::seconds{5});
  EXPECT_EQ(host.default_input_device(), nullptr);
  if (saved) {
    ::setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
}

// libpulse is loaded at the first device asked for: a library that cannot
// be loaded, or that lacks a function the capture calls, is no device (the
// voice commands then answer "microphone_unavailable"), and asking again
// does not crash either.
TEST(PulseHost, AnUnusableClientLibraryIsNoDevice) {
  struct Case {
    const char* what;
    const char* library;
  } const cases[] = {
      {"no such library", "libtamzo-no-such-pulse.so.0"},
      {"a library without the client's functions", "libm.so.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::PulseAudioHost host(std::chrono::seconds{5}, c.library);
    EXPECT_EQ(host.default_input_device(), nullptr);
    EXPECT_EQ(host.default_input_device(), nullptr);
  }
}

}  // namespace
}  // namespace tamzo::integrations::voice::testing
