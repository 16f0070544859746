/*
 * Runs a fake notification service on a private GLib main context and thread. The constructor
 * starts that thread, which connects to the bus, registers the object and requests the name, then
 * reports through a promise and runs the loop. Incoming method calls are dispatched on that thread
 * through `on_method`, and `notify` records each Notify under `mutex` while `changed` wakes
 * waiters. The test thread reads the records, flips `refuse` and `hold`, and emits signals on the
 * same connection. Teardown must quit and join the loop before `stop` closes the connection.
 */
#include "notification_server.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tamzo::testing {
namespace {

// The well-known name, path and interface that a notification client addresses.
constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface_name = "org.freedesktop.Notifications";
// Bounds both the RequestName call and the constructor's wait for startup.
constexpr auto start_bound = std::chrono::seconds{20};

// Only the first interface of this XML is registered, and its signatures must match the formats
// `notify` and `on_method` parse.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>)";

}  // namespace

struct NotificationServer::Impl {
  // A private context, so this server's callbacks never run on the test's default context.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Created and registered on the server thread in `start`; null after `stop`.
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Shown> shown;
  // Pre-incremented in `notify`, so the first id handed out is 1.
  std::uint32_t next_id = 0;
  bool refuse = false;
  // `hold` is checked before `refuse`, so while both are set, calls are held.
  bool hold = false;
  // Notify calls not answered while `hold` is set; each is owed an answer.
  std::vector<GDBusMethodInvocation*> held;
  // Never lowered when held calls are answered, so `wait_for_held` counts every call ever held.
  std::size_t held_count = 0;

  ~Impl() {
    // Only the loop and context are released here, so `stop` must already have closed the
    // connection.
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void emit(const char* signal, GVariant* arguments) {
    // A null destination broadcasts the signal; the flush puts it on the wire before returning,
    // after any reply already queued.
    g_dbus_connection_emit_signal(connection, nullptr, object_path, interface_name, signal, arguments, nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

  void notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    Shown call;
    const char *app_name, *app_icon, *summary, *body;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The &s formats borrow strings from `parameters`, so they are copied into `call` before the
    // variant goes away; `actions` and `hints` are new references freed below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &call.replaces_id, &app_icon, &summary, &body,
                  &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.app_icon = app_icon;
    call.summary = summary;
    call.body = body;
    const char* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) call.actions.emplace_back(action);
    g_variant_iter_free(actions);
    // The hint is taken only when it is a string; any other type leaves `desktop_entry` empty.
    if (GVariant* entry = g_variant_lookup_value(hints, "desktop-entry", G_VARIANT_TYPE_STRING)) {
      call.desktop_entry = g_variant_get_string(entry, nullptr);
      g_variant_unref(entry);
    }
    g_variant_unref(hints);

    // Parsing happens before the lock, so only the shared state is touched while it is held.
    std::unique_lock lock(mutex);
    if (hold) {
      // The invocation is kept unanswered until `answer_held` replies with an error.
      held.push_back(invocation);
      ++held_count;
      changed.notify_all();
      return;
    }
    if (refuse) {
      // The lock is released before replying; a refused call takes no id and is not recorded.
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
      return;
    }
    call.id = ++next_id;
    // The answer is queued before the call becomes visible to the test, so a
    // signal the test then emits reaches the client after it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    shown.push_back(std::move(call));
    changed.notify_all();
  }

  // Runs on the server thread, since the object was registered while its context was
  // thread-default there.
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view name = method;
    if (name == "Notify") {
      self->notify(parameters, invocation);
    } else if (name == "GetCapabilities") {
      const char* capabilities[] = {"actions", "body"};
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(capabilities, G_N_ELEMENTS(capabilities))));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "tamzo-test-server", "tamzo", "1", "1.2"));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // The reply goes out before the signal, and the reason is fixed at 3.
      self->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // On the server's thread: connect, export the object, own the name.
  void start(const std::string& address) {
    GError* error = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) throw_error("connect", error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (node == nullptr) throw_error("introspection", error);
    // Static, because GDBus keeps the vtable pointer for as long as the object stays registered.
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(connection, object_path, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (registration == 0) throw_error("register", error);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(start_bound).count()), nullptr, &error);
    if (reply == nullptr) throw_error("RequestName", error);
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // Any outcome other than 1 is treated as the name having another owner.
    if (outcome != 1) throw std::runtime_error("notification server: the name has another owner");
  }

  // Answers every call held with an error; from any thread.
  void answer_held() {
    std::vector<GDBusMethodInvocation*> calls;
    {
      std::lock_guard lock(mutex);
      // Taken under the lock and answered outside it; `held_count` is left as it is.
      calls.swap(held);
    }
    for (auto* call : calls) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "held");
    }
  }

  // Quits the server's loop from its own context and waits for its thread.
  void end_thread() {
    // The quit is queued on the server's context and runs inside its loop; if `start` is still
    // running after a startup timeout, the loop quits as soon as it starts, so the join still
    // returns.
    g_main_context_invoke(
        context,
        [](gpointer running) {
          g_main_loop_quit(static_cast<GMainLoop*>(running));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
  }

  void stop() {
    // Held calls are answered before the connection closes.
    answer_held();
    if (connection == nullptr) return;
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    connection = nullptr;
  }

  [[noreturn]] static void throw_error(const char* stage, GError* error) {
    // An error without a GError still throws, with an empty detail.
    std::string message = std::string("notification server: ") + stage + ": " + (error ? error->message : "");
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
};

NotificationServer::NotificationServer(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  std::promise<void> started;
  auto ready = started.get_future();
  // `bus_address` and `started` are captured by reference; every path out of the constructor
  // either waits for the promise or joins the thread first.
  impl_->thread = std::thread([impl = impl_.get(), &bus_address, &started] {
    // The connection and registration made in `start` bind to this context, so their callbacks are
    // dispatched by this thread's loop.
    g_main_context_push_thread_default(impl->context);
    try {
      impl->start(bus_address);
      started.set_value();
    } catch (...) {
      // Cleans up partial setup on the server thread before the waiting constructor is released.
      impl->stop();
      started.set_exception(std::current_exception());
      g_main_context_pop_thread_default(impl->context);
      return;
    }
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
  try {
    if (ready.wait_for(start_bound) != std::future_status::ready) {
      throw std::runtime_error("notification server: no start within the bound");
    }
    ready.get();
  } catch (...) {
    // The thread is joined before rethrowing, so the captures by reference above stay valid.
    impl_->end_thread();
    throw;
  }
}

NotificationServer::~NotificationServer() {
  impl_->end_thread();
  // After the join: the test's thread, which emits signals, and the server's
  // thread are then ordered for the connection's teardown.
  impl_->stop();
}

// Returns a copy taken under the lock, so callers never hold references into state the server
// thread changes.
std::vector<NotificationServer::Shown> NotificationServer::shown() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shown;
}

bool NotificationServer::wait_for_shown(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // `notify` wakes this through `changed`; a count of 0 returns true at once.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->shown.size() >= count; });
}

void NotificationServer::refuse_notify(bool refuse) {
  std::lock_guard lock(impl_->mutex);
  impl_->refuse = refuse;
}

// Setting the flag takes the lock; clearing it also answers every call held so far, outside the
// lock.
void NotificationServer::hold_notify(bool hold) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->hold = hold;
  }
  if (!hold) impl_->answer_held();
}

bool NotificationServer::wait_for_held(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // Compares against the cumulative count, so calls already answered still count.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->held_count >= count; });
}

void NotificationServer::invoke_action(std::uint32_t id, const std::string& action) {
  // Emitted from the caller's thread on the server's connection, and flushed by `emit` before
  // returning.
  impl_->emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void NotificationServer::close(std::uint32_t id, std::uint32_t reason) {
  impl_->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

}  // namespace tamzo::testing
