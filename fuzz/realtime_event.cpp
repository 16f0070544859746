// One text frame of the gateway's realtime WebSocket. Nothing may crash; an
// accepted event never keeps a top-level credential and is written back as
// the page receives it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "integrations/realtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto event = tamzo::integrations::realtime::parse_event(text);
  if (!event) return 0;
  for (const char* key : {"access_token", "refresh_token", "android_notification_event_key"}) {
    if (event->contains(key)) std::abort();
  }
  const tamzo::session::SessionScope scope{"origin-realm", "account", 1};
  auto written =
      tamzo::integrations::realtime::write_event(scope, tamzo::integrations::realtime::Event{1, 1, std::move(*event)});
  if (written.empty()) std::abort();
  return 0;
}
