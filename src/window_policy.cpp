#include "window_policy.hpp"

#include <string>

#include "shell/local_origin.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace tamzo {

bool is_local_document(std::string_view text) {
  auto url = url::Url::parse(text);
  if (!url) return false;
  return url->scheme() == shell::local_scheme && url->host() == std::string(shell::local_host) &&
         !url->port().has_value() && url->username().empty() && url->password().empty();
}

bool is_local_main_window(const shell::Window& window) {
  if (window.label() != "main") return false;
  auto url = window.url();
  if (!url) return false;
  // Asked for every realtime event while the document stays the same: the
  // last text found local is not parsed again (the test depends on the text
  // alone).
  thread_local std::string last_local;
  if (!last_local.empty() && *url == last_local) return true;
  if (!is_local_document(*url)) return false;
  last_local = std::move(*url);
  return true;
}

}  // namespace tamzo
