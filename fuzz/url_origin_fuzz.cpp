// Gateway origin texts (from the "gateway-origin" file or the environment).
// An accepted text must give an origin that keeps every invariant of
// TrustedOrigin and reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "origin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto trusted = tamzo::origin::parse_origin(input);
  if (!trusted) return 0;
  const auto start = trusted->start_url();
  if (start.scheme() != "https" || start.path() != "/" || start.query() || start.fragment() ||
      !tamzo::origin::is_https_destination(start) || start.port() == 443 || !trusted->allows_navigation(start) ||
      trusted->profile_id().size() != 71 || start.origin() != trusted->origin()) {
    std::abort();
  }
  auto again = tamzo::origin::parse_origin(trusted->origin());
  if (!again || again->origin() != trusted->origin()) std::abort();
  return 0;
}
