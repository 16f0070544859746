// The desktop's "user-dirs.dirs": any content gives either nothing or an
// absolute folder without a zero byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/xdg_user_dirs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto folder = tamzo::platform::read_user_dir(text, "XDG_DOWNLOAD_DIR", "/home/user");
  if (!folder) return 0;
  const auto& native = folder->native();
  if (!folder->is_absolute() || native.find('\0') != std::string::npos) std::abort();
  return 0;
}
