/*
 * Runs the GTK side of the shell. Application::run records the main thread, opens the display,
 * creates the shell and queues its setup to run once the event loop starts. The shell creates one
 * ephemeral web context on demand for all windows and keeps the state of every window it opened.
 * Command calls go from the pages to intake_, which finishes them on the main thread and passes
 * them to dispatch. The loop ends when setup fails or the last window is destroyed.
 */
#include "shell/gtk/shell.hpp"

#include <algorithm>

#include <gtk/gtk.h>

#include "shell/folders.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/scheme.hpp"
#include "shell/main_thread.hpp"

namespace tamzo::shell::gtk {
namespace {

// Every download the context starts is cancelled at once.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// An automation client asking for a view gets the first live window's view, or null when none is
// left.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// Connected only when on_start_stage is set, so the call below never meets an empty function.
void on_web_process_launching(WebKitWebContext*, gpointer data) {
  static_cast<GtkShell*>(data)->options().on_start_stage("web process launching");
}

// Returning G_SOURCE_REMOVE makes setup run once.
gboolean run_setup(gpointer data) {
  static_cast<GtkShell*>(data)->start();
  return G_SOURCE_REMOVE;
}

}  // namespace

// The intake gets a poster onto the main thread and a sink that dispatches each finished
// Invocation. Both capture this shell, so the shell must outlive any work the intake has posted.
GtkShell::GtkShell(ApplicationOptions options)
    : options_(std::move(options)),
      intake_([](std::function<void()> work) { post_to_main(std::move(work)); },
              [this](Invocation call) { dispatch(std::move(call)); }) {}

GtkShell::~GtkShell() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

std::optional<std::filesystem::path> GtkShell::local_data_folder() const {
  return shell::local_data_folder(options_.context.identifier, process_environment());
}

std::optional<std::filesystem::path> GtkShell::configuration_folder() const {
  return shell::configuration_folder(options_.context.identifier, process_environment());
}

// Made at the first request for it and shared by every later window. The scheme and the signals
// are set up before the context is first returned.
WebKitWebContext* GtkShell::web_context() {
  if (web_context_ != nullptr) return web_context_;
  // Ephemeral: cookies, web storage and caches last only as long as the process.
  web_context_ = webkit_web_context_new_ephemeral();
  register_local_scheme(web_context_, *this);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), nullptr);
  if (options_.on_start_stage) {
    options_.on_start_stage("web context made");
    g_signal_connect(web_context_, "initialize-web-extensions", G_CALLBACK(on_web_process_launching), this);
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context_;
}

std::variant<std::shared_ptr<Window>, Failure> GtkShell::create_window(const WindowConfig& config) {
  if (options_.on_start_stage) options_.on_start_stage("window asked");
  auto built = build_web_window(*this, web_context(), config);
  if (auto* failure = std::get_if<Failure>(&built)) return *failure;
  return std::static_pointer_cast<Window>(std::get<std::shared_ptr<WebWindow>>(std::move(built)));
}

// A hook is kept only for a live WebWindow; any other Window, or one already closed, is ignored
// without error.
void GtkShell::on_window_event(const std::shared_ptr<Window>& window, std::function<void(WindowEvent)> hook) {
  auto web = std::dynamic_pointer_cast<WebWindow>(window);
  if (web && web->state()->alive) web->state()->hooks.push_back(std::move(hook));
}

// A failure is stored for Application::run to return and the loop is told to quit. The "setup
// done" stage is still reported after such a failure.
void GtkShell::start() {
  if (!options_.setup) return;
  if (options_.on_start_stage) options_.on_start_stage("setup begins");
  if (auto failure = options_.setup(*this)) {
    failure_ = std::move(failure);
    gtk_main_quit();
  }
  if (options_.on_start_stage) options_.on_start_stage("setup done");
}

void GtkShell::take_call(CallText call) { intake_.take(std::move(call)); }

// The call is refused when there is no handler or when the handler returns false for it.
void GtkShell::dispatch(Invocation invocation) {
  if (!options_.command_handler || !options_.command_handler(invocation)) {
    invocation.responder.refuse("command " + invocation.command + " not found");
  }
}

void GtkShell::window_opened(std::shared_ptr<ViewState> state) { windows_.push_back(std::move(state)); }

void GtkShell::window_destroyed(const ViewState&) {
  // Closing the last window ends the event loop. The states stay: tasks and
  // pending replies may still hold them, and they only ever see `alive` false.
  bool any_alive = std::any_of(windows_.begin(), windows_.end(), [](const auto& s) { return s->alive.load(); });
  if (!any_alive) gtk_main_quit();
}

WebKitWebView* GtkShell::automation_view() const {
  for (const auto& state : windows_) {
    if (state->alive) return state->view;
  }
  return nullptr;
}

}  // namespace tamzo::shell::gtk

namespace tamzo::shell {

// The main thread is recorded before anything can post work or check on_main_thread.
std::variant<int, Failure> Application::run(ApplicationOptions options) {
  gtk::adopt_main_thread();
  // The window's class (WM_CLASS on X11, the app id on Wayland) is the
  // application identifier, the name of the desktop entry: that is how a
  // desktop ties the running window to the entry's name and icon.
  g_set_prgname(options.context.identifier.c_str());
  // Fails when GTK cannot open a display.
  if (!gtk_init_check(nullptr, nullptr)) return Failure{"cannot open the display"};
  gdk_set_program_class(options.context.identifier.c_str());
  if (options.on_start_stage) options.on_start_stage("toolkit ready");
  // Kept alive past the loop: posted closures and tasks may still reference it
  // while the process ends.
  auto* shell = new gtk::GtkShell(std::move(options));
  // High priority, so setup runs before default-priority idle work, such as queued closures, once
  // the loop starts.
  g_idle_add_full(G_PRIORITY_HIGH, gtk::run_setup, shell, nullptr);
  gtk_main();
  // A setup failure stored by start is returned in place of the exit code 0.
  if (auto failure = shell->take_failure()) return *failure;
  return 0;
}

}  // namespace tamzo::shell
