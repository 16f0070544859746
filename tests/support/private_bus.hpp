#pragma once

// A D-Bus session bus of the test's own: a dbus-daemon on a socket in a
// private folder, whose configuration activates no service, so that nothing
// but what the test starts ever owns a name on it.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tamzo::testing {

class PrivateBus {
 public:
  // Starts the daemon and waits (bounded) for its address; throws when it
  // does not come up.
  PrivateBus();
  // Stops the daemon and removes its folder.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::filesystem::path directory_;
  pid_t daemon_ = -1;
  std::string address_;
};

// The bus every session-bus client of this test process uses: started at the
// first call, with DBUS_SESSION_BUS_ADDRESS pointed at it before any client
// connects, and stopped when the process ends normally.
const std::string& process_session_bus();

}  // namespace tamzo::testing
