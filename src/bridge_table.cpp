/*
 * Builds the production command table. Each entry pairs a command name with a decoder, which turns
 * the invocation into one typed argument or an ArgumentError, and a body. `task_command` bodies
 * are coroutines that receive a TaskCall carrying the runtime, session, window and run_time.
 * `inline_command` bodies return an Answer at once from the window and DesktopRuntime.
 * `inline_command_answering_later` hands its body an AnswerLater to call when a result arrives.
 * Each body maps a failed Result to its error and a success to JSON or null.
 */
#include "bridge.hpp"
#include "gateway/operation/request.hpp"
#include "integrations/files/attachment_request.hpp"
#include "integrations/window_action.hpp"
#include "session/commands.hpp"

namespace tamzo::bridge {
namespace {

// Reads the "request" key and lets `GatewayRequest::from_json` judge it. That parser's error text
// becomes the detail of the invalid-argument message.
Decoded<gateway::operation::GatewayRequest> decode_gateway_request(const shell::Invocation& call) {
  auto found = argument(call.args, call.command, "request");
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  auto request = gateway::operation::GatewayRequest::from_json(*std::get<const json::OrderedJson*>(found));
  if (!request) return invalid_argument(call.command, "request", request.error());
  return *std::move(request);
}

// Unlike the gateway request, the attachment parser also receives the keys written twice inside
// "attachment", so it can refuse them.
Decoded<integrations::files::AttachmentRequest> decode_attachment(const shell::Invocation& call) {
  auto found = argument(call.args, call.command, "attachment");
  if (auto* error = std::get_if<ArgumentError>(&found)) return *error;
  auto request = integrations::files::AttachmentRequest::from_json(*std::get<const json::OrderedJson*>(found),
                                                                   repeated_keys_in(call, "attachment"));
  if (!request) return invalid_argument(call.command, "attachment", request.error());
  return *std::move(request);
}

// The session outcome as the DesktopRuntime holds it: the service, or the
// code that kept it from opening.
session::SessionOutcome outcome(const TaskCall& call) { return call.runtime->session; }

}  // namespace

// Each call builds a new vector. `desktop_status`, `gateway_request` and `test_echo`-style entries
// use `KeptCode::left_to_body`, while the other task commands here use `answered`.
std::vector<Command> production_commands() {
  std::vector<Command> table;
  table.push_back(
      task_command<NoArgument>("desktop_status", KeptCode::left_to_body, no_argument,
                               [](TaskCall call, NoArgument) { return session::desktop_status(outcome(call)); }));
  table.push_back(
      task_command<NoArgument>("restore_session", KeptCode::answered, no_argument,
                               [](TaskCall call, NoArgument) { return session::restore_session(outcome(call)); }));
  // `gateway_request` names `WrittenAnswer` as a second template argument, which no other entry in
  // this table does. The decoded request is moved into the session call.
  table.push_back(task_command<gateway::operation::GatewayRequest, WrittenAnswer>(
      "gateway_request", KeptCode::left_to_body, decode_gateway_request,
      [](TaskCall call, gateway::operation::GatewayRequest request) {
        return session::gateway_request(outcome(call), std::move(request));
      }));
  // The context comes from the "context" key. The body dereferences `call.session`, so this
  // command relies on a session being present, and it answers null once the context is stored.
  table.push_back(task_command<integrations::DesktopContext>(
      "native_set_context", KeptCode::answered,
      [](const shell::Invocation& call) { return decode_context(call, "context"); },
      [](TaskCall call, integrations::DesktopContext context) -> runtime::Task<Answer> {
        auto stored = co_await call.runtime->integrations->set_context(*call.session, std::move(context));
        if (!stored) co_return stored.error();
        co_return json::OrderedJson(nullptr);
      }));
  table.push_back(task_command<std::string>(
      "microphone_arm", KeptCode::answered,
      [](const shell::Invocation& call) { return decode_text(call.args, call.command, "chatId"); },
      [](TaskCall call, std::string chat_id) -> runtime::Task<Answer> {
        // Arming takes the run_time by reference and the session and window as given; the answer
        // is the armed result's JSON form.
        auto armed = co_await call.runtime->integrations->microphone_arm(*call.run_time, call.session, call.window,
                                                                         std::move(chat_id));
        if (!armed) co_return armed.error();
        co_return armed->to_json();
      }));
  table.push_back(task_command<std::string>(
      "microphone_stop", KeptCode::answered,
      [](const shell::Invocation& call) { return decode_text(call.args, call.command, "recordingId"); },
      [](TaskCall call, std::string recording_id) -> runtime::Task<Answer> {
        auto recording =
            co_await call.runtime->integrations->microphone_stop(call.session, call.window, std::move(recording_id));
        if (!recording) co_return recording.error();
        co_return recording->to_json();
      }));
  // Runs inline and has no failure path: whatever `microphone_disarm` does with the id, the page
  // gets null.
  table.push_back(inline_command<std::string>(
      "microphone_disarm",
      [](const shell::Invocation& call) { return decode_text(call.args, call.command, "recordingId"); },
      [](shell::Window&, const DesktopRuntime* desktop, std::string& recording_id) -> Answer {
        desktop->integrations->microphone_disarm(recording_id);
        return json::OrderedJson(nullptr);
      }));
  // The "onEvent" channel is decoded bound to the calling page and moved into `start`, which uses
  // it for the events it sends.
  table.push_back(task_command<shell::Channel>(
      "realtime_start", KeptCode::answered,
      [](const shell::Invocation& call) { return decode_channel(call, "onEvent"); },
      [](TaskCall call, shell::Channel channel) -> runtime::Task<Answer> {
        auto started =
            co_await call.runtime->integrations->start(call.window, call.session, std::move(channel), *call.run_time);
        if (!started) co_return started.error();
        co_return json::OrderedJson(nullptr);
      }));
  // The "epoch" argument must be an unsigned 64-bit integer. A refused acknowledgement is answered
  // with its error; otherwise the answer is null.
  table.push_back(inline_command<std::uint64_t>(
      "realtime_ready", [](const shell::Invocation& call) { return decode_u64(call.args, call.command, "epoch"); },
      [](shell::Window&, const DesktopRuntime* desktop, std::uint64_t& epoch) -> Answer {
        auto acknowledged = desktop->integrations->acknowledge_reconciliation(epoch);
        if (!acknowledged) return acknowledged.error();
        return json::OrderedJson(nullptr);
      }));
  // Stops through the integrations and always answers null.
  table.push_back(inline_command<NoArgument>("realtime_stop", no_argument,
                                             [](shell::Window&, const DesktopRuntime* desktop, NoArgument&) -> Answer {
                                               desktop->integrations->stop();
                                               return json::OrderedJson(nullptr);
                                             }));
  // With `needs_runtime` false the DesktopRuntime parameter goes unused. The AnswerLater is moved
  // into the completion callback, so the answer is sent only when `window_action` reports a state:
  // either its error or the state's JSON.
  table.push_back(inline_command_answering_later<integrations::WindowAction>(
      "window_action", [](const shell::Invocation& call) { return decode_action(call.args, call.command, "action"); },
      [](const std::shared_ptr<shell::Window>& window, const DesktopRuntime*, integrations::WindowAction& action,
         AnswerLater answer) {
        integrations::window_action(window, action,
                                    [answer = std::move(answer)](Result<integrations::WindowState> state) {
                                      if (!state) return answer(state.error());
                                      answer(state->to_json());
                                    });
      },
      /*needs_runtime=*/false));
  // Saving is given the run_time's blocking executor, and the answer is the saved result's JSON.
  table.push_back(task_command<integrations::files::AttachmentRequest>(
      "save_attachment", KeptCode::answered, decode_attachment,
      [](TaskCall call, integrations::files::AttachmentRequest request) -> runtime::Task<Answer> {
        auto saved = co_await call.runtime->integrations->save(call.session, std::move(request),
                                                               call.run_time->blocking_executor());
        if (!saved) co_return saved.error();
        co_return saved->to_json();
      }));
  table.push_back(task_command<std::string>(
      "open_saved_attachment", KeptCode::answered,
      [](const shell::Invocation& call) { return decode_text(call.args, call.command, "saveId"); },
      [](TaskCall call, std::string save_id) -> runtime::Task<Answer> {
        // Opening a save by its "saveId" also uses the blocking executor and answers null on
        // success.
        auto opened = co_await call.runtime->integrations->open(call.session, std::move(save_id),
                                                                call.run_time->blocking_executor());
        if (!opened) co_return opened.error();
        co_return json::OrderedJson(nullptr);
      }));
  return table;
}

}  // namespace tamzo::bridge
