// The keychain content reader on arbitrary input. What it accepts must write
// back to text that reads as the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "session/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamzo::session::StoredSession;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto stored = StoredSession::read(input);
  if (!stored) return 0;
  const auto again = StoredSession::read(stored->write());
  if (!again || !(*again == *stored)) __builtin_trap();
  (void)stored->matches(stored->realm, 0);
  return 0;
}
