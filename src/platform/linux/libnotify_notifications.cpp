#include "platform/linux/libnotify_notifications.hpp"

#include <libnotify/notify.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tamzo::platform {

struct LibnotifyNotifications::State {
  std::mutex mutex;  // guards `handler`
  ActionHandler handler;

  // Notification thread only.
  std::deque<std::pair<std::int32_t, NotifyNotification*>> kept;

  ~State() { release(); }

  void release() {
    for (auto& [id, notification] : kept) g_object_unref(notification);
    kept.clear();
  }

  void report(std::int32_t id, std::string action) {
    ActionHandler copy;
    {
      std::lock_guard lock(mutex);
      copy = handler;
    }
    if (copy) copy(shell::NotificationAction{id, std::move(action)});
  }

  void keep(std::int32_t id, NotifyNotification* notification) {
    kept.emplace_back(id, notification);
    if (kept.size() > kept_notifications) {
      g_object_unref(kept.front().second);
      kept.pop_front();
    }
  }

  void forget(NotifyNotification* notification) {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->second == notification) {
        kept.erase(it);
        unref_later(notification);
        return;
      }
    }
  }

  // libnotify still uses the notification after its "closed" handlers
  // return, so the last reference goes once the signal is over.
  static void unref_later(NotifyNotification* notification) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer object) {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        notification, nullptr);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
  }
};

namespace {

using State = LibnotifyNotifications::State;

// The one thread that makes libnotify's calls, in the order they were asked
// for, with its own main context as its default so that the D-Bus proxy that
// libnotify makes there delivers its signals there. It lives as long as the
// process and is never joined: a call may be waiting on a server that does
// not answer when the process ends.
class NotificationThread {
 public:
  static NotificationThread& instance() {
    // Never destroyed: components post to it until the process ends.
    static auto* thread = new NotificationThread;
    return *thread;
  }

  // Work posted when the thread could not be started is destroyed unrun.
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    work_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    // One idle source drains the queue, so work runs in posting order.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, drain, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }

 private:
  NotificationThread() : context_(g_main_context_new()) {
    try {
      std::thread([context = context_] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
      }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      running_ = false;
    }
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<NotificationThread*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->work_);
      self->scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
  bool running_ = false;
};

// What an action callback needs; owned by the notification's action.
struct ActionTarget {
  std::weak_ptr<State> state;
  std::int32_t id;
};

void on_action(NotifyNotification*, char* action, gpointer data) {
  auto* target = static_cast<ActionTarget*>(data);
  auto state = target->state.lock();
  if (!state || action == nullptr) return;
  std::string name = action;
  state->report(target->id, name == libnotify_default_action ? std::string(shell::tap_action) : name);
}

void free_action_target(gpointer data) { delete static_cast<ActionTarget*>(data); }

void on_closed(NotifyNotification* notification, gpointer data) {
  // The weak reference is owned by the signal connection.
  if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) state->forget(notification);
}

void free_weak_state(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }

bool show_now(const std::shared_ptr<State>& state, const shell::Notification& notification) {
  if (!notify_is_initted()) return false;
  NotifyNotification* shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  if (shown == nullptr) return false;
  notify_notification_set_hint_string(shown, "desktop-entry", libnotify_desktop_entry);
  notify_notification_add_action(shown, libnotify_default_action, "Открыть", on_action,
                                 new ActionTarget{state, notification.id}, free_action_target);
  g_signal_connect_data(shown, "closed", G_CALLBACK(on_closed), new std::weak_ptr<State>(state), free_weak_state,
                        GConnectFlags{});
  GError* error = nullptr;
  if (!notify_notification_show(shown, &error)) {
    g_clear_error(&error);
    g_object_unref(shown);
    return false;
  }
  state->keep(notification.id, shown);
  return true;
}

}  // namespace

LibnotifyNotifications::LibnotifyNotifications(std::string app_name, std::chrono::milliseconds answer_limit)
    : state_(std::make_shared<State>()), answer_limit_(answer_limit) {
  // notify_init only records the name; libnotify asks the server about itself
  // at the first show, on the notification thread too, and a missing server
  // shows there as a failed show.
  NotificationThread::instance().post([name = std::move(app_name)] { notify_init(name.c_str()); });
}

LibnotifyNotifications::~LibnotifyNotifications() {
  {
    std::lock_guard lock(state_->mutex);
    state_->handler = nullptr;
  }
  // The notifications kept are released on the notification thread, where
  // their signals run.
  NotificationThread::instance().post([state = std::move(state_)] { state->release(); });
}

bool LibnotifyNotifications::register_action_handler(ActionHandler handler) {
  std::lock_guard lock(state_->mutex);
  if (state_->handler || !handler) return false;
  state_->handler = std::move(handler);
  return true;
}

void LibnotifyNotifications::show(shell::Notification notification, std::function<void(bool shown)> done) {
  const auto asked = std::chrono::steady_clock::now();
  NotificationThread::instance().post(
      [state = state_, notification = std::move(notification), done = std::move(done), asked, limit = answer_limit_] {
        // A show held up this long behind a server that did not answer has
        // been given up by its caller: sending it now would only make the
        // next one wait as well.
        bool shown = std::chrono::steady_clock::now() - asked < limit && show_now(state, notification);
        if (done) done(shown);
      });
}

}  // namespace tamzo::platform
