#pragma once

// An independent computation of the 16 kHz output for integer input, used to
// check both the converter and a real capture. It works on the whole signal
// at once, in exact integer arithmetic: input frame i spans [16000 i,
// 16000 (i + 1)) and output sample j spans [R j, R (j + 1)), both in units of
// 1 / (16000 R) s, and output j is 32767 times the overlap-weighted mean of
// the frames' means over its window, rounded half away from zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamzo::integrations::voice::testing {

struct ReferenceSample {
  std::int64_t value;
  // The other neighbour, when the exact result lies (almost) halfway between
  // the two: a correct converter may land on either side.
  std::optional<std::int64_t> tie_other;

  bool accepts(std::int64_t got) const { return got == value || (tie_other && got == *tie_other); }
};

// `frame_sums` holds, per input frame, the sum of its integer samples over
// `channels`, each sample standing for sample / `full_scale` (32768 for
// 16-bit input). Produces at most `limit` output samples, and only whole
// windows.
inline std::vector<ReferenceSample> reference_output(std::span<const std::int64_t> frame_sums, std::int64_t channels,
                                                     std::int64_t rate, std::int64_t full_scale = 32'768,
                                                     std::size_t limit = SIZE_MAX) {
  using Wide = __int128;
  std::vector<ReferenceSample> out;
  const std::int64_t units = static_cast<std::int64_t>(frame_sums.size()) * 16'000;
  const Wide denominator = Wide{channels} * full_scale * rate;
  for (std::int64_t j = 0; (j + 1) * rate <= units && out.size() < limit; ++j) {
    const std::int64_t start = j * rate;
    const std::int64_t end = start + rate;
    Wide weighted = 0;
    for (std::int64_t i = start / 16'000; i * 16'000 < end; ++i) {
      const std::int64_t overlap = std::min(end, (i + 1) * 16'000) - std::max(start, i * 16'000);
      if (overlap > 0) weighted += frame_sums[static_cast<std::size_t>(i)] * overlap;
    }
    const Wide numerator = 32'767 * weighted;
    // Round half away from zero on |numerator| / denominator.
    const Wide magnitude = numerator < 0 ? -numerator : numerator;
    const auto whole = static_cast<std::int64_t>(magnitude / denominator);
    const Wide twice_rest = 2 * (magnitude % denominator);
    const int sign = numerator < 0 ? -1 : 1;
    ReferenceSample sample{sign * (twice_rest >= denominator ? whole + 1 : whole), std::nullopt};
    // An exact tie, or (for input finer than 16 bits, where the exact
    // result has more digits than a double keeps) within 1e-10 of one.
    const Wide off_tie = twice_rest > denominator ? twice_rest - denominator : denominator - twice_rest;
    if (off_tie * 10'000'000'000 <= denominator) {
      sample.tie_other = sign * (twice_rest >= denominator ? whole : whole + 1);
    }
    sample.value = std::clamp<std::int64_t>(sample.value, -32'768, 32'767);
    out.push_back(sample);
  }
  return out;
}

// Little-endian 16-bit samples of a PCM byte sequence.
inline std::vector<std::int64_t> pcm_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int64_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return samples;
}

}  // namespace tamzo::integrations::voice::testing
