// The voice converter on 120 s of 48 kHz stereo 32-bit float, delivered in
// 10 ms buffers as a device would, against a baseline run on the same samples
// in the same process: the plainest 48 kHz stereo to 16 kHz mono conversion
// (average each frame's two channels, average each three frames, scale,
// round), with none of the converter's checks or weighting. Prints the time
// of each over several rounds, its ratio to real time (goal for the
// converter: at least 2,000x) and the ratio converter / baseline.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "integrations/voice_pcm.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tamzo::integrations::voice::max_pcm_bytes;
using tamzo::integrations::voice::PcmBytes;
using tamzo::integrations::voice::PcmConverter;
using tamzo::integrations::voice::SampleFormat;

constexpr std::uint32_t rate = 48'000;
constexpr std::size_t channels = 2;
constexpr std::size_t seconds = 120;
constexpr std::size_t buffer_frames = rate / 100;
constexpr int rounds = 7;

std::uint64_t checksum(const PcmBytes& out) {
  std::uint64_t sum = 0;
  for (std::uint8_t byte : out) sum = sum * 31 + byte;
  return sum;
}

double converter_run(const std::vector<float>& samples, std::uint64_t& check) {
  PcmBytes out;
  out.reserve(max_pcm_bytes);
  const auto started = Clock::now();
  PcmConverter converter(channels, rate);
  const auto bytes = std::as_bytes(std::span<const float>(samples));
  const std::size_t step = buffer_frames * channels * sizeof(float);
  for (std::size_t offset = 0; offset < bytes.size(); offset += step) {
    converter.append<SampleFormat::f32>(bytes.subspan(offset, std::min(step, bytes.size() - offset)), out);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  check = checksum(out);
  return elapsed;
}

double baseline_run(const std::vector<float>& samples, std::uint64_t& check) {
  PcmBytes out;
  out.reserve(max_pcm_bytes);
  const auto started = Clock::now();
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f + 3 <= frames; f += 3) {
    const float* p = &samples[f * channels];
    const double mean = (double{p[0]} + p[1] + p[2] + p[3] + p[4] + p[5]) / 6.0;
    const auto value = static_cast<std::int16_t>(std::lround(mean * 32767.0));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  check = checksum(out);
  return elapsed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<float> samples(seconds * rate * channels);
  std::mt19937 engine(2024);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  for (float& sample : samples) sample = level(engine);

  std::vector<double> ours;
  std::vector<double> baseline;
  std::uint64_t ours_check = 0;
  std::uint64_t baseline_check = 0;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(converter_run(samples, ours_check));
    baseline.push_back(baseline_run(samples, baseline_check));
  }
  const double ours_s = median(ours);
  const double baseline_s = median(baseline);
  std::printf("voice conversion: %zu s of %u Hz stereo float, %zu-frame buffers, median of %d rounds\n", seconds, rate,
              buffer_frames, rounds);
  std::printf("  converter  %8.2f ms  %8.0fx real time  (goal >= 2000x)\n", ours_s * 1e3, seconds / ours_s);
  std::printf("  baseline   %8.2f ms  %8.0fx real time  (plain 3:1 decimation)\n", baseline_s * 1e3,
              seconds / baseline_s);
  std::printf("  converter / baseline time: %.2f\n", ours_s / baseline_s);
  std::printf("  (checksums %016llx %016llx)\n", static_cast<unsigned long long>(ours_check),
              static_cast<unsigned long long>(baseline_check));
  return seconds / ours_s >= 2000.0 ? 0 : 1;
}
