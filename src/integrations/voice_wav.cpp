// The WAV container, the answer records and recording ids.

#include <unistd.h>

#include <array>

#include "codec/base64.hpp"
#include "integrations/voice.hpp"

namespace tamzo::integrations::voice {
namespace {

// Fields of the 16-byte fmt chunk. Tag 1 is plain PCM, and the byte rate is 16000 × 2 = 32000.
constexpr std::uint16_t pcm_format_tag = 1;
constexpr std::uint16_t mono = 1;
constexpr std::uint16_t bytes_per_frame = 2;
constexpr std::uint16_t bits_per_sample = 16;
constexpr std::uint32_t fmt_chunk_bytes = 16;
constexpr std::uint32_t bytes_per_second = output_rate * bytes_per_frame;

void put(std::string& out, std::string_view text) { out.append(text); }

// RIFF fields are little-endian: 0x0102 is written as 02 01.
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

// Writes the low byte first, so 36 becomes 24 00 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

// Refuses a recording longer than `max_pcm_bytes` or one with no whole sample.
Result<Wav> encode_wav(PcmBytes pcm) {
  if (pcm.size() > max_pcm_bytes) return microphone_unavailable;
  // Drops an odd trailing byte so the data holds only whole 16-bit samples. For example, 5 bytes
  // keep 4, and 1 byte keeps 0 and is refused.
  const std::size_t n = pcm.size() & ~std::size_t{1};
  if (n == 0) return microphone_unavailable;
  // This cannot overflow, since `n` is at most `max_pcm_bytes`.
  const auto data_bytes = static_cast<std::uint32_t>(n);

  Wav wav;
  wav.bytes.reserve(wav_header_bytes + n);
  put(wav.bytes, "RIFF");
  // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the fmt chunk and
  // 8 for the data header, which is 36, plus the samples.
  put_u32(wav.bytes, data_bytes + 36);
  put(wav.bytes, "WAVE");
  put(wav.bytes, "fmt ");
  put_u32(wav.bytes, fmt_chunk_bytes);
  put_u16(wav.bytes, pcm_format_tag);
  put_u16(wav.bytes, mono);
  put_u32(wav.bytes, output_rate);
  put_u32(wav.bytes, bytes_per_second);
  put_u16(wav.bytes, bytes_per_frame);
  put_u16(wav.bytes, bits_per_sample);
  put(wav.bytes, "data");
  put_u32(wav.bytes, data_bytes);
  wav.bytes.append(reinterpret_cast<const char*>(pcm.data()), n);
  // n * 1000 / 32000, a remainder counting as one more millisecond.
  wav.duration_millis = (data_bytes + 31) / 32;
  return wav;
}

json::OrderedJson ActiveVoiceRecording::to_json() const { return json::OrderedJson{{"recording_id", recording_id}}; }

json::OrderedJson VoiceRecording::to_json() const {
  json::OrderedJson value = json::OrderedJson::object();
  value["bytes_base64"] = bytes_base64;
  value["content_type"] = "audio/wav";
  value["duration_millis"] = duration_millis;
  return value;
}

// True only when every requested byte was filled.
bool system_entropy(std::span<std::uint8_t> bytes) {
  // getentropy serves at most 256 bytes a call; ids need 16.
  return bytes.size() <= 256 && ::getentropy(bytes.data(), bytes.size()) == 0;
}

// The id is the base64url text of fresh random bytes; a failing source gives no id rather than a
// weaker one.
std::optional<std::string> make_recording_id(const EntropySource& entropy) {
  std::array<std::uint8_t, recording_id_random_bytes> random{};
  if (!entropy(random)) return std::nullopt;
  return codec::base64url_encode(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

}  // namespace tamzo::integrations::voice
