#pragma once

// Audio capture on Linux: the PulseAudio server (or PipeWire's pulse server)
// through libpulse. The default input device is the server's default source;
// its default configuration is the source's own sample spec, with the formats
// PulseAudio has and our capture lacks asked for in a form it takes (the
// native-endian twin of a big-endian format, 24-bit packed as 24-in-32,
// A-law and mu-law as 16-bit). A device owns one connection with its own
// event thread, on which the stream callbacks run. Every call to the server
// is bounded in time.

#include <chrono>
#include <memory>

#include "integrations/audio_host.hpp"

namespace tamzo::platform {

// Longest a single exchange with the server may take, connecting included.
inline constexpr std::chrono::milliseconds pulse_call_limit = std::chrono::seconds{5};
// Audio asked for per delivery, so that the first converted audio arrives
// soon after the stream starts.
inline constexpr std::chrono::milliseconds pulse_fragment = std::chrono::milliseconds{20};

class PulseAudioHost final : public integrations::voice::AudioHost {
 public:
  explicit PulseAudioHost(std::chrono::milliseconds call_limit = pulse_call_limit) : call_limit_(call_limit) {}

  std::unique_ptr<integrations::voice::InputDevice> default_input_device() override;

 private:
  std::chrono::milliseconds call_limit_;
};

}  // namespace tamzo::platform
