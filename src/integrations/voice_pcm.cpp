#include "integrations/voice_pcm.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tamzo::integrations::voice {
namespace {

// How each sample type becomes a 32-bit float before clamping. Integer
// offsets are taken exactly in integer arithmetic, the difference is rounded
// once to the nearest float, and the scaling by a power of two is exact.
// `finite` is false for a float sample that must be skipped.
template <SampleFormat Format>
struct Sample;

// 2^-shift, exactly.
template <int Shift>
inline constexpr float power_of_two_inverse = 1.0f / static_cast<float>(std::uint64_t{1} << Shift);

template <class Storage, int Shift>
struct SignedSample {
  using type = Storage;
  static float convert(Storage v, bool& finite) noexcept {
    finite = true;
    return static_cast<float>(v) * power_of_two_inverse<Shift>;
  }
};

template <class Storage, int Shift>
struct UnsignedSample {
  using type = Storage;
  static float convert(Storage v, bool& finite) noexcept {
    finite = true;
    // The modular difference read as signed is the exact value of v - 2^Shift.
    const auto centred = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - (std::uint64_t{1} << Shift));
    return static_cast<float>(centred) * power_of_two_inverse<Shift>;
  }
};

template <>
struct Sample<SampleFormat::i8> : SignedSample<std::int8_t, 7> {};
template <>
struct Sample<SampleFormat::i16> : SignedSample<std::int16_t, 15> {};
template <>
struct Sample<SampleFormat::i24> : SignedSample<std::int32_t, 23> {};
template <>
struct Sample<SampleFormat::i32> : SignedSample<std::int32_t, 31> {};
template <>
struct Sample<SampleFormat::i64> : SignedSample<std::int64_t, 63> {};
template <>
struct Sample<SampleFormat::u8> : UnsignedSample<std::uint8_t, 7> {};
template <>
struct Sample<SampleFormat::u16> : UnsignedSample<std::uint16_t, 15> {};
template <>
struct Sample<SampleFormat::u24> : UnsignedSample<std::uint32_t, 23> {};
template <>
struct Sample<SampleFormat::u32> : UnsignedSample<std::uint32_t, 31> {};
template <>
struct Sample<SampleFormat::u64> : UnsignedSample<std::uint64_t, 63> {};

template <>
struct Sample<SampleFormat::f32> {
  using type = float;
  static float convert(float v, bool& finite) noexcept {
    finite = std::isfinite(v);
    return v;
  }
};

template <>
struct Sample<SampleFormat::f64> {
  using type = double;
  // Doubles from here on round to infinity when narrowed to a float.
  static constexpr double narrowing_overflow = 0x1.ffffffp127;
  static float convert(double v, bool& finite) noexcept {
    finite = std::isfinite(v) && std::fabs(v) < narrowing_overflow;
    return finite ? static_cast<float>(v) : 0.0f;
  }
};

constexpr std::uint32_t output_units_per_frame = output_rate;
constexpr double output_scale = 32767.0;

}  // namespace

std::size_t sample_width(SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::i8:
    case SampleFormat::u8:
      return 1;
    case SampleFormat::i16:
    case SampleFormat::u16:
      return 2;
    case SampleFormat::i24:
    case SampleFormat::u24:
    case SampleFormat::i32:
    case SampleFormat::u32:
    case SampleFormat::f32:
      return 4;
    case SampleFormat::i64:
    case SampleFormat::u64:
    case SampleFormat::f64:
      return 8;
  }
  return 1;
}

namespace {

// One output sample: the window's weighted sum over `rate` units, scaled by
// 32767 (not 32768), rounded half away from zero, as 16-bit little-endian.
inline std::uint8_t* emit(double accumulator, std::uint32_t rate, std::uint8_t* out) noexcept {
  // The window's mean lies in [-1, 1]; the bound only keeps the conversion
  // below defined whatever happens.
  const double x = std::clamp(accumulator / rate * output_scale, -40'000.0, 40'000.0);
  // Half away from zero, exactly: the fraction x - trunc(x) is exact. Without
  // branches, since the fraction of audio is a coin toss.
  const auto truncated = static_cast<std::int32_t>(x);
  const double fraction = x - truncated;
  const std::int32_t whole =
      truncated + static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
  const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(whole, -32'768, 32'767)));
  out[0] = static_cast<std::uint8_t>(value & 0xff);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  return out + 2;
}

// The mean of one frame's samples, each converted, skipped when it is a
// float that is not finite, and clamped to [-1, 1]. `Channels` is 0 when the
// count is only known at run time.
template <SampleFormat Format, std::size_t Channels>
inline double frame_mean(const std::byte* frame, std::size_t channels) noexcept {
  using Traits = Sample<Format>;
  using Storage = typename Traits::type;
  if constexpr (Channels != 0) channels = Channels;
  double sum = 0;
  for (std::size_t channel = 0; channel < channels; ++channel) {
    Storage raw;
    std::memcpy(&raw, frame + channel * sizeof(Storage), sizeof raw);
    bool finite = true;
    const float value = Traits::convert(raw, finite);
    if (!finite) continue;
    sum += static_cast<double>(std::min(std::max(value, -1.0f), 1.0f));
  }
  return sum / static_cast<double>(channels);
}

}  // namespace

template <SampleFormat Format, std::size_t Channels>
void PcmConverter::convert(const std::byte* samples, std::size_t frames, PcmBytes& out) noexcept {
  using Storage = typename Sample<Format>::type;
  const std::size_t frame_bytes = channels_ * sizeof(Storage);
  const std::uint32_t rate = source_rate_;
  // Room for exactly the samples this buffer completes, within the limit;
  // inside the capacity reserved up front this neither allocates nor copies.
  const std::size_t start = out.size();
  if (start >= max_pcm_bytes) return;
  const std::size_t completed = (filled_ + frames * std::size_t{output_units_per_frame}) / rate;
  out.resize(std::min(max_pcm_bytes, start + 2 * completed));
  std::uint8_t* const first = out.data() + start;
  std::uint8_t* next = first;
  // Bytes this buffer may add before the recording holds its largest size.
  const auto room = static_cast<std::ptrdiff_t>(max_pcm_bytes - start);

  double accumulator = accumulator_;
  std::uint32_t filled = filled_;
  for (std::size_t frame = 0; frame < frames && next - first != room; ++frame, samples += frame_bytes) {
    const double mean = frame_mean<Format, Channels>(samples, channels_);
    // Each frame contributes 16000 units to the windows it overlaps.
    if (filled + output_units_per_frame < rate) {
      // Wholly inside the window being built (the common case when the
      // device is faster than 16 kHz).
      filled += output_units_per_frame;
      accumulator += mean * output_units_per_frame;
      continue;
    }
    std::uint32_t units = output_units_per_frame;
    while (units > 0 && next - first != room) {
      const std::uint32_t take = std::min(units, rate - filled);
      filled += take;
      accumulator += mean * take;
      if (filled == rate) {
        next = emit(accumulator, rate, next);
        accumulator = 0;
        filled = 0;
      }
      units -= take;
    }
  }
  accumulator_ = accumulator;
  filled_ = filled;
  out.resize(static_cast<std::size_t>(next - out.data()));
}

template <SampleFormat Format>
void PcmConverter::append(std::span<const std::byte> buffer, PcmBytes& out) noexcept {
  using Storage = typename Sample<Format>::type;
  const std::size_t frames = buffer.size() / sizeof(Storage) / channels_;
  switch (channels_) {
    case 1:
      return convert<Format, 1>(buffer.data(), frames, out);
    case 2:
      return convert<Format, 2>(buffer.data(), frames, out);
    default:
      return convert<Format, 0>(buffer.data(), frames, out);
  }
}

void PcmConverter::append(SampleFormat format, std::span<const std::byte> buffer, PcmBytes& out) noexcept {
  switch (format) {
    case SampleFormat::i8:
      return append<SampleFormat::i8>(buffer, out);
    case SampleFormat::i16:
      return append<SampleFormat::i16>(buffer, out);
    case SampleFormat::i24:
      return append<SampleFormat::i24>(buffer, out);
    case SampleFormat::i32:
      return append<SampleFormat::i32>(buffer, out);
    case SampleFormat::i64:
      return append<SampleFormat::i64>(buffer, out);
    case SampleFormat::u8:
      return append<SampleFormat::u8>(buffer, out);
    case SampleFormat::u16:
      return append<SampleFormat::u16>(buffer, out);
    case SampleFormat::u24:
      return append<SampleFormat::u24>(buffer, out);
    case SampleFormat::u32:
      return append<SampleFormat::u32>(buffer, out);
    case SampleFormat::u64:
      return append<SampleFormat::u64>(buffer, out);
    case SampleFormat::f32:
      return append<SampleFormat::f32>(buffer, out);
    case SampleFormat::f64:
      return append<SampleFormat::f64>(buffer, out);
  }
}

template void PcmConverter::append<SampleFormat::i8>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::i16>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::i24>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::i32>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::i64>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::u8>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::u16>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::u24>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::u32>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::u64>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::f32>(std::span<const std::byte>, PcmBytes&) noexcept;
template void PcmConverter::append<SampleFormat::f64>(std::span<const std::byte>, PcmBytes&) noexcept;

}  // namespace tamzo::integrations::voice
