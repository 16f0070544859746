#pragma once

// The page as compiled into the binary. The definitions are generated at build
// time from ui/dist (see app_context_embed.cmake); the sizes here are part of
// the contract, so a page with another number of files fails to compile.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tamzo::app_context_data {

struct EmbeddedFile {
  std::string_view path;  // always begins with "/"
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
};

inline constexpr std::size_t asset_count = 17;
inline constexpr std::size_t script_count = 14;

extern const std::array<EmbeddedFile, asset_count> assets;
// "'sha256-<standard Base64 of the digest>'" for each script file, sorted.
extern const std::array<std::string_view, script_count> script_hashes;
// The window icon, 512 x 512, as PNG.
extern const std::span<const unsigned char> window_icon_png;

}  // namespace tamzo::app_context_data
