// Device audio as the PCM converter meets it: any of the twelve sample
// formats, 1 to 64 channels, 4000 to 384000 Hz, in buffers of any length and
// content (NaN and infinities included). Nothing may crash, the output never
// exceeds the recording limit nor grows its buffer, and the same bytes split
// at a frame boundary give exactly the output of one piece.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "integrations/voice_pcm.hpp"

using tamzo::integrations::voice::max_pcm_bytes;
using tamzo::integrations::voice::PcmBytes;
using tamzo::integrations::voice::PcmConverter;
using tamzo::integrations::voice::SampleFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const auto format = static_cast<SampleFormat>(data[0] % 12);
  const std::size_t channels = 1 + data[1] % 64;
  std::uint32_t rate_seed;
  std::memcpy(&rate_seed, data + 2, 4);
  const std::uint32_t rate = 4'000 + rate_seed % (384'000 - 4'000 + 1);
  const std::size_t split = (std::size_t{data[6]} << 8 | data[7]);
  const auto samples = std::as_bytes(std::span<const std::uint8_t>(data + 8, size - 8));

  // Kept across runs: allocating the full capacity every time would cost
  // most of each run.
  static PcmBytes whole = [] {
    PcmBytes bytes;
    bytes.reserve(max_pcm_bytes);
    return bytes;
  }();
  whole.clear();
  PcmConverter one(channels, rate);
  one.append(format, samples, whole);

  // The same bytes in two buffers split at a frame boundary.
  const std::size_t frame = tamzo::integrations::voice::sample_width(format) * channels;
  const std::size_t cut = std::min(samples.size(), split - split % frame);
  static PcmBytes pieces = [] {
    PcmBytes bytes;
    bytes.reserve(max_pcm_bytes);
    return bytes;
  }();
  pieces.clear();
  PcmConverter two(channels, rate);
  two.append(format, samples.first(cut), pieces);
  two.append(format, samples.subspan(cut), pieces);

  if (whole.size() > max_pcm_bytes || whole.size() % 2 != 0 || whole.capacity() != max_pcm_bytes) std::abort();
  if (pieces != whole || pieces.capacity() != max_pcm_bytes) std::abort();
  return 0;
}
