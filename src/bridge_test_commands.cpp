/*
 * Adds commands used only by tests to a command table, and keeps the CommandLog those tests read.
 * `record` files each non-test invocation under its name, adding the operation for gateway
 * requests. It appends under a mutex, and `entries` copies under the same mutex, so
 * `test_command_log` can read while other calls are still being recorded. `add_test_commands`
 * pushes four commands and grants five names, one of which has no table entry.
 */
#include "bridge_test_commands.hpp"

namespace tamzo::bridge {
namespace {

// Bundles the two decoded values of `test_channel`, since a table entry takes one argument type.
struct ChannelRequest {
  shell::Channel channel;
  std::uint64_t count;
};

}  // namespace

void CommandLog::record(const shell::Invocation& invocation) {
  // The test's own commands are left out, so that reading the log does not change it.
  if (invocation.command.rfind("test_", 0) == 0) return;
  std::string entry = invocation.command;
  // For args {"request":{"operation":"health"}} the entry becomes "gateway_request:health". If
  // "request" is missing or not an object, or "operation" is missing or not a string, the entry
  // stays "gateway_request".
  if (invocation.command == "gateway_request" && invocation.args.is_object()) {
    auto request = invocation.args.find("request");
    if (request != invocation.args.end() && request->is_object()) {
      auto operation = request->find("operation");
      if (operation != request->end() && operation->is_string()) entry += ":" + operation->get<std::string>();
    }
  }
  // The entry is built before the lock is taken, so only the append is serialised.
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> CommandLog::entries() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so the caller iterates over it without holding the mutex.
  return entries_;
}

void add_test_commands(std::vector<Command>& table, shell::Capability& capability,
                       std::shared_ptr<const CommandLog> log) {
  // Answers its "value" argument unchanged, from a task.
  table.push_back(task_command<json::OrderedJson>(
      "test_echo", KeptCode::left_to_body,
      [](const shell::Invocation& call) -> Decoded<json::OrderedJson> {
        auto found = argument(call.args, call.command, "value");
        if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
        // The value is returned by value, so the decoded argument no longer points into the
        // invocation's args.
        return *std::get<const json::OrderedJson*>(found);
      },
      [](TaskCall, json::OrderedJson value) -> runtime::Task<Answer> { co_return value; }));

  // Fails with a code, inline.
  table.push_back(inline_command<NoArgument>(
      "test_fail", no_argument,
      [](shell::Window&, const DesktopRuntime*, NoArgument&) -> Answer { return BridgeError{"test_failure"}; }));

  // Sends "count" messages on the "onEvent" channel, then ends it.
  table.push_back(task_command<ChannelRequest>(
      "test_channel", KeptCode::left_to_body,
      [](const shell::Invocation& call) -> Decoded<ChannelRequest> {
        // The channel is decoded first, so when both keys are missing only the channel error is
        // reported.
        auto channel = decode_channel(call, "onEvent");
        if (auto* error = std::get_if<ArgumentError>(&channel)) return *error;
        auto count = decode_u64(call.args, call.command, "count");
        if (auto* error = std::get_if<ArgumentError>(&count)) return *error;
        return ChannelRequest{std::get<shell::Channel>(std::move(channel)), std::get<std::uint64_t>(count)};
      },
      [](TaskCall, ChannelRequest request) -> runtime::Task<Answer> {
        // With count 3, messages with n = 0, 1 and 2 are sent and the channel is then ended. With
        // count 0, the channel is only ended.
        for (std::uint64_t n = 0; n < request.count; ++n) {
          // The text mixes non-ASCII UTF-8 with the number, so tests also see non-ASCII text cross
          // the channel.
          json::OrderedJson message{{"n", n}, {"text", "сообщение " + std::to_string(n)}};
          // A failed send stops at once with `test_channel_closed`, and `end` is not reached.
          if (!request.channel.send(message)) co_return BridgeError{"test_channel_closed"};
        }
        request.channel.end();
        co_return json::OrderedJson(nullptr);
      }));

  // The commands the page has called so far.
  table.push_back(inline_command<NoArgument>(
      "test_command_log", no_argument,
      [log](shell::Window&, const DesktopRuntime*, NoArgument&) -> Answer {
        // The array follows the log's arrival order; an empty log answers [].
        json::OrderedJson entries = json::OrderedJson::array();
        for (const auto& entry : log->entries()) entries.push_back(entry);
        return entries;
      },
      /*needs_runtime=*/false));

  // `test_unregistered` is granted but has no table entry, so a test can call a permitted name
  // that has no command.
  for (const char* name : {"test_echo", "test_fail", "test_channel", "test_command_log", "test_unregistered"}) {
    capability.permissions.emplace(name);
  }
}

}  // namespace tamzo::bridge
