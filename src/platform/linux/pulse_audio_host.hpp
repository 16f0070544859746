#pragma once

// Audio capture on Linux: the PulseAudio server (or PipeWire's pulse server)
// through libpulse. The default input device is the server's default source;
// its default configuration is the source's own sample spec, with the formats
// PulseAudio has and our capture lacks asked for in a form it takes (the
// native-endian twin of a big-endian format, 24-bit packed as 24-in-32,
// A-law and mu-law as 16-bit). A device owns one connection with its own
// event thread, on which the stream callbacks run. Every call to the server
// is bounded in time. libpulse is loaded at the first device asked for; when
// it cannot be, there is no device, as with no server.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "integrations/audio_host.hpp"

namespace tamzo::platform {

// Longest a single exchange with the server may take, connecting included.
inline constexpr std::chrono::milliseconds pulse_call_limit = std::chrono::seconds{5};
// Audio asked for per delivery, so that the first converted audio arrives
// soon after the stream starts.
inline constexpr std::chrono::milliseconds pulse_fragment = std::chrono::milliseconds{20};

// The shared object the system's libpulse is installed as.
inline constexpr const char* pulse_library_name = "libpulse.so.0";

struct PulseLibrary;

class PulseAudioHost final : public integrations::voice::AudioHost {
 public:
  explicit PulseAudioHost(std::chrono::milliseconds call_limit = pulse_call_limit,
                          std::string library_name = pulse_library_name)
      : call_limit_(call_limit), library_name_(std::move(library_name)) {}

  std::unique_ptr<integrations::voice::InputDevice> default_input_device() override;

 private:
  // The loaded library, or null when it cannot be loaded (tried again at the
  // next device asked for).
  std::shared_ptr<const PulseLibrary> library();

  std::chrono::milliseconds call_limit_;
  std::string library_name_;
  std::mutex library_mutex_;
  std::shared_ptr<const PulseLibrary> library_;
};

}  // namespace tamzo::platform
