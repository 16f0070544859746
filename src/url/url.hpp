#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamzo::url {

// A parsed URL following the WHATWG URL standard's basic URL parser. Values
// are always in serialised form; href() is recomputed after every change so
// that it is the canonical text of the URL.
class Url {
 public:
  // Nullopt when the input is not a valid URL (with `base` as the base URL
  // for relative input).
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The serialised host (IPv6 in brackets); nullopt when the URL has none.
  std::optional<std::string> host() const { return host_; }
  // The host as the URL API's "hostname" (same as host()).
  std::optional<std::string> hostname() const { return host_; }
  // Nullopt when absent or equal to the scheme's default port.
  std::optional<uint16_t> port() const { return port_; }
  std::string path() const;
  std::optional<std::string> query() const { return query_; }
  std::optional<std::string> fragment() const { return fragment_; }

  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for a blob
  // URL whose inner URL is http or https); "null" for an opaque origin.
  std::string origin() const;

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }

  // The URL API's "protocol", "search" and "hash" getters.
  std::string protocol() const { return scheme_ + ":"; }
  std::string search() const;
  std::string hash() const;
  std::string port_text() const;

  // Follows the protocol setter's rules (a special scheme stays special and
  // a non-special one stays non-special); false when refused.
  bool set_scheme(std::string_view scheme);
  // Replaces the whole path, parsed as the path setter does ("." and ".."
  // segments resolved); does nothing to an opaque path.
  void set_path(std::string_view path);
  // Appends one segment, percent-encoding everything a segment may not carry
  // literally (including "/", "%", "?" and "#"); a trailing empty segment (a
  // path ending in "/") is replaced. False, and nothing changes, for "." and
  // "..", which no URL can carry as a segment, and for an opaque path.
  bool push_path_segment(std::string_view segment);
  // Nullopt removes the query; a value is percent-encoded with the query set
  // (the special-query set for special schemes), "#" included.
  void set_query(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  void refresh_href();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// application/x-www-form-urlencoded serialisation of name/value pairs.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tamzo::url
