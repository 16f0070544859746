// The URL parser on arbitrary bytes, alone and against a fixed base. A parsed
// URL's href must parse again to the same href, and its origin must be
// computable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

namespace {

void check_stable(const tamzo::url::Url& url) {
  auto again = tamzo::url::Url::parse(url.href());
  if (!again || again->href() != url.href()) std::abort();
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = tamzo::url::Url::parse("https://user:pw@gateway.example:8443/a/b/c?q#f");
  if (auto url = tamzo::url::Url::parse(input)) check_stable(*url);
  if (auto url = tamzo::url::Url::parse(input, &*base)) check_stable(*url);
  return 0;
}
