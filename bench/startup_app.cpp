// The application's start-up as users get it (context thread, run time,
// setup hook with its notification component, main window on the embedded page),
// ending once the page has painted its sign-in card, with one report line.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/app_options.hpp"
#include "bench/startup_common.hpp"
#include "shell/web_engine.hpp"

int main() {
  tamzo::shell::prepare_web_engine();
  tamzo::bench::stage("main entered");
  auto built = tamzo::bench::app_options();
  if (!built) return 101;
  tamzo::bench::stage("context built");
  tamzo::shell::ApplicationOptions& options = *built;
  tamzo::runtime::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 8);
  tamzo::bench::stage("run time made");
  tamzo::bench::handle_commands(options, tamzo::bridge::production_commands(), runtime);
  // The card is drawn once the page has its desktop status, after the load
  // event; a frame after the one that holds it, it has been painted.
  options.page_probe = std::string(tamzo::bench::sign_in_card_drawn) + tamzo::bench::painted_probe_for_run();
  if (tamzo::bench::stages_wanted()) {
    options.on_start_stage = [](std::string_view stage) { tamzo::bench::stage(stage); };
    auto handler = std::move(options.command_handler);
    options.command_handler = [handler = std::move(handler)](tamzo::shell::Invocation& invocation) {
      tamzo::bench::stage("command " + invocation.command + " received");
      return handler(invocation);
    };
    options.page_probe += "\nperformance.mark(\"card painted\");\n";
    options.page_probe += tamzo::bench::page_marks_probe;
  }
  options.on_page_probed = [](const std::string&, bool finished, const std::string& result) {
    if (!finished) std::_Exit(3);
    const std::uint64_t painted = tamzo::bench::monotonic_ns();
    tamzo::bench::page_stages(result);
    tamzo::bench::report_loaded(painted, painted);
    std::_Exit(0);
  };
  auto outcome = tamzo::shell::Application::run(std::move(options));
  std::_Exit(std::holds_alternative<int>(outcome) ? 2 : 1);
}
