/*
 * Reads and changes the components of a parsed Url and rebuilds its serialised href. Getters such
 * as path, search and origin format the stored fields. Each setter validates or percent-encodes
 * its input, stores it and calls refresh_href, so href follows the fields after every successful
 * change. form_urlencode serialises name-value pairs independently of Url.
 */
#include "url/url.hpp"

#include "url/percent.hpp"
#include "url/special.hpp"

namespace tamzo::url {

// An opaque path is returned as stored; otherwise each segment gets a leading '/', so [] gives ""
// and [""] gives "/".
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of a blob URL is that of the URL in its path, for http(s).
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

// An engaged but empty query reads as "", the same as none, while href keeps the bare "?".
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }
std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }

bool Url::set_scheme(std::string_view scheme) {
  if (scheme.empty()) return false;
  std::string lowered;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Same rule as the scheme state: a letter first, then letters, digits, '+', '-' or '.'.
    if (!alpha && (i == 0 || !other)) return false;
    lowered += alpha ? static_cast<char>(c | 0x20) : c;
  }
  // Switching between a special and a non-special scheme is refused.
  if (is_special_scheme(lowered) != is_special()) return false;
  if (lowered == "file" && (!username_.empty() || !password_.empty() || port_)) return false;
  // A file URL with an empty host keeps its scheme.
  if (scheme_ == "file" && host_ && host_->empty()) return false;
  scheme_ = std::move(lowered);
  if (port_ && default_port(scheme_) == port_) port_.reset();
  refresh_href();
  return true;
}

bool Url::push_path_segment(std::string_view segment) {
  // No serialised form of "." or ".." survives parsing as a segment, so
  // such a segment is refused rather than turned into a path step.
  if (opaque_path_ || segment == "." || segment == "..") return false;
  std::string encoded;
  for (char c : to_valid_utf8(segment)) {
    auto byte = static_cast<unsigned char>(c);
    // These three bytes would otherwise split or escape the segment, so the component set encodes
    // them: "a/b" becomes "a%2Fb".
    if (c == '/' || c == '%' || c == '\\') {
      append_encoded(encoded, byte, EncodeSet::component);
    } else {
      append_encoded(encoded, byte, EncodeSet::path);
    }
  }
  // A path ending in "/" ends in an empty segment: the new one takes its
  // place, as a relative reference would.
  if (!path_.empty() && path_.back().empty()) path_.pop_back();
  path_.push_back(std::move(encoded));
  refresh_href();
  return true;
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
  } else {
    query_ = percent_encode(to_valid_utf8(*query), is_special() ? EncodeSet::special_query : EncodeSet::query);
  }
  refresh_href();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
  } else {
    fragment_ = percent_encode(to_valid_utf8(*fragment), EncodeSet::fragment);
  }
  refresh_href();
}

void Url::refresh_href() {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // Userinfo is written only together with a host, and the ':' only when there is a password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without it, a path starting with "//" would read back as a host.
    out += "/.";
  }
  out += path();
  // An engaged empty query or fragment still writes its '?' or '#'.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  href_ = std::move(out);
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto serialize = [](std::string& out, std::string_view text) {
    for (char c : text) {
      // Space becomes '+' and other bytes use the form set: "a b&c" gives "a+b%26c".
      if (c == ' ') {
        out += '+';
      } else {
        append_encoded(out, static_cast<unsigned char>(c), EncodeSet::form_urlencoded);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Pairs are joined by '&'; an empty list gives an empty string.
    if (!out.empty()) out += '&';
    serialize(out, to_valid_utf8(name));
    out += '=';
    serialize(out, to_valid_utf8(value));
  }
  return out;
}

}  // namespace tamzo::url
