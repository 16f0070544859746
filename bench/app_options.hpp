#pragma once

// The app as users get it, for the benchmarks that drive its page: the
// application context built the way main builds it, the local-document test,
// the setup hook and the command table on a run time.

#include <pthread.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context.hpp"
#include "bridge.hpp"
#include "runtime/runtime.hpp"
#include "setup.hpp"
#include "shell/application.hpp"
#include "window_policy.hpp"

namespace tamzo::bench {

// A page probe's first step: resolves once the page has drawn its sign-in
// card, after its first calls (desktop status, restore) were answered. The
// card is noticed as it enters the document, not at the next frame, which
// would already be the frame that paints it.
inline constexpr std::string_view sign_in_card_drawn = R"JS(
    await new Promise((resolve) => {
      const found = () => document.querySelector(".auth-card form") !== null;
      if (found()) {
        performance.mark("card seen at once");
        return resolve();
      }
      const watch = new MutationObserver(() => {
        if (!found()) return;
        watch.disconnect();
        performance.mark("card drawn");
        resolve();
      });
      watch.observe(document, { childList: true, subtree: true });
    });)JS";

namespace detail {
inline void* build_context(void* data) {
  *static_cast<shell::AppContext*>(data) = build_app_context();
  return nullptr;
}
}  // namespace detail

// The options main starts the app with: the context built on a thread of its
// own with an 8 MiB stack, joined at once. Nothing when that thread cannot be
// made. Each benchmark's main first calls shell::prepare_web_engine(), as the
// app's does, and sets its environment, before any thread starts.
inline std::optional<shell::ApplicationOptions> app_options() {
  shell::AppContext context;
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8'388'608);
  if (pthread_create(&thread, &attributes, detail::build_context, &context) != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  shell::ApplicationOptions options;
  options.context = std::move(context);
  options.is_local_document = [](std::string_view url) { return is_local_document(url); };
  options.setup = [](shell::Application& app) { return setup(app); };
  return options;
}

// Commands of `table` answered for the page, task commands on `runtime`.
inline void handle_commands(shell::ApplicationOptions& options, std::vector<bridge::Command> table,
                            runtime::Runtime& runtime) {
  options.command_handler = [handler = bridge::CommandHandler(std::move(table), {options.state.get(), &runtime})](
                                shell::Invocation& invocation) { return handler(invocation); };
}

}  // namespace tamzo::bench
