#include "shell/gtk/web_window.hpp"

#include <algorithm>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/host_script.hpp"
#include "shell/gtk/message_handler.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/web_engine.hpp"

namespace tamzo::shell::gtk {
namespace {

ViewState* state_of(gpointer data) { return static_cast<ViewState*>(data); }

void set_snapshot_url(ViewState& state) {
  const char* uri = webkit_web_view_get_uri(state.view);
  std::lock_guard lock(state.mutex);
  state.url = uri ? std::optional<std::string>(uri) : std::nullopt;
}

void emit(ViewState& state, WindowEvent event) {
  // Copied: a hook may attach another hook.
  auto hooks = state.hooks;
  for (auto& hook : hooks) hook(event);
}

void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer data) { set_snapshot_url(*state_of(data)); }

void on_probe_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto& state = *state_of(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string returned = "null";
  if (value != nullptr) {
    if (!jsc_value_is_undefined(value)) {
      char* json = jsc_value_to_json(value, 0);
      if (json != nullptr) returned = json;
      g_free(json);
    }
    g_object_unref(value);
  }
  const bool finished = error == nullptr;
  if (error != nullptr) g_error_free(error);
  if (state.shell->options().on_page_probed) state.shell->options().on_page_probed(state.label, finished, returned);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *state_of(data);
  if (event == WEBKIT_LOAD_COMMITTED) state.generation.fetch_add(1);
  const auto& options = state.shell->options();
  if (options.on_start_stage) {
    static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    options.on_start_stage(names[std::clamp(static_cast<int>(event), 0, 3)]);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (options.on_page_loaded) options.on_page_loaded(state.label);
  if (!options.page_probe.empty()) {
    webkit_web_view_call_async_javascript_function(view, options.page_probe.c_str(),
                                                   static_cast<gssize>(options.page_probe.size()), nullptr, nullptr,
                                                   nullptr, nullptr, on_probe_finished, data);
  }
}

void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  auto& state = *state_of(data);
  bool active = gtk_window_is_active(window);
  {
    std::lock_guard lock(state.mutex);
    if (state.focused == active) return;
    state.focused = active;
  }
  emit(state, active ? WindowEvent::focus_gained : WindowEvent::focus_lost);
}

ReportedState reported(const ViewState& state) {
  std::lock_guard lock(state.mutex);
  return {state.maximized, state.minimized};
}

// Answers the waiters whose state has been reached, or every waiter.
void settle_waiters(ViewState& state, bool everyone) {
  const ReportedState now = reported(state);
  std::vector<std::function<void()>> ready;
  std::erase_if(state.state_waiters, [&](ViewState::StateWaiter& waiter) {
    if (!everyone && !waiter.reached(now)) return false;
    g_source_remove(waiter.timer);
    ready.push_back(std::move(waiter.done));
    return true;
  });
  // Called once the list is consistent: a caller may wait again from here.
  for (auto& done : ready) done();
}

struct WaiterTimer {
  ViewState* state;
  std::uint64_t id;
};

gboolean on_wait_expired(gpointer data) {
  const auto& timer = *static_cast<WaiterTimer*>(data);
  auto& waiters = timer.state->state_waiters;
  auto it = std::find_if(waiters.begin(), waiters.end(), [&](const auto& w) { return w.id == timer.id; });
  if (it != waiters.end()) {
    auto done = std::move(it->done);
    waiters.erase(it);
    done();
  }
  return G_SOURCE_REMOVE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& state = *state_of(data);
  {
    std::lock_guard lock(state.mutex);
    state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  settle_waiters(state, false);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& state = *state_of(data);
  state.alive = false;
  {
    std::lock_guard lock(state.mutex);
    state.url.reset();
    state.focused = false;
  }
  settle_waiters(state, true);
  emit(state, WindowEvent::destroyed);
  state.hooks.clear();
  state.shell->window_destroyed(state);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& state = *state_of(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (state.shell->is_local(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response the view cannot show would otherwise become a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// The view asks to be closed (a WebDriver session ending): the window goes
// with it, as a close of the window would.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& state = *state_of(data);
  if (state.alive) gtk_widget_destroy(state.window);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

void decode_icon(GTask* task, gpointer, gpointer data, GCancellable*) {
  g_task_return_pointer(task, decode_png(*static_cast<std::span<const unsigned char>*>(data)), g_object_unref);
}

void on_icon_decoded(GObject* window, GAsyncResult* result, gpointer) {
  auto* pixbuf = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (pixbuf == nullptr) return;
  // The task holds the window, so it is still an object here even when it
  // has been destroyed meanwhile; an icon on a destroyed window does nothing.
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);
}

// Decoding the PNG, and loading gdk-pixbuf's PNG module for it, takes long
// enough on a busy machine to hold up the page's first requests, so it runs
// on a worker thread and only the result is set, on the main thread. The
// bytes are the context's, which lives as long as the process.
void set_icon_later(GtkWindow* window, std::span<const unsigned char> png) {
  if (png.empty()) return;
  GTask* task = g_task_new(window, nullptr, on_icon_decoded, nullptr);
  g_task_set_task_data(task, new std::span<const unsigned char>(png),
                       [](gpointer data) { delete static_cast<std::span<const unsigned char>*>(data); });
  g_task_run_in_thread(task, decode_icon);
  g_object_unref(task);
}

}  // namespace

std::optional<std::string> WebWindow::url() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return std::nullopt;
  return state_->url;
}

std::optional<bool> WebWindow::is_focused() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return std::nullopt;
  return state_->focused;
}

std::optional<bool> WebWindow::is_maximized() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->alive) return std::nullopt;
  return state_->maximized;
}

bool WebWindow::perform(void (*operation)(GtkWindow*)) {
  if (!state_->alive) return false;
  if (on_main_thread()) {
    operation(GTK_WINDOW(state_->window));
    return true;
  }
  post_to_main([state = state_, operation] {
    if (state->alive) operation(GTK_WINDOW(state->window));
  });
  return true;
}

bool WebWindow::minimize() { return perform(gtk_window_iconify); }
bool WebWindow::maximize() { return perform(gtk_window_maximize); }
bool WebWindow::unmaximize() { return perform(gtk_window_unmaximize); }
bool WebWindow::unminimize() { return perform(gtk_window_deiconify); }
bool WebWindow::show() {
  return perform([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}
bool WebWindow::focus() { return perform(gtk_window_present); }

bool WebWindow::request_close() {
  if (!state_->alive) return false;
  post_to_main([state = state_] {
    if (state->alive) gtk_window_close(GTK_WINDOW(state->window));
  });
  return true;
}

std::shared_ptr<Notifications> WebWindow::notifications() const { return state_->shell->notifications(); }

void WebWindow::when_state(std::function<bool(const ReportedState&)> reached, std::chrono::milliseconds limit,
                           std::function<void()> done) {
  auto start = [state = state_, reached = std::move(reached), limit, done = std::move(done)]() mutable {
    if (!state->alive || reached(reported(*state))) return done();
    const std::uint64_t id = ++state->last_waiter;
    const auto millis = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXINT));
    const guint timer =
        g_timeout_add_full(G_PRIORITY_DEFAULT, millis, on_wait_expired, new WaiterTimer{state.get(), id},
                           [](gpointer data) { delete static_cast<WaiterTimer*>(data); });
    state->state_waiters.push_back({id, std::move(reached), std::move(done), timer});
  };
  if (on_main_thread()) {
    start();
  } else {
    post_to_main(std::move(start));
  }
}

namespace {

// WebKit turns every command call and every script result into values of one
// shared script context, which it makes on first use and drops again after a
// second without use: the page's first command would wait for a whole script
// engine to be set up, and so would the first command after every idle second
// (the health check every 8 s). The view keeps that context once asked for it,
// so it is asked for while the window waits for its page.
gboolean keep_script_value_context(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_view_get_javascript_global_context(view);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return G_SOURCE_REMOVE;
}

}  // namespace

std::variant<std::shared_ptr<WebWindow>, Failure> build_web_window(GtkShell& shell, WebKitWebContext* context,
                                                                   const WindowConfig& config) {
  auto state = std::make_shared<ViewState>();
  state->label = config.label;
  state->shell = &shell;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(host_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  install_message_handler(content, state);

  GObject* view_object =
      G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                            "is-controlled-by-automation", shell.options().automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (view_object == nullptr) return Failure{"the web view could not be created"};
  state->view = WEBKIT_WEB_VIEW(view_object);
  if (software_rendering_only()) {
    // Without a GPU, compositing layers goes through emulated OpenGL and only
    // adds work: the page is painted straight into the window's buffer
    // instead. Animations, transforms and video still play, painted on the CPU.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(state->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (shell.options().on_start_stage) shell.options().on_start_stage("web view made");

  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state->window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // The minimum applies to the page's area, not to the decorations.
  gtk_widget_set_size_request(GTK_WIDGET(state->view), config.min_width, config.min_height);
  set_icon_later(window, shell.context().window_icon_png);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));

  // ViewState outlives every signal: the shell holds it until the process ends.
  ViewState* raw = state.get();
  g_signal_connect(state->view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(state->view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(state->view, "close", G_CALLBACK(on_view_close), raw);
  g_signal_connect(state->view, "permission-request", G_CALLBACK(on_permission_request), raw);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);

  shell.window_opened(state);
  webkit_web_view_load_uri(state->view, config.url.c_str());
  gtk_widget_show_all(state->window);
  if (shell.options().on_start_stage) shell.options().on_start_stage("window shown");
  g_idle_add_full(G_PRIORITY_LOW, keep_script_value_context, g_object_ref(state->view), g_object_unref);
  return std::make_shared<WebWindow>(std::move(state));
}

}  // namespace tamzo::shell::gtk
