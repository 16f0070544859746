#include "window_policy.hpp"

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
  return url && is_local_document(*url);
}

}  // namespace tamzo
