#pragma once

// Commands that exist only in the automation build, so that end-to-end tests
// can drive the bridge's mechanics (answers, failures, channels) before any
// product command has a body. Never linked into the release binary.

#include <vector>

#include "bridge.hpp"
#include "shell/context.hpp"

namespace tamzo::bridge {

// Adds test_echo, test_fail and test_channel to the table and grants them, and
// test_unregistered (granted, but not in the table), in the capability.
void add_test_commands(std::vector<Command>& table, shell::Capability& capability);

}  // namespace tamzo::bridge
