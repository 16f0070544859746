// Attachment payloads: the name, the gateway's content type and the bytes,
// split from the input at the first two zero bytes. Nothing accepted starts
// like an executable, and a document is accepted only with its signature.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "integrations/files/attachment_rules.hpp"

namespace {

std::string_view take_until_zero(std::string_view& input) {
  const auto zero = input.find('\0');
  const auto part = input.substr(0, zero);
  input = zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamzo::integrations::files;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto name = take_until_zero(input);
  const auto content_type = take_until_zero(input);
  const auto bytes = input;

  if (!safe_payload(name, content_type, bytes)) return 0;
  for (std::string_view refused : {"#!", "MZ",
                                   "\x7F"
                                   "ELF",
                                   "[Desktop Entry]"}) {
    if (bytes.starts_with(refused)) std::abort();
  }
  if (name.ends_with(".pdf") && !bytes.starts_with("%PDF-")) std::abort();
  if (name.ends_with(".txt") && bytes.find('\0') != std::string_view::npos) std::abort();
  if (name.ends_with(".wav") && !content_type.starts_with("audio/") && !content_type.starts_with("video/"))
    std::abort();
  return 0;
}
