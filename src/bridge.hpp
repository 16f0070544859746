#pragma once

// The command bridge: the one door from the page to native code. Every command
// goes through the same checks, in this order: its arguments are decoded (a
// failure is the shell's plain text), the caller must be the local main
// window ({"code":"local_window_required"}), task commands then answer the
// start-up code kept in the DesktopRuntime when the session service did not
// open, and only then does the body run.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge_arguments.hpp"
#include "desktop_runtime.hpp"
#include "errors/result.hpp"
#include "json/bounded.hpp"
#include "runtime/runtime.hpp"
#include "shell/invocation.hpp"
#include "shell/state_store.hpp"
#include "shell/window.hpp"

namespace tamzo::bridge {

// A command's JSON answer, or its failure code.
using Answer = Result<json::OrderedJson>;

// The same, with the answer already written as JSON text (gateway_request,
// whose answers are the largest and go to the page as they are).
using WrittenAnswer = Result<std::string>;

// Succeeds only for the window labelled "main" whose web view shows the local
// document; otherwise "local_window_required".
Result<void> require_local_window(const shell::Window& window);

// What a task body receives once the bridge's checks have passed.
struct TaskCall {
  std::shared_ptr<shell::Window> window;
  std::shared_ptr<shell::PageTarget> page;
  std::shared_ptr<const DesktopRuntime> runtime;
  // Null only for commands that answer without the session service.
  std::shared_ptr<session::SessionService> session;
  // The run time the task runs on, for bodies that start tasks of their own.
  runtime::Runtime* run_time = nullptr;
};

enum class KeptCode {
  // The kept start-up code is answered before the body runs.
  answered,
  // The body runs without a session service (desktop_status, or a body that
  // gives a local answer first and checks the kept code itself).
  left_to_body,
};

struct BridgeServices {
  shell::StateStore* store;
  runtime::Runtime* runtime;
};

// One entry of the command table: starts the command for one invocation.
struct Command {
  std::string name;
  std::function<void(shell::Invocation&&, const BridgeServices&)> start;
};

// An inline command: answered on the handler's own call. `body` gets the
// DesktopRuntime, or null when `needs_runtime` is false.
template <class Arg>
Command inline_command(std::string name, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
                       std::function<Answer(shell::Window&, const DesktopRuntime*, Arg&)> body,
                       bool needs_runtime = true);

// Sends an inline command's one answer, from any thread.
using AnswerLater = std::function<void(Answer)>;

// An inline command whose body may answer after the handler has returned,
// from the event loop (window_action waits for the window manager's report
// without holding the loop up). Checked like every inline command first.
template <class Arg>
Command inline_command_answering_later(
    std::string name, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
    std::function<void(const std::shared_ptr<shell::Window>&, const DesktopRuntime*, Arg&, AnswerLater)> body,
    bool needs_runtime = true);

// A task command: runs as a detached task on the run time's workers. `Out`
// is `Answer` or `WrittenAnswer` (never deduced from the body).
template <class Arg, class Out = Answer>
Command task_command(std::string name, KeptCode kept, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
                     std::function<runtime::Task<std::type_identity_t<Out>>(TaskCall, Arg)> body);

// For commands without a named argument.
struct NoArgument {};
inline Decoded<NoArgument> no_argument(const shell::Invocation&) { return NoArgument{}; }

class CommandHandler {
 public:
  CommandHandler(std::vector<Command> table, BridgeServices services) : table_(std::move(table)), services_(services) {}

  // True when the name is in the table (the command then answers, now or
  // from its task); false for any other name, which the shell refuses.
  bool operator()(shell::Invocation& invocation) const;

 private:
  std::vector<Command> table_;
  BridgeServices services_;
};

// The production table: every command whose body exists.
std::vector<Command> production_commands();

// ---- implementation of the templates ----

namespace detail {

void answer(shell::Responder& responder, const Answer& answer);
void answer(shell::Responder& responder, WrittenAnswer&& answer);
std::shared_ptr<const DesktopRuntime> lookup_runtime(const BridgeServices& services);
inline constexpr const char* runtime_missing = "state not managed for the desktop runtime";

template <class Arg, class Out>
runtime::Task<void> run_task(shell::Invocation invocation, BridgeServices services, KeptCode kept,
                             std::function<Decoded<Arg>(const shell::Invocation&)> decode,
                             std::function<runtime::Task<Out>(TaskCall, Arg)> body) {
  auto desktop = lookup_runtime(services);
  if (!desktop) {
    invocation.responder.refuse(runtime_missing);
    co_return;
  }
  auto decoded = decode(invocation);
  if (auto* error = std::get_if<ArgumentError>(&decoded)) {
    invocation.responder.refuse(error->message);
    co_return;
  }
  if (auto local = require_local_window(*invocation.window); !local) {
    invocation.responder.fail(local.error());
    co_return;
  }
  std::shared_ptr<session::SessionService> session;
  if (desktop->session) {
    session = *desktop->session;
  } else if (kept == KeptCode::answered) {
    invocation.responder.fail(desktop->session.error());
    co_return;
  }
  TaskCall call{invocation.window, invocation.page, desktop, std::move(session), services.runtime};
  Out result = co_await body(std::move(call), std::get<Arg>(std::move(decoded)));
  answer(invocation.responder, std::move(result));
}

}  // namespace detail

template <class Arg>
Command inline_command_answering_later(
    std::string name, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
    std::function<void(const std::shared_ptr<shell::Window>&, const DesktopRuntime*, Arg&, AnswerLater)> body,
    bool needs_runtime) {
  return Command{
      std::move(name), [decode = std::move(decode), body = std::move(body), needs_runtime](
                           shell::Invocation&& invocation, const BridgeServices& services) {
        std::shared_ptr<const DesktopRuntime> desktop;
        if (needs_runtime) {
          desktop = detail::lookup_runtime(services);
          if (!desktop) return invocation.responder.refuse(detail::runtime_missing);
        }
        auto decoded = decode(invocation);
        if (auto* error = std::get_if<ArgumentError>(&decoded)) {
          return invocation.responder.refuse(error->message);
        }
        if (auto local = require_local_window(*invocation.window); !local) {
          return invocation.responder.fail(local.error());
        }
        body(invocation.window, desktop.get(), std::get<Arg>(decoded),
             [responder = invocation.responder](const Answer& result) mutable { detail::answer(responder, result); });
      }};
}

template <class Arg>
Command inline_command(std::string name, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
                       std::function<Answer(shell::Window&, const DesktopRuntime*, Arg&)> body, bool needs_runtime) {
  return inline_command_answering_later<Arg>(
      std::move(name), std::move(decode),
      [body = std::move(body)](const std::shared_ptr<shell::Window>& window, const DesktopRuntime* desktop, Arg& arg,
                               AnswerLater answer) { answer(body(*window, desktop, arg)); },
      needs_runtime);
}

template <class Arg, class Out>
Command task_command(std::string name, KeptCode kept, std::function<Decoded<Arg>(const shell::Invocation&)> decode,
                     std::function<runtime::Task<std::type_identity_t<Out>>(TaskCall, Arg)> body) {
  return Command{
      std::move(name), [kept, decode = std::move(decode), body = std::move(body)](shell::Invocation&& invocation,
                                                                                  const BridgeServices& services) {
        // The task owns the invocation; its handle is dropped at once.
        services.runtime->spawn(detail::run_task<Arg, Out>(std::move(invocation), services, kept, decode, body));
      }};
}

}  // namespace tamzo::bridge
