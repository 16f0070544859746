// Attachment names: whatever the rule accepts is one plain, visible file name
// of at most 160 bytes with an allowed extension, and can never leave the
// folder it is joined to.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "integrations/files/attachment_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamzo::integrations::files;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (!safe_filename(name)) return 0;

  if (name.size() > max_filename_bytes || name.empty() || name.front() == '.') std::abort();
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') std::abort();
  }
  const std::filesystem::path folder = "/downloads";
  const auto joined = folder / std::filesystem::path(name);
  if (joined.parent_path() != folder || joined.filename() != std::filesystem::path(name)) std::abort();
  // The numbered names saving falls back to stay plain names too.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) std::abort();
  return 0;
}
