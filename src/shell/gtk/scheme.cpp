#include "shell/gtk/scheme.hpp"

#include <string>

#include "shell/gtk/shell.hpp"
#include "shell/local_origin.hpp"

namespace tamzo::shell::gtk {
namespace {

void answer(WebKitURISchemeRequest* request, const GtkShell& shell, const Asset* asset) {
  static const unsigned char empty[1] = {0};
  const void* data = asset ? static_cast<const void*>(asset->bytes.data()) : empty;
  gsize size = asset ? asset->bytes.size() : 0;
  // The table is static for the life of the process, so the stream borrows it.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, so the type is named here too.
  std::string type = asset ? std::string(asset->mime_type) : std::string("text/plain");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              shell.context().content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& shell = *static_cast<const GtkShell*>(data);
  const Asset* asset = nullptr;
  // Only the local origin is served; the same path under another host, a
  // port or user information finds nothing.
  if (shell.is_local(webkit_uri_scheme_request_get_uri(request))) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr) asset = shell.context().assets.find(path);
  }
  answer(request, shell, asset);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const GtkShell& shell) {
  const std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, const_cast<GtkShell*>(&shell),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page is a secure context. CORS-enabled: module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tamzo::shell::gtk
