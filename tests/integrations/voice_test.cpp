/*
 * Exercises the voice helpers without a real capture. It checks encode_wav's size limits and
 * header, the JSON form of the two records, and make_recording_id over injected entropy. It also
 * checks the Microphone slot, which admits one attempt at a time. A FakeAudioHost and an entropy
 * callback are passed in through Microphone::Options, so outcomes depend only on the calls made
 * here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_audio_host.hpp"
#include "integrations/voice.hpp"

namespace tamzo::integrations::voice {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Reads a little-endian 32-bit value: the bytes from offset+3 down to offset are shifted in, so
  // the byte at offset ends up lowest.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

struct WavCase {
  const char* name;
  std::size_t pcm_bytes;
  bool accepted;
  std::uint32_t data_bytes;
  std::uint32_t duration_millis;
};

TEST(EncodeWav, SizesAndDurations) {
  // Sizes are PCM bytes before the header. An odd last byte is dropped, so 3 gives 2. Durations
  // round up to whole milliseconds at 32 bytes each, so 34 gives 2 ms. 3,840,000 bytes, 120,000
  // ms, is the largest accepted. Zero or one byte, and one byte past the largest, are refused with
  // microphone_unavailable rather than cut.
  const WavCase cases[] = {
      {"empty", 0, false, 0, 0},
      {"one_byte", 1, false, 0, 0},
      {"odd_byte_dropped", 3, true, 2, 1},
      {"one_millisecond", 32, true, 32, 1},
      {"remainder_counts_as_a_millisecond", 34, true, 34, 2},
      {"largest", 3'840'000, true, 3'840'000, 120'000},
      {"one_byte_too_many", 3'840'001, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcmBytes pcm(c.pcm_bytes);
    // A varying pattern lets the memcmp below catch shifted or reordered bytes that a constant
    // fill would hide.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7 + 1);
    auto wav = encode_wav(pcm);
    ASSERT_EQ(wav.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(wav.error(), microphone_unavailable);
      continue;
    }
    ASSERT_EQ(wav->bytes.size(), wav_header_bytes + c.data_bytes);
    // Offset 4 holds the RIFF size, the data size plus 36 more header bytes; offset 40 holds the
    // data size itself.
    EXPECT_EQ(u32_at(wav->bytes, 4), c.data_bytes + 36);
    EXPECT_EQ(u32_at(wav->bytes, 40), c.data_bytes);
    EXPECT_EQ(wav->duration_millis, c.duration_millis);
    EXPECT_EQ(0, std::memcmp(wav->bytes.data() + wav_header_bytes, pcm.data(), c.data_bytes));
  }
}

TEST(EncodeWav, HeaderIsTheCanonicalPcmHeader) {
  // The third byte is odd and dropped, so only two data bytes follow the header.
  auto wav = encode_wav(PcmBytes{0x34, 0x12, 0xff});
  ASSERT_TRUE(wav.ok());
  // The explicit length 46 is needed because the literal holds NUL bytes; building the string from
  // the pointer alone would stop at the first one.
  const std::string expected(
      "RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\x02\0\0\0\x34\x12", 46);
  EXPECT_EQ(wav->bytes, expected);
}

TEST(VoiceRecords, AnswersAreWrittenWithTheirKeysInOrder) {
  // The records are compared as written text, so key order is part of what is checked.
  EXPECT_EQ(json::write(ActiveVoiceRecording{"abc"}.to_json()), R"({"recording_id":"abc"})");
  EXPECT_EQ(json::write(VoiceRecording{"UklGRg==", 1}.to_json()),
            R"({"bytes_base64":"UklGRg==","content_type":"audio/wav","duration_millis":1})");
}

// ---- recording ids and the gate, without a capture ----

Microphone::Options with_entropy(EntropySource entropy) {
  Microphone::Options options;
  // No audio device is touched: the host is a FakeAudioHost, and only the entropy differs between
  // tests.
  options.host = std::make_shared<testing::FakeAudioHost>();
  options.entropy = std::move(entropy);
  return options;
}

TEST(RecordingId, SixteenRandomBytesInUrlSafeBase64) {
  // fixed(fill) builds an entropy source that sets every requested byte to fill and reports
  // success, so the id depends on fill alone.
  const auto fixed = [](std::uint8_t fill) {
    return [fill](std::span<std::uint8_t> bytes) {
      std::memset(bytes.data(), fill, bytes.size());
      return true;
    };
  };
  EXPECT_EQ(make_recording_id(fixed(0x00)), "AAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(make_recording_id(fixed(0xff)), "_____________________w");
  EXPECT_EQ(make_recording_id(fixed(0xfb)), "-_v7-_v7-_v7-_v7-_v7-w");
  // A source that reports failure yields no id at all.
  EXPECT_EQ(make_recording_id([](std::span<std::uint8_t>) { return false; }), std::nullopt);

  std::set<std::string> seen;
  // Sixteen bytes encode to 22 unpadded base64 characters, ceil(128 / 6) = 22; the 200 ids from
  // system_entropy must all differ and use only the URL-safe alphabet.
  for (int i = 0; i < 200; ++i) {
    auto id = make_recording_id(system_entropy);
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 22u);
    ASSERT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(MicrophoneGate, OneAttemptAtATime) {
  Microphone microphone(with_entropy(system_entropy));
  auto first = microphone.reserve();
  ASSERT_TRUE(first.ok());
  // Reserved without a capture is busy all the same.
  EXPECT_EQ(microphone.reserve().error(), microphone_unavailable);
  // A reserved attempt has nothing to stop, and stopping changes nothing.
  EXPECT_EQ(microphone.stop(*first->id()).error(), microphone_unavailable);
  EXPECT_EQ(microphone.reserve().error(), microphone_unavailable);
  // Dropping the armed reservation empties the slot.
  { auto dropped = std::move(*first); }
  EXPECT_TRUE(microphone.reserve().ok());
}

TEST(MicrophoneGate, EntropyFailureStoresNothing) {
  bool fail = true;
  // The flag is captured by reference so the test can switch the source on after the first reserve
  // fails.
  Microphone microphone(with_entropy([&fail](std::span<std::uint8_t> bytes) {
    if (fail) return false;
    return system_entropy(bytes);
  }));
  EXPECT_EQ(microphone.reserve().error(), microphone_unavailable);
  fail = false;
  // Succeeding here shows the failed reserve left no attempt holding the slot.
  EXPECT_TRUE(microphone.reserve().ok());
}

TEST(MicrophoneGate, DropsMatchTheirAttempt) {
  Microphone microphone(with_entropy(system_entropy));
  auto reservation = microphone.reserve();
  ASSERT_TRUE(reservation.ok());
  const RecordingId id = reservation->id();
  // After keep() the attempt stays in the slot and must be dropped through release or disarm.
  reservation->keep();

  // Disarm with other text, and release with an equal text in another
  // object, leave the attempt alone.
  microphone.disarm("not-" + *id);
  // disarm matches by text, but release matches the id object itself: an equal string in a new
  // shared object does not match.
  EXPECT_FALSE(microphone.release(std::make_shared<const std::string>(*id)));
  EXPECT_FALSE(microphone.reserve().ok());

  // Release by the very object drops it, once.
  EXPECT_TRUE(microphone.release(id));
  // The second release finds nothing and returns false.
  EXPECT_FALSE(microphone.release(id));

  auto second = microphone.reserve();
  ASSERT_TRUE(second.ok());
  second->keep();
  // disarm with the matching text frees the slot.
  microphone.disarm(*second->id());
  EXPECT_TRUE(microphone.reserve().ok());
}

TEST(MicrophoneGate, CancelDropsAnyAttemptAndAnOldReservationThenReleasesNothing) {
  Microphone microphone(with_entropy(system_entropy));
  auto old = microphone.reserve();
  ASSERT_TRUE(old.ok());
  // cancel drops the attempt while its reservation object old is still alive.
  microphone.cancel();
  auto fresh = microphone.reserve();
  ASSERT_TRUE(fresh.ok());
  fresh->keep();
  // The cancelled reservation's end must not drop the new attempt.
  { auto dropped = std::move(*old); }
  // fresh's kept attempt still holds the slot after old is destroyed.
  EXPECT_FALSE(microphone.reserve().ok());
}

}  // namespace
}  // namespace tamzo::integrations::voice
