// The page's desktop context: JSON text decoded as the argument of
// `native_set_context`. Nothing may crash, and a refusal is plain text
// that says why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_arguments.hpp"
#include "integrations/desktop_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tamzo::json::parse<tamzo::json::OrderedJson>(text);
  if (!value) return 0;
  auto decoded = tamzo::integrations::DesktopContext::from_json(*value);
  // A refusal always says something.
  if (!decoded && decoded.error().empty()) std::abort();
  tamzo::json::OrderedJson args{{"context", *value}};
  (void)tamzo::bridge::decode_context(args, "native_set_context", "context");
  return 0;
}
