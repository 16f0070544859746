#pragma once

// The desktop shell: one event loop on the main thread, web-view windows that
// show the embedded page, and the door through which the page's commands reach
// native code. Nothing here names the toolkit; the backend lives in shell/gtk.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/context.hpp"
#include "shell/invocation.hpp"
#include "shell/notifications.hpp"
#include "shell/state_store.hpp"
#include "shell/window.hpp"

namespace tamzo::shell {

// A failure that ends start-up; the message names the error.
struct Failure {
  std::string message;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

class Application;

struct ApplicationOptions {
  AppContext context;
  // The store of shared native state; made by the caller so that code outside
  // the shell (the command bridge) can hold it before the loop starts.
  std::shared_ptr<StateStore> state = std::make_shared<StateStore>();
  // Whether a URL is a document the shell itself serves; commands are admitted
  // only from such documents and navigation is allowed only to them.
  std::function<bool(std::string_view url)> is_local_document;
  // Run once on the main thread when the event loop is ready, before any window
  // exists. A failure ends start-up without a window.
  std::function<std::optional<Failure>(Application&)> setup;
  // Given a command the capability admitted: true when the handler took it
  // (it answers, now or later, through the invocation's responder); false for
  // a name it does not know, which the shell then refuses itself.
  std::function<bool(Invocation&)> command_handler;
  // Called on the main thread when a window's document has finished loading;
  // used by measurements, nothing in the product depends on it.
  std::function<void(const std::string& label)> on_page_loaded;
  // For measurements too: the body of an async function run in a window's
  // document after its load event, and what learns that it has finished
  // (true) or failed (false). Empty: nothing runs.
  // The probe's result, as JSON text, comes with the outcome ("null" when it
  // returned nothing or failed).
  std::string page_probe;
  std::function<void(const std::string& label, bool finished, const std::string& result_json)> on_page_probed;
  // For measurements as well: told, on the main thread, as start-up passes
  // each of its stages (the toolkit ready, the setup hook, the web context,
  // the web process launching, each file the local scheme serves, the load
  // events). Unset: nothing is measured.
  std::function<void(std::string_view stage)> on_start_stage;
  // Lets a WebDriver session drive the windows. Test builds only.
  bool automation = false;
};

class Application {
 public:
  // Builds the shell and runs its event loop until the last window is gone.
  // Returns the process exit status: 0 after a normal end, or the failure that
  // ended start-up (the caller reports it).
  static std::variant<int, Failure> run(ApplicationOptions options);

  virtual ~Application() = default;

  virtual const AppContext& context() const = 0;
  virtual StateStore& state() = 0;

  virtual std::optional<std::filesystem::path> local_data_folder() const = 0;
  virtual std::optional<std::filesystem::path> configuration_folder() const = 0;

  // Builds a web-view window showing `config.url`, with the page's host bridge,
  // an ephemeral data store and the shell's refusals (navigation away from
  // local documents, new windows, downloads, permission requests).
  virtual std::variant<std::shared_ptr<Window>, Failure> create_window(const WindowConfig& config) = 0;
  // Attaches a hook that receives the window's events on the main thread.
  virtual void on_window_event(const std::shared_ptr<Window>& window, std::function<void(WindowEvent)> hook) = 0;
  // The desktop-notification component the windows hand out, given by the
  // setup hook; without one, windows have none.
  virtual void use_notifications(std::shared_ptr<Notifications> notifications) = 0;
};

}  // namespace tamzo::shell
