#pragma once

// Commands that exist only in the automation build, so that end-to-end tests
// can drive the bridge's mechanics (answers, failures, channels) before any
// product command has a body. Never linked into the release binary.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "shell/context.hpp"
#include "shell/invocation.hpp"

namespace tamzo::bridge {

// The commands the page has called, in arrival order: the command's name, or
// "gateway_request:" and the operation for a gateway request. Lets a test
// see that the page made no call (a health check while not configured, a
// registration with mismatching passwords).
class CommandLog {
 public:
  void record(const shell::Invocation& invocation);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Adds test_echo, test_fail, test_channel and test_command_log (the entries
// of `log`) to the table and grants them, and test_unregistered (granted,
// but not in the table), in the capability.
void add_test_commands(std::vector<Command>& table, shell::Capability& capability,
                       std::shared_ptr<const CommandLog> log);

}  // namespace tamzo::bridge
