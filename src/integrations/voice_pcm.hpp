#pragma once

// Turns interleaved device samples, as they arrive, into 16 kHz mono signed
// 16-bit little-endian PCM: every frame is down-mixed to its mean, and every
// output sample is the average of the input over exactly 1/16000 s, each
// input frame weighted by how much of its own span falls into that window.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamzo::integrations::voice {

// The sample types a device may deliver, by the audio component's format
// number. The 24-bit types come in a 4-byte word holding the value.
enum class SampleFormat : std::uint8_t {
  i8 = 0,
  i16 = 1,
  i24 = 2,
  i32 = 3,
  i64 = 4,
  u8 = 5,
  u16 = 6,
  u24 = 7,
  u32 = 8,
  u64 = 9,
  f32 = 10,
  f64 = 11,
};

inline constexpr std::uint32_t highest_format_number = 11;

// Bytes one sample of `format` takes in a callback buffer.
std::size_t sample_width(SampleFormat format) noexcept;

// The converted recording: at most this many bytes (120 s at 16 kHz).
inline constexpr std::size_t max_pcm_bytes = 3'840'000;
inline constexpr std::uint32_t output_rate = 16'000;

using PcmBytes = std::vector<std::uint8_t>;

class PcmConverter {
 public:
  // `channels` 1..64 and `source_rate` 4000..384000, checked by the caller.
  PcmConverter(std::size_t channels, std::uint32_t source_rate) noexcept
      : channels_(channels), source_rate_(source_rate) {}

  // Converts one buffer of interleaved samples of `Format` (native byte
  // order, no alignment assumed) and appends the output to `out`, never past
  // `max_pcm_bytes`. A trailing partial frame is ignored; a partial window
  // carries over to the next buffer. `out` must already have the capacity it
  // will need, so that nothing is reallocated on the audio thread.
  template <SampleFormat Format>
  void append(std::span<const std::byte> buffer, PcmBytes& out) noexcept;

  // The same, choosing the conversion by `format` at run time.
  void append(SampleFormat format, std::span<const std::byte> buffer, PcmBytes& out) noexcept;

 private:
  template <SampleFormat Format, std::size_t Channels>
  void convert(const std::byte* samples, std::size_t frames, PcmBytes& out) noexcept;

  std::size_t channels_;
  double accumulator_ = 0;
  std::uint32_t source_rate_;
  std::uint32_t filled_ = 0;
};

}  // namespace tamzo::integrations::voice
