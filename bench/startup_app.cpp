// The application's start-up as users get it (context thread, run time,
// notification component, setup hook, main window on the embedded page),
// ending once the page has painted its sign-in card, with one report line.

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app_context.hpp"
#include "bench/startup_common.hpp"
#include "bridge.hpp"
#include "platform/linux/libnotify_notifications.hpp"
#include "runtime/runtime.hpp"
#include "setup.hpp"
#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "window_policy.hpp"

namespace {

void* build(void* data) {
  *static_cast<tamzo::shell::AppContext*>(data) = tamzo::build_app_context();
  return nullptr;
}

}  // namespace

int main() {
  tamzo::shell::AppContext context;
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8'388'608);
  if (pthread_create(&thread, &attributes, build, &context) != 0) return 101;
  pthread_join(thread, nullptr);

  tamzo::runtime::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 8);
  tamzo::shell::ApplicationOptions options;
  options.context = std::move(context);
  options.is_local_document = [](std::string_view url) { return tamzo::is_local_document(url); };
  // The one component the application adds, as `main` does.
  options.notifications =
      std::make_shared<tamzo::platform::LibnotifyNotifications>(options.context.product_name, tamzo::shell::post_to_main);
  options.setup = [](tamzo::shell::Application& app) { return tamzo::setup(app); };
  options.command_handler = [handler = tamzo::bridge::CommandHandler(
                                 tamzo::bridge::production_commands(), {options.state.get(), &runtime})](
                                tamzo::shell::Invocation& invocation) { return handler(invocation); };
  // The card is drawn once the page has its desktop status, after the load
  // event; a frame after the one that holds it, it has been painted. The
  // card is noticed as it enters the document, not at the next frame, which
  // would already be the frame that paints it.
  options.page_probe = std::string(R"JS(
    await new Promise((resolve) => {
      const found = () => document.querySelector(".auth-card form") !== null;
      if (found()) return resolve();
      const watch = new MutationObserver(() => {
        if (!found()) return;
        watch.disconnect();
        resolve();
      });
      watch.observe(document, { childList: true, subtree: true });
    });)JS") + tamzo::bench::painted_probe;
  options.on_page_probed = [](const std::string&, bool finished) {
    if (!finished) std::_Exit(3);
    const std::uint64_t painted = tamzo::bench::monotonic_ns();
    tamzo::bench::report_loaded(painted, painted);
    std::_Exit(0);
  };
  auto outcome = tamzo::shell::Application::run(std::move(options));
  std::_Exit(std::holds_alternative<int>(outcome) ? 2 : 1);
}
