#include "url/url.hpp"

namespace tamzo::url {

// Parsing lands in the next commit; until then every input is refused.
std::optional<Url> Url::parse(std::string_view, const Url*) { return std::nullopt; }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::origin() const { return "null"; }
bool Url::is_special() const { return false; }
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }
bool Url::set_scheme(std::string_view) { return false; }
void Url::set_path(std::string_view) {}
void Url::push_path_segment(std::string_view) {}
void Url::set_query(std::optional<std::string_view>) {}
void Url::set_fragment(std::optional<std::string_view>) {}
void Url::refresh_href() {}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>&) { return {}; }

}  // namespace tamzo::url
