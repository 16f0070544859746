#include "shell/gtk/message_handler.hpp"

#include <string>

#include "shell/argument_reader.hpp"
#include "shell/channel.hpp"
#include "shell/gtk/host_script.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/main_thread.hpp"

namespace tamzo::shell::gtk {
namespace {

// The page's pending promise and what is needed to settle it. Released on the
// main thread only, wherever its last owner ends.
//
// WebKit turns a reply's value into the page's answer with the script context
// it uses for messages at that moment, whichever context the value was made
// in. It drops that context once no message has come for ten seconds and
// makes a new one for the next. A value made in a context dropped meanwhile
// (a call pending that long: a slow gateway, a dialog) corrupts WebKit's heap,
// and the process dies a few calls later in its allocator. So a value is made
// only while the message is being handled, in the message's own context,
// which is then surely the current one; an answer given after the handler has
// returned goes back as the reply's error message instead, text that carries
// no script value, marked for the host script as an answer.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  std::shared_ptr<ViewState> state;
  // The message's context while its handler runs; null once it has returned.
  JSCContext* handling_context = nullptr;

  ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, std::shared_ptr<ViewState> state) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), std::move(state)};
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) {
    if (on_main_thread()) {
      delete p;
    } else {
      post_to_main([p] { delete p; });
    }
  });
}

void settle(const PendingReply& pending, const Reply& reply) {
  // An answer for a view that is gone is dropped; its page no longer waits.
  if (!pending.state->alive) return;
  const bool now = pending.handling_context != nullptr;
  std::string envelope;
  envelope.reserve(reply.payload.size() + 2);
  if (!now) envelope.push_back(late_answer_mark);
  switch (reply.kind) {
    case Reply::Kind::value:
      envelope.push_back('v');
      break;
    case Reply::Kind::failure:
      envelope.push_back('f');
      break;
    case Reply::Kind::refusal:
      envelope.push_back('r');
      break;
  }
  envelope += reply.payload;
  if (!now) {
    webkit_script_message_reply_return_error_message(pending.reply, envelope.c_str());
    return;
  }
  GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(pending.handling_context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

Responder make_responder(std::shared_ptr<PendingReply> pending) {
  return Responder([pending = std::move(pending)](Reply reply) {
    // Behind the channel frames already on their way to the page, so that a
    // command's frames reach the page before its answer.
    auto answer = [pending, reply = std::move(reply)]() mutable {
      pending->state->outbox->after_frames([pending, reply = std::move(reply)] { settle(*pending, reply); });
    };
    if (on_main_thread()) {
      answer();
    } else {
      post_to_main(std::move(answer));
    }
  });
}

// Runs one call of joined frames on the page of `generation`; false when that
// document or the view is gone.
bool send_frames(const std::weak_ptr<ViewState>& weak, std::uint64_t generation, const std::string& entries,
                 std::function<void()> finished) {
  auto state = weak.lock();
  if (!state || !state->alive || state->generation.load() != generation) return false;
  std::string script;
  script.reserve(frames_function.size() + entries.size() + 4);
  script += frames_function;
  script += "([";
  script += entries;
  script += "])";
  auto* done = new std::function<void()>(std::move(finished));
  webkit_web_view_evaluate_javascript(
      state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        // The script's value is of no use, and a failure (a page that went
        // away meanwhile) ends the call like a success: either way the next
        // frames may go.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        (*done)();
      },
      done);
  return true;
}

class ViewPage final : public PageTarget {
 public:
  ViewPage(std::shared_ptr<ViewState> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

  bool deliver(std::uint64_t callback_id, std::string frame_json) override {
    return offer(callback_id, std::move(frame_json)) == Delivery::queued;
  }

  Delivery offer(std::uint64_t callback_id, std::string frame_json) override {
    if (!current()) return Delivery::gone;
    std::string entry;
    entry.reserve(frame_json.size() + 24);
    entry += std::to_string(callback_id);
    entry += ',';
    entry += frame_json;
    return state_->outbox->add(generation_, std::move(entry)) ? Delivery::queued : Delivery::no_room;
  }

 private:
  bool current() const { return state_->alive && state_->generation.load() == generation_; }

  std::shared_ptr<ViewState> state_;
  std::uint64_t generation_;
};

std::string text_of(JSCValue* value) {
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& state = *static_cast<std::shared_ptr<ViewState>*>(data);
  if (!state->alive) return FALSE;
  auto pending = hold_reply(reply, state);
  pending->handling_context = jsc_value_get_context(value);
  struct Handled {
    PendingReply& pending;
    ~Handled() { pending.handling_context = nullptr; }
  } handled{*pending};
  Responder responder = make_responder(pending);

  // [command, argument JSON text], as the host script sends it.
  if (!jsc_value_is_array(value)) {
    responder.refuse("malformed command call");
    return TRUE;
  }
  JSCValue* command_value = jsc_value_object_get_property_at_index(value, 0);
  JSCValue* args_value = jsc_value_object_get_property_at_index(value, 1);
  bool well_formed = jsc_value_is_string(command_value) && jsc_value_is_string(args_value);
  std::string command = well_formed ? text_of(command_value) : std::string();
  std::string args_text = well_formed ? text_of(args_value) : std::string();
  g_object_unref(command_value);
  g_object_unref(args_value);
  if (!well_formed) {
    responder.refuse("malformed command call");
    return TRUE;
  }

  GtkShell& shell = *state->shell;
  const char* uri = webkit_web_view_get_uri(state->view);
  if (!shell.context().capability.admits(command, state->label, shell.is_local(uri))) {
    responder.refuse("command " + command + " is not allowed in this window");
    return TRUE;
  }

  // The page the call came from is fixed now; its arguments are read later,
  // off this thread.
  auto page = std::make_shared<ViewPage>(state, state->generation.load());
  shell.take_call(CallText{std::move(command), std::move(args_text), std::make_shared<WebWindow>(state),
                           std::move(page), std::move(responder)});
  return TRUE;
}

}  // namespace

void install_message_handler(WebKitUserContentManager* content, const std::shared_ptr<ViewState>& state) {
  state->outbox = std::make_shared<PageOutbox>(
      [weak = std::weak_ptr<ViewState>(state)](std::uint64_t generation, const std::string& entries,
                                               std::function<void()> finished) {
        return send_frames(weak, generation, entries, std::move(finished));
      },
      [](std::function<void()> work) { post_to_main(std::move(work)); });
  webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_name, nullptr);
  auto* held = new std::shared_ptr<ViewState>(state);
  std::string signal = std::string("script-message-with-reply-received::") + message_handler_name;
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_message), held,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ViewState>*>(data); }, GConnectFlags(0));
}

}  // namespace tamzo::shell::gtk
