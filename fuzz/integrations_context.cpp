// The page's desktop context: JSON text decoded as the argument of
// `native_set_context`. Nothing may crash, and a refusal is plain text
// that says why.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge_arguments.hpp"
#include "integrations/desktop_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<tamzo::json::Pointer> repeated;
  auto value = tamzo::json::parse<tamzo::json::OrderedJson>(text, {.repeated_keys = &repeated});
  if (!value) return 0;
  auto decoded = tamzo::integrations::DesktopContext::from_json(*value);
  // A refusal always says something.
  if (!decoded && decoded.error().empty()) std::abort();

  // The same value as the argument "context", with the keys its text repeated.
  const tamzo::json::Pointer argument("/context");
  tamzo::shell::Invocation invocation{
      "native_set_context", tamzo::json::OrderedJson{{"context", *std::move(value)}}, nullptr, nullptr, {}};
  for (const auto& place : repeated) invocation.repeated_keys.push_back(argument / place);
  auto strict = tamzo::bridge::decode_context(invocation, "context");
  // A repetition directly inside the context always refuses it.
  const bool repeated_at_top =
      std::ranges::any_of(repeated, [](const auto& place) { return !place.empty() && place.parent_pointer().empty(); });
  if (repeated_at_top && invocation.args["context"].is_object() &&
      std::holds_alternative<tamzo::integrations::DesktopContext>(strict))
    std::abort();
  return 0;
}
