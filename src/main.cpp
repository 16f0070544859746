// The process: builds the application context on a short-lived thread with a
// large stack, runs the shell with the setup hook and the command bridge, and
// turns the outcome into the exit status: 0 after a normal end, 1 when the
// application cannot be built or run, 101 when start-up panics.

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_context.hpp"
#include "bridge.hpp"
#include "runtime/runtime.hpp"
#include "setup.hpp"
#include "shell/application.hpp"
#include "shell/web_engine.hpp"
#include "window_policy.hpp"

#ifdef TAMZO_AUTOMATION
#include "bridge_test_commands.hpp"
#endif

namespace {

// The context-building thread gets this stack size (8,388,608 bytes, 8 MiB) set explicitly through
// pthread attributes, not the platform's default.
constexpr std::size_t context_thread_stack = 8'388'608;
constexpr int status_failed = 1;
constexpr int status_panicked = 101;

// Result of the build thread: `context` when the build returned, otherwise `panic` holds the
// message. main reads it only after pthread_join, so no lock is needed.
struct ContextBuild {
  std::optional<tamzo::shell::AppContext> context;
  std::string panic;
};

// Every exception is caught so none leaves the thread function; an empty `context` after the join
// is what marks a panic.
void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = tamzo::build_app_context();
  } catch (const std::exception& error) {
    build->panic = error.what();
  } catch (...) {
    build->panic = "unknown error";
  }
  return nullptr;
}

// std::_Exit does not flush stdio buffers, so every stream is flushed first to keep the messages
// written to stderr.
[[noreturn]] void finish(int status) {
  // Worker threads may still be inside a task: leave without running
  // destructors under them. Nothing is written at exit.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main() {
  tamzo::shell::prepare_web_engine();
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_t thread;
  // A failure in any of the three calls exits with the panic status, as does a build that threw.
  if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, context_thread_stack) != 0 ||
      pthread_create(&thread, &attributes, build_context, &build) != 0) {
    std::fputs("Тамзо: panicked: failed to spawn the application context thread\n", stderr);
    finish(status_panicked);
  }
  pthread_attr_destroy(&attributes);
  // Waits for the build to end before `build` is read.
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "Тамзо: the application context creation panicked: %s\n", build.panic.c_str());
    finish(status_panicked);
  }

  std::unique_ptr<tamzo::runtime::Runtime> runtime;
  try {
    // At least two workers, even when hardware_concurrency reports 0 (unknown) or 1.
    runtime = std::make_unique<tamzo::runtime::Runtime>(std::max(2u, std::thread::hardware_concurrency()), 8);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "\nТамзо: %s\n", error.what());
    finish(status_failed);
  }

  tamzo::shell::ApplicationOptions options;
  options.context = std::move(*build.context);
  options.is_local_document = [](std::string_view url) { return tamzo::is_local_document(url); };

  std::vector<tamzo::bridge::Command> table = tamzo::bridge::production_commands();
#ifdef TAMZO_AUTOMATION
  options.automation = true;
  auto command_log = std::make_shared<tamzo::bridge::CommandLog>();
  tamzo::bridge::add_test_commands(table, options.context.capability, command_log);
#endif

  std::optional<tamzo::shell::Failure> setup_failure;
  // The hook records the failure through the reference so that, once run returns, a setup failure
  // can be told apart from a run failure; `setup_failure` lives in main's frame and outlives run.
  options.setup = [&setup_failure](tamzo::shell::Application& app) {
    setup_failure = tamzo::setup(app);
    return setup_failure;
  };
  // Gets raw pointers to the shell state and the runtime; the runtime is never destroyed, since
  // finish leaves without running destructors.
  tamzo::bridge::CommandHandler handler(std::move(table), {options.state.get(), runtime.get()});
#ifdef TAMZO_AUTOMATION
  options.command_handler = [handler = std::move(handler), command_log](tamzo::shell::Invocation& invocation) {
    // Each invocation is logged before it is handled.
    command_log->record(invocation);
    return handler(invocation);
  };
#else
  options.command_handler = [handler = std::move(handler)](tamzo::shell::Invocation& invocation) {
    return handler(invocation);
  };
#endif

  auto outcome = tamzo::shell::Application::run(std::move(options));
  // Checked before the outcome, so a setup failure exits with 101 even when run also returned a
  // Failure.
  if (setup_failure) {
    std::fprintf(stderr, "Тамзо: panicked during start-up: %s\n", setup_failure->message.c_str());
    finish(status_panicked);
  }
  if (auto* failure = std::get_if<tamzo::shell::Failure>(&outcome)) {
    std::fprintf(stderr, "\nТамзо: %s\n", failure->message.c_str());
    finish(status_failed);
  }
  // Otherwise the exit status is the integer run returned.
  finish(std::get<int>(outcome));
}
