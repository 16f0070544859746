#include "shell/gtk/scheme.hpp"

#include <map>
#include <string>

#include "shell/gtk/shell.hpp"
#include "shell/local_origin.hpp"
#include "shell/module_graph.hpp"

namespace tamzo::shell::gtk {
namespace {

struct Scheme {
  const GtkShell* shell;
  // For each document served, the Link header naming the files it needs
  // before its first module runs; made at its first request (main thread).
  std::map<std::string, std::string, std::less<>> module_links;
};

const std::string& module_links(Scheme& scheme, std::string_view document_path) {
  auto it = scheme.module_links.find(document_path);
  if (it != scheme.module_links.end()) return it->second;
  std::string links;
  // The stylesheets and the classic scripts first: the parser stops at those
  // scripts, and no script runs and nothing is shown before the stylesheets.
  for (const auto& file : document_subresources(scheme.shell->context().assets, document_path)) {
    if (!links.empty()) links += ", ";
    links += "<" + file.path + ">; rel=preload; as=" + std::string(file.kind);
  }
  for (const auto& path : document_modules(scheme.shell->context().assets, document_path)) {
    if (!links.empty()) links += ", ";
    links += "<" + path + ">; rel=modulepreload";
  }
  return scheme.module_links.emplace(std::string(document_path), std::move(links)).first->second;
}

void answer(WebKitURISchemeRequest* request, const GtkShell& shell, const Asset* asset, const std::string& links) {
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
  soup_message_headers_append(headers, "Content-Security-Policy", shell.context().content_security_policy.c_str());
  // A document names its modules up front: the view then asks for all of them
  // at once instead of one import depth after another.
  if (!links.empty()) soup_message_headers_append(headers, "Link", links.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& scheme = *static_cast<Scheme*>(data);
  const auto& shell = *scheme.shell;
  const Asset* asset = nullptr;
  static const std::string no_links;
  const std::string* links = &no_links;
  // Only the local origin is served; the same path under another host, a
  // port or user information finds nothing.
  if (shell.is_local(webkit_uri_scheme_request_get_uri(request))) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr) asset = shell.context().assets.find(path);
    if (asset != nullptr && asset->mime_type == "text/html") links = &module_links(scheme, path);
  }
  answer(request, shell, asset, *links);
  if (const auto& stage = shell.options().on_start_stage) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    stage("served " + std::string(path ? path : "?") + " (" + std::to_string(asset ? asset->bytes.size() : 0) + " B)");
  }
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const GtkShell& shell) {
  const std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new Scheme{&shell, {}},
                                         [](gpointer data) { delete static_cast<Scheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page is a secure context. CORS-enabled: module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tamzo::shell::gtk
