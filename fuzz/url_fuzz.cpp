// The URL parser on arbitrary bytes, alone and against fixed bases. A parsed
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
  // A special base with everything set, our local non-special scheme, and a
  // file URL with a drive letter, so relative input reaches every state.
  static const tamzo::url::Url bases[] = {
      *tamzo::url::Url::parse("https://user:pw@gateway.example:8443/a/b/c?q#f"),
      *tamzo::url::Url::parse("tamzo://localhost/index.html?x"),
      *tamzo::url::Url::parse("file:///C:/dir/file"),
  };
  if (auto url = tamzo::url::Url::parse(input)) check_stable(*url);
  for (const auto& base : bases) {
    if (auto url = tamzo::url::Url::parse(input, &base)) check_stable(*url);
  }
  return 0;
}
