#pragma once

// The audio-capture component as the voice capture sees it: the default host,
// its default input device, that device's default input configuration, and an
// input stream that delivers interleaved samples to a data callback and
// failures to an error callback on the component's own audio thread. The
// platform backend (PulseAudio on Linux) and test hosts sit behind it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "integrations/voice_pcm.hpp"

namespace tamzo::integrations::voice {

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  // The component's format number; the voice capture accepts 0..11 (see
  // SampleFormat) and refuses any other.
  std::uint32_t format = 0;
};

// One buffer of interleaved samples in the stream's sample format, native
// byte order. Valid only during the call.
using DataCallback = std::function<void(std::span<const std::byte>)>;
// The stream failed; no data follows.
using ErrorCallback = std::function<void()>;

// A running or ready input stream. Destroying it stops it: once the
// destructor has returned, neither callback runs again. The callbacks of one
// stream never run at the same time.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering; false when the stream cannot start.
  virtual bool play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Sample rate, channel count and sample format the device delivers by
  // default; nothing when they cannot be read.
  virtual std::optional<InputConfig> default_input_config() = 0;
  // A stream of `format` with the rate and channel count of `config` and the
  // component's default buffer size; null when it cannot be built.
  virtual std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, SampleFormat format,
                                                          DataCallback data, ErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default input device, or null when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace tamzo::integrations::voice
