// The baseline: a bare WebKitGTK window with the same host script and the same
// script message handler with reply, whose native side reads the call's two
// strings and answers null at once through the same reply API (the call that
// waits for the driver is answered later, as the app answers then). The page
// runs the same timing loop as the app's; one line of figures per round on
// standard output.
//
//   tamzo-bench-roundtrip-baseline [rounds]

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "bench/roundtrip_common.hpp"
#include "shell/gtk/host_script.hpp"

namespace {

std::string text_at(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  char* raw = jsc_value_to_string(item);
  std::string text = raw ? raw : "";
  g_free(raw);
  g_object_unref(item);
  return text;
}

void answer_null(WebKitScriptMessageReply* reply, JSCContext* context) {
  static const char answer[] = "vnull";
  GBytes* bytes = g_bytes_new_static(answer, std::strlen(answer));
  JSCValue* result = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// Answered after the handler has returned, the way the app answers then: as
// the reply's error message behind the host script's mark, since a value made
// in the message's context could by then belong to a context WebKit has
// dropped (see the app's message handler).
gboolean answer_go(gpointer data) {
  auto* reply = static_cast<WebKitScriptMessageReply*>(data);
  const char answer[] = {tamzo::shell::gtk::late_answer_mark, 'v', 'n', 'u', 'l', 'l', '\0'};
  webkit_script_message_reply_return_error_message(reply, answer);
  webkit_script_message_reply_unref(reply);
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  std::string command = text_at(value, 0);
  std::string args = text_at(value, 1);
  if (command == "bench_go") {
    // Answered from the loop once a line has come on standard input.
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    std::thread([held] {
      std::string line;
      std::getline(std::cin, line);
      g_idle_add(answer_go, held);
    }).detach();
    return TRUE;
  }
  if (command == "bench_report") {
    // {"line":"..."}: the line holds no character JSON escapes.
    auto start = args.find(":\"");
    auto end = args.rfind('"');
    if (start != std::string::npos && end > start + 2) {
      std::printf("%s\n", args.substr(start + 2, end - start - 2).c_str());
      std::fflush(stdout);
    }
  }
  answer_null(reply, jsc_value_get_context(value));
  return TRUE;
}

void on_probed(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  std::fflush(stdout);
  std::_Exit(error == nullptr ? 0 : 3);
}

std::string probe;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, probe.c_str(), static_cast<gssize>(probe.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_probed, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  probe = tamzo::bench::roundtrip_script() + R"JS(
    for (let round = 0; round < )JS" +
          std::to_string(rounds) + R"JS(; round++) {
      await go();
      const echo = await measure("bench_echo", {});
      await report(`round ${figure("echo", echo)}`);
    })JS";

  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 760);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, tamzo::shell::gtk::message_handler_name, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + tamzo::shell::gtk::message_handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(tamzo::shell::gtk::host_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Тамзо</title>"
                            "</head><body><p>Тамзо</p></body></html>",
                            "https://bench.invalid/");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
