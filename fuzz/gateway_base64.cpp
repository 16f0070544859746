// Strict Base64: whatever a decoder accepts encodes back to the same text,
// and every byte string survives a round trip in both alphabets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamzo::codec;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = base64_decode(input); decoded && base64_encode(*decoded) != input) std::abort();
  if (const auto decoded = base64url_decode(input); decoded && base64url_encode(*decoded) != input) std::abort();

  std::string appended = "x";
  base64_encode_append(input, appended);
  if (appended != "x" + base64_encode(input)) std::abort();

  if (base64_decode(base64_encode(input)) != input) std::abort();
  if (base64url_decode(base64url_encode(input)) != input) std::abort();
  if (base64_encode(input).size() != base64_encoded_length(size)) std::abort();
  return 0;
}
