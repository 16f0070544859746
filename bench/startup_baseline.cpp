// The baseline: a bare WebKitGTK window of the same size loading a page of
// about the same size (the embedded page's files inlined into one document),
// reporting the time of its load event, and the time and its memory once that
// page has been painted, in one line.

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "app_context_assets.hpp"
#include "bench/startup_common.hpp"

namespace {

std::string page() {
  std::string styles;
  std::string scripts;
  std::string body = "<main id=\"app\"><p>Тамзо</p><p>Открываем приложение…</p></main>";
  std::size_t other_bytes = 0;
  for (const auto& file : tamzo::app_context_data::assets) {
    std::string text(reinterpret_cast<const char*>(file.data), file.size);
    if (file.mime_type == "text/css") {
      styles += "<style>" + text + "</style>";
    } else if (file.mime_type == "text/javascript") {
      // Module code does not run as an inline classic script; its bytes
      // still count as a block the parser reads and does not run.
      scripts += "<script type=\"text/plain\">" + text + "</script>";
    } else {
      other_bytes += file.size;
    }
  }
  // Keep the document the same size as the embedded files together.
  std::string padding(other_bytes / 2, ' ');
  return "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Тамзо</title>" + styles +
         "</head><body>" + body + "<!--" + padding + "-->" + scripts + "</body></html>";
}

std::uint64_t loaded_ns = 0;

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) std::_Exit(3);
  const std::uint64_t painted_ns = tamzo::bench::monotonic_ns();
  if (value != nullptr) {
    char* json = jsc_value_to_json(value, 0);
    if (json != nullptr) tamzo::bench::page_stages(json);
    g_free(json);
    g_object_unref(value);
  }
  tamzo::bench::report_loaded(loaded_ns, painted_ns);
  std::_Exit(0);
}

// The time is the load event's; the memory is read once the page has been
// painted, as the app's is, so that both trees hold a painted page.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
  tamzo::bench::stage(names[event <= WEBKIT_LOAD_FINISHED ? event : 0]);
  if (event != WEBKIT_LOAD_FINISHED) return;
  loaded_ns = tamzo::bench::monotonic_ns();
  static const std::string probe =
      std::string(tamzo::bench::painted_probe_for_run()) +
      (tamzo::bench::stages_wanted()
           ? std::string("\nperformance.mark(\"page painted\");\n") + tamzo::bench::page_marks_probe
           : std::string());
  webkit_web_view_call_async_javascript_function(view, probe.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_painted, nullptr);
}

void on_web_process_launching(WebKitWebContext*, gpointer) { tamzo::bench::stage("web process launching"); }

}  // namespace

int main() {
  tamzo::bench::stage("main entered");
  gtk_init(nullptr, nullptr);
  tamzo::bench::stage("toolkit ready");
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions", G_CALLBACK(on_web_process_launching),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1080, 760);
  GtkWidget* view = webkit_web_view_new();
  tamzo::bench::stage("web view made");
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  static const std::string html = page();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), nullptr);
  gtk_widget_show_all(window);
  tamzo::bench::stage("window shown");
  gtk_main();
  return 1;
}
