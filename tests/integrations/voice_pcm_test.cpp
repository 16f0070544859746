/*
 * Checks PcmConverter, which turns raw interleaved samples of twelve formats into mono integer
 * samples within ±32767, one per input sample on a mono 16 kHz device. Each test builds raw bytes
 * with bytes_of and feeds them to a converter, either a fresh one per call through convert or a
 * long-lived one fed piece by piece. The output bytes are decoded back with pcm_samples. The cases
 * cover per-format scaling, clamping and skipping, down-mixing each frame to its mean, resampling
 * compared against reference_output, windows carried across append calls, and the max_pcm_bytes
 * cap on the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "integrations/voice_pcm.hpp"
#include "pcm_reference.hpp"

namespace tamzo::integrations::voice {
namespace {

using testing::pcm_samples;
using testing::reference_output;

// Copies the samples' object bytes in host byte order, so multi-byte formats arrive as the machine
// lays them out; n samples of T give n * sizeof(T) bytes.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// Reserves the full max_pcm_bytes up front; StopsAtTheRecordingLimit relies on this to show that
// the converter never grows the capacity past the reservation.
PcmBytes fresh_output() {
  PcmBytes out;
  out.reserve(max_pcm_bytes);
  return out;
}

// A new converter per call means no window or partial frame carries over from an earlier case; the
// output bytes are decoded back into integers for comparison.
std::vector<std::int64_t> convert(SampleFormat format, std::size_t channels, std::uint32_t rate,
                                  const std::vector<std::byte>& input) {
  PcmConverter converter(channels, rate);
  PcmBytes out = fresh_output();
  converter.append(format, input, out);
  return pcm_samples(out);
}

// One sample of each format, on a mono 16 kHz device (one output per input).
struct ExtremeCase {
  const char* name;
  SampleFormat format;
  // Bytes of exactly one sample, so every case yields a single output on the mono 16 kHz
  // converter.
  std::vector<std::byte> sample;
  std::int64_t expected;
};

// Wraps one value of the format's C++ type; for i24 and u24 that type is 32 bits wide, matching
// the four-byte width checked in SampleWidthsMatchTheFormatTable.
template <class T>
ExtremeCase extreme(const char* name, SampleFormat format, T value, std::int64_t expected) {
  return {name, format, bytes_of(std::vector<T>{value}), expected};
}

TEST(PcmConverter, EachFormatAtItsExtremesAndCentre) {
  using std::int16_t, std::int32_t, std::int64_t, std::int8_t, std::uint16_t, std::uint32_t, std::uint64_t,
      std::uint8_t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected values follow from scaling to 32767 and rounding halves away from zero. i8 127 is
  // 127/128 of full scale, and 32767 × 127 / 128 ≈ 32511. i16 32767 gives 32767 × 32767 / 32768 ≈
  // 32766. i32 1 << 30 is exactly half, 16383.5, which rounds to 16384. Each signed minimum maps
  // to -32767, never -32768. Unsigned formats subtract their midpoint first, so 128, 32768,
  // 0x800000, 0x80000000 and 1 << 63 all give 0.
  const ExtremeCase cases[] = {
      extreme<int8_t>("i8_min_is_minus_one", SampleFormat::i8, -128, -32767),
      extreme<int8_t>("i8_max_is_127_of_128", SampleFormat::i8, 127, 32511),
      extreme<int8_t>("i8_zero", SampleFormat::i8, 0, 0),
      extreme<int16_t>("i16_min_is_minus_one", SampleFormat::i16, -32768, -32767),
      extreme<int16_t>("i16_max_is_one_step_below", SampleFormat::i16, 32767, 32766),
      extreme<int16_t>("i16_one_is_one", SampleFormat::i16, 1, 1),
      extreme<int32_t>("i24_min", SampleFormat::i24, -8'388'608, -32767),
      extreme<int32_t>("i24_max", SampleFormat::i24, 8'388'607, 32767),
      extreme<int32_t>("i24_beyond_range_is_clamped", SampleFormat::i24, 0x7fffffff, 32767),
      extreme<int32_t>("i32_min", SampleFormat::i32, std::numeric_limits<int32_t>::min(), -32767),
      extreme<int32_t>("i32_max_rounds_to_one", SampleFormat::i32, std::numeric_limits<int32_t>::max(), 32767),
      extreme<int32_t>("i32_half", SampleFormat::i32, 1 << 30, 16384),
      extreme<int64_t>("i64_min", SampleFormat::i64, std::numeric_limits<int64_t>::min(), -32767),
      extreme<int64_t>("i64_max", SampleFormat::i64, std::numeric_limits<int64_t>::max(), 32767),
      extreme<int64_t>("i64_quarter", SampleFormat::i64, std::int64_t{1} << 61, 8192),
      extreme<uint8_t>("u8_min", SampleFormat::u8, 0, -32767),
      extreme<uint8_t>("u8_max", SampleFormat::u8, 255, 32511),
      extreme<uint8_t>("u8_centre", SampleFormat::u8, 128, 0),
      extreme<uint16_t>("u16_min", SampleFormat::u16, 0, -32767),
      extreme<uint16_t>("u16_max", SampleFormat::u16, 65535, 32766),
      extreme<uint16_t>("u16_centre", SampleFormat::u16, 32768, 0),
      extreme<uint32_t>("u24_min", SampleFormat::u24, 0, -32767),
      extreme<uint32_t>("u24_max", SampleFormat::u24, 0xffffff, 32767),
      extreme<uint32_t>("u24_centre", SampleFormat::u24, 0x800000, 0),
      extreme<uint32_t>("u24_garbage_top_byte_is_clamped", SampleFormat::u24, 0xffffffff, 32767),
      extreme<uint32_t>("u32_min", SampleFormat::u32, 0, -32767),
      extreme<uint32_t>("u32_max", SampleFormat::u32, 0xffffffff, 32767),
      extreme<uint32_t>("u32_centre", SampleFormat::u32, 0x80000000u, 0),
      extreme<uint64_t>("u64_min", SampleFormat::u64, 0, -32767),
      extreme<uint64_t>("u64_max", SampleFormat::u64, std::numeric_limits<uint64_t>::max(), 32767),
      extreme<uint64_t>("u64_centre", SampleFormat::u64, std::uint64_t{1} << 63, 0),
      extreme<float>("f32_above_one_is_clamped", SampleFormat::f32, 2.0f, 32767),
      extreme<float>("f32_below_minus_one_is_clamped", SampleFormat::f32, -3.0f, -32767),
      extreme<float>("f32_half_rounds_away_from_zero", SampleFormat::f32, 0.5f, 16384),
      extreme<float>("f32_minus_half_rounds_away_from_zero", SampleFormat::f32, -0.5f, -16384),
      extreme<float>("f32_nan_is_skipped", SampleFormat::f32, std::numeric_limits<float>::quiet_NaN(), 0),
      extreme<float>("f32_infinity_is_skipped", SampleFormat::f32, std::numeric_limits<float>::infinity(), 0),
      extreme<double>("f64_quarter", SampleFormat::f64, -0.25, -8192),
      extreme<double>("f64_large_but_float_sized_is_clamped", SampleFormat::f64, 3.0e38, 32767),
      extreme<double>("f64_infinite_once_narrowed_is_skipped", SampleFormat::f64, 1.0e300, 0),
      extreme<double>("f64_nan_is_skipped", SampleFormat::f64, nan, 0),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A skipped non-finite sample leaves the single output at 0. Out-of-range values, such as a
    // 24-bit sample with a non-zero top byte or a 3.0e38 double, are clamped rather than wrapped.
    // A double that turns infinite when narrowed to float, such as 1.0e300, is skipped like
    // infinity.
    EXPECT_EQ(convert(c.format, 1, 16'000, c.sample), std::vector<std::int64_t>{c.expected});
  }
}

TEST(PcmConverter, SampleWidthsMatchTheFormatTable) {
  // The 24-bit formats take four bytes per sample, the same as their 32-bit neighbours.
  const std::pair<SampleFormat, std::size_t> widths[] = {
      {SampleFormat::i8, 1},  {SampleFormat::i16, 2}, {SampleFormat::i24, 4}, {SampleFormat::i32, 4},
      {SampleFormat::i64, 8}, {SampleFormat::u8, 1},  {SampleFormat::u16, 2}, {SampleFormat::u24, 4},
      {SampleFormat::u32, 4}, {SampleFormat::u64, 8}, {SampleFormat::f32, 4}, {SampleFormat::f64, 8},
  };
  // The format is streamed as its underlying integer, so a failure names which entry broke.
  for (auto [format, width] : widths) EXPECT_EQ(sample_width(format), width) << static_cast<int>(format);
}

// Several channels in one frame.
struct MixCase {
  const char* name;
  SampleFormat format;
  std::size_t channels;
  std::vector<std::byte> input;
  std::vector<std::int64_t> expected;
};

TEST(PcmConverter, DownMixesEachFrameToItsMean) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each output is its frame's mean. (100 + 300) / 2 = 200 and (-200 - 400) / 2 = -300, and the
  // lone trailing 32767 is dropped as half a frame. (3000 + 6000 + 0) / 3 = 3000. A NaN adds
  // nothing but still counts, so 0.5 × 32767 / 2 ≈ 8191.75, which rounds to 8192. The i16 pair
  // 32767, -32768 expects 0, so its mean lands within half a step of zero.
  const MixCase cases[] = {
      {"stereo_full_scale_opposites_cancel", SampleFormat::f32, 2, bytes_of(std::vector<float>{1.0f, -1.0f}), {0}},
      {"stereo_i16_extremes_nearly_cancel",
       SampleFormat::i16,
       2,
       bytes_of(std::vector<std::int16_t>{32767, -32768}),
       {0}},
      {"nan_is_skipped_but_counted", SampleFormat::f32, 2, bytes_of(std::vector<float>{nan, 0.5f}), {8192}},
      {"partial_frame_is_ignored",
       SampleFormat::i16,
       2,
       bytes_of(std::vector<std::int16_t>{100, 300, -200, -400, 32767}),
       {200, -300}},
      {"three_channels", SampleFormat::i16, 3, bytes_of(std::vector<std::int16_t>{3000, 6000, 0}), {3000}},
      {"sixty_four_channels_one_loud",
       SampleFormat::f32,
       64,
       [] {
         // Only the last of the 64 channels is loud, so the frame's mean is 1/64 of full scale.
         std::vector<float> frame(64, 0.0f);
         frame[63] = 1.0f;
         return bytes_of(frame);
       }(),
       {512}},  // 32767 / 64 = 511.98
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.format, c.channels, 16'000, c.input), c.expected);
  }
}

// A reproducible stereo 16-bit signal and its per-frame sums.
struct Signal {
  std::vector<std::int16_t> interleaved;
  std::vector<std::int64_t> frame_sums;
};

// The seeded engine gives the same signal on every run for a given seed; each sum is taken in 64
// bits, so two int16 samples such as 32767 + 32767 = 65534 cannot overflow.
Signal random_stereo(std::size_t frames, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  Signal signal;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto left = static_cast<std::int16_t>(sample(engine));
    const auto right = static_cast<std::int16_t>(sample(engine));
    signal.interleaved.push_back(left);
    signal.interleaved.push_back(right);
    signal.frame_sums.push_back(std::int64_t{left} + right);
  }
  return signal;
}

void expect_matches_reference(const std::vector<std::int64_t>& got, const Signal& signal, std::uint32_t rate) {
  const auto expected = reference_output(signal.frame_sums, 2, rate);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t j = 0; j < got.size(); ++j) {
    // Each expected entry judges the converter's value through accepts rather than plain equality;
    // its value field serves only the failure message, and the first mismatch stops the check.
    ASSERT_TRUE(expected[j].accepts(got[j]))
        << "output " << j << ": got " << got[j] << ", expected " << expected[j].value;
  }
}

TEST(PcmConverter, ResamplesByOverlapWeightedAverage) {
  // 48 kHz: one output per three frames; 44.1 kHz: windows straddle frames;
  // the others are common device rates and the range limits.
  for (std::uint32_t rate : {48'000u, 44'100u, 8'000u, 22'050u, 96'000u, 4'000u, 384'000u, 16'000u}) {
    SCOPED_TRACE(rate);
    // rate / 10 + 7 frames is a tenth of a second plus seven more, so the last window is usually
    // left incomplete; seeding with the rate gives each rate its own signal.
    const Signal signal = random_stereo(rate / 10 + 7, rate);
    expect_matches_reference(convert(SampleFormat::i16, 2, rate, bytes_of(signal.interleaved)), signal, rate);
  }
}

TEST(PcmConverter, ExactOutputCountsPerInputFrame) {
  // 48 kHz: exactly one output sample per three frames, a fourth frame not
  // yet enough for another.
  EXPECT_EQ(convert(SampleFormat::i16, 1, 48'000, bytes_of(std::vector<std::int16_t>{300, 600, 900, 1200})),
            std::vector<std::int64_t>{600});
  // 4 kHz: four output samples per frame, each the frame's mean.
  EXPECT_EQ(convert(SampleFormat::i16, 2, 4'000, bytes_of(std::vector<std::int16_t>{1000, 3000, -100, -100})),
            (std::vector<std::int64_t>{2000, 2000, 2000, 2000, -100, -100, -100, -100}));
}

TEST(PcmConverter, WindowsCarryOverAcrossBuffersOfAnySize) {
  // Frame by frame, and in uneven pieces of whole frames (empty ones
  // included), the output is that of one whole buffer.
  for (std::uint32_t rate : {44'100u, 48'000u, 11'025u}) {
    SCOPED_TRACE(rate);
    const Signal signal = random_stereo(rate / 20, rate + 1);
    const auto whole = bytes_of(signal.interleaved);

    PcmConverter by_frame(2, rate);
    PcmBytes framed = fresh_output();
    // Each append gets exactly one stereo i16 frame: 2 channels × 2 bytes = 4 bytes.
    for (std::size_t offset = 0; offset < whole.size(); offset += 4) {
      by_frame.append<SampleFormat::i16>(std::span(whole).subspan(offset, 4), framed);
    }
    expect_matches_reference(pcm_samples(framed), signal, rate);

    PcmConverter by_piece(2, rate);
    PcmBytes pieces = fresh_output();
    std::mt19937 engine(rate);
    // Pieces run from 0 to 700 frames, so empty appends occur; multiplying by 4 keeps every piece
    // on a frame boundary.
    std::uniform_int_distribution<std::size_t> piece_frames(0, 700);
    for (std::size_t offset = 0; offset < whole.size();) {
      // min trims the last piece to what remains, so the loop ends exactly at whole.size().
      const std::size_t length = std::min(whole.size() - offset, 4 * piece_frames(engine));
      by_piece.append<SampleFormat::i16>(std::span(whole).subspan(offset, length), pieces);
      offset += length;
    }
    // Matching the frame-by-frame bytes exactly shows that where the input is split leaves no
    // trace in the output.
    EXPECT_EQ(pieces, framed);
  }
}

TEST(PcmConverter, ConstantInputStaysConstant) {
  for (std::uint32_t rate : {4'000u, 8'000u, 11'025u, 22'050u, 44'100u, 48'000u, 96'000u, 192'000u, 384'000u}) {
    for (float level : {0.25f, -0.7f, 1.0f}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz at " + std::to_string(level));
      // rate / 5 mono samples are a fifth of a second at each rate; the emptiness check below
      // keeps the per-sample loop from passing with nothing to check.
      const auto out = convert(SampleFormat::f32, 1, rate, bytes_of(std::vector<float>(rate / 5, level)));
      ASSERT_FALSE(out.empty());
      // Every output must equal the single-sample conversion of the level, e.g. -0.7f gives
      // round(-22936.9) = -22937 and 1.0f gives 32767, so averaging equal values must add no
      // rounding drift.
      const auto expected = static_cast<std::int64_t>(std::round(static_cast<double>(level) * 32767.0));
      for (std::int64_t sample : out) ASSERT_EQ(sample, expected);
    }
  }
}

TEST(PcmConverter, StopsAtTheRecordingLimit) {
  // 121 s of 16 kHz mono: 120 s are kept, the rest of this and every later
  // buffer is ignored.
  PcmConverter converter(1, 16'000);
  PcmBytes out = fresh_output();
  // One second of 16 kHz mono i16 is 16,000 samples, 32,000 bytes.
  const auto second = bytes_of(std::vector<std::int16_t>(16'000, 1234));
  for (int i = 0; i < 121; ++i) converter.append<SampleFormat::i16>(second, out);
  // After 121 seconds are offered, the output holds exactly max_pcm_bytes, the 120 seconds kept.
  EXPECT_EQ(out.size(), max_pcm_bytes);
  // Capacity still equal to the reservation from fresh_output shows the converter stopped writing
  // instead of growing the buffer.
  EXPECT_EQ(out.capacity(), max_pcm_bytes);
  // A further full second after the limit adds nothing.
  converter.append<SampleFormat::i16>(second, out);
  EXPECT_EQ(out.size(), max_pcm_bytes);
}

}  // namespace
}  // namespace tamzo::integrations::voice
