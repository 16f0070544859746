/*
 * Turns a string into a Url with an explicit state machine. Url::parse cleans the input and starts
 * the Parser at scheme_start with no override, while Url::set_path clears the path and restarts it
 * at path_start with an override. Parser::run walks pointer_ over the bytes: each state reads one
 * byte, writes components into the borrowed Url and picks the next state. A state rereads the
 * current byte by stepping pointer_ back before the loop's increment. buffer_ gathers the scheme,
 * userinfo, host and each path segment, and is cleared as each is stored. A non-null base supplies
 * components for relative input, and with an override several states return as soon as their
 * component is stored.
 */
#include <cstdint>
#include <string>

#include "url/host.hpp"
#include "url/percent.hpp"
#include "url/special.hpp"
#include "url/url.hpp"

namespace tamzo::url {

// The basic URL parser as an explicit state machine over the UTF-8 bytes of
// the input. Every code point that steers the machine is ASCII, and every
// non-ASCII byte is either kept or percent-encoded on its own, so working on
// bytes gives the same result as working on code points.
class Parser {
 public:
  // One state per step of the parse; run starts in scheme_start for a full parse or in path_start
  // for set_path.
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Keeps a view of input and a reference to url, so both must outlive the parser; base may be
  // null, and a set state_override puts run into setter mode.
  Parser(std::string_view input, Url& url, const Url* base, std::optional<State> state_override)
      : input_(input), url_(url), base_(base), override_(state_override) {}

  // Returns true once the position past the last byte has been handled, and false as soon as a
  // state rejects the input; on false, url may already hold some components.
  bool run(State start);

 private:
  // Returned by at() for positions past the end, kept apart from bytes, which at() returns as 0 to
  // 255.
  static constexpr int eof = -1;

  int at(size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : eof; }
  int c() const { return at(pointer_); }
  // The bytes after the current one, or empty at the last byte and beyond, so lookahead never
  // reads out of range.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? input_.substr(pointer_ + 1) : std::string_view{};
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // Backslash counts as a separator only for special schemes; in a non-special path it is an
  // ordinary byte.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  static bool is_alpha(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
  static bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
  }
  static bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
  }
  // True for "C:" or "c|" alone or followed by '/', '\', '?' or '#'; "C:x" does not count and is
  // treated as an ordinary segment.
  static bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
  }
  static bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
  // Each spelling of ".." with either dot written as "%2e" in either case.
  static bool is_double_dot(std::string_view s) {
    return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" || s == "%2E%2E" ||
           s == "%2e%2E" || s == "%2E%2e";
  }
  // Drops the last segment, except when a file URL's path is just a normalized drive letter: with
  // path ["C:"], a ".." leaves "C:" in place.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }
  bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

  std::string_view input_;
  Url& url_;
  const Url* base_;
  std::optional<State> override_;
  // Index of the byte being read; run may wrap it below zero so the next increment lands on 0.
  size_t pointer_ = 0;
  // Collects the scheme, the authority text, the host, the query or the current path segment; each
  // state that stores it clears it.
  std::string buffer_;
  // Set by the first '@' in the authority; a later '@' is kept as "%40" at the front of the next
  // chunk.
  bool at_sign_seen_ = false;
  // True between '[' and ']' in the host, so colons inside brackets are not taken as the port
  // separator.
  bool inside_brackets_ = false;
  // Set at the first ':' of the userinfo; later bytes, including further colons, go to the
  // password.
  bool password_token_seen_ = false;
  uint32_t port_value_ = 0;
  // Tells "h:" with no digits, which leaves the port unchanged, apart from "h:0".
  bool port_digits_ = false;
};

bool Parser::run(State state) {
  // `pointer_` is unsigned; "pointer - 1" before position 0 wraps and the
  // loop's increment brings it back to 0, as the algorithm's -1 does.
  for (;; ++pointer_) {
    const int ch = c();
    switch (state) {
      case State::scheme_start:
        if (is_alpha(ch)) {
          // OR with 0x20 lowercases an ASCII letter, so "HTTP" is stored as "http".
          buffer_ += static_cast<char>(ch | 0x20);
          state = State::scheme;
        } else if (!override_) {
          state = State::no_scheme;
          --pointer_;
        } else {
          return false;
        }
        break;

      case State::scheme:
        if (is_alpha(ch) || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.') {
          buffer_ += static_cast<char>(is_alpha(ch) ? (ch | 0x20) : ch);
        } else if (ch == ':') {
          // buffer_ is cleared after the move because a moved-from string has unspecified
          // contents.
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = State::path_or_authority;
            // Skip the first '/' so path_or_authority tests the byte after it for a second slash.
            ++pointer_;
          } else {
            // Anything else, such as "mailto:x", has an opaque path that starts empty.
            url_.opaque_path_ = std::string();
            state = State::opaque_path;
          }
        } else if (!override_) {
          // Not a scheme after all: drop what was gathered and parse the whole input again as a
          // scheme-less reference.
          buffer_.clear();
          state = State::no_scheme;
          pointer_ = static_cast<size_t>(-1);
        } else {
          return false;
        }
        break;

      case State::no_scheme:
        // Scheme-less input needs a base, and a base with an opaque path accepts only a lone
        // fragment, which inherits the base's scheme, path and query.
        if (!base_ || (base_->opaque_path_ && ch != '#')) return false;
        if (base_->opaque_path_ && ch == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        // Two slashes start a new authority; anything else is resolved against the base.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (ch == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        url_.scheme_ = base_->scheme_;
        if (ch == '/') {
          state = State::relative_slash;
        } else if (special() && ch == '\\') {
          state = State::relative_slash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (ch != eof) {
            // A relative path drops the base query and last segment before the path state appends
            // its own segments.
            url_.query_.reset();
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        // A second slash begins a new authority, while a single slash keeps the base's userinfo,
        // host and port with a fresh path.
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (ch == '/') {
          state = State::authority;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        // Exactly "//" is consumed here; otherwise the byte is reread by
        // special_authority_ignore_slashes, which tolerates missing or extra slashes.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (ch != '/' && ch != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (ch == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // The first ':' in the gathered userinfo switches the target to the password, and each
          // byte is encoded with the userinfo set.
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            auto& target = password_token_seen_ ? url_.password_ : url_.username_;
            append_encoded(target, static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // Rewinds so the host state rereads the host from its first byte: with buffer "h" and
          // the '/' at index p, pointer_ becomes p - 2 and the loop's increment lands on 'h'.
          pointer_ -= buffer_.size() + 1;
          buffer_.clear();
          state = State::host;
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::host:
        // A file URL's host setter is handled by file_host, which also maps "localhost" to an
        // empty host.
        if (override_ && url_.scheme_ == "file") {
          --pointer_;
          state = State::file_host;
        } else if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          // parse_host is told whether the scheme is non-special; if it yields nothing, the whole
          // parse fails.
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::port;
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          // The host setter keeps the old host and reports success when the new one is empty but
          // the URL has credentials or a port.
          if (override_ && buffer_.empty() && (includes_credentials() || url_.port_)) return true;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::path_start;
          // The host setter stops here instead of continuing into the path.
          if (override_) return true;
        } else {
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::port:
        if (ch >= '0' && ch <= '9') {
          // The check after each digit keeps the value at most 65535 before the next multiply, so
          // it never exceeds 655359 and uint32_t cannot overflow; "65536" fails on its last digit.
          port_value_ = port_value_ * 10 + static_cast<uint32_t>(ch - '0');
          if (port_value_ > 65535) return false;
          port_digits_ = true;
        } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\') || override_) {
          if (port_digits_) {
            auto fallback = default_port(url_.scheme_);
            if (fallback && *fallback == port_value_) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<uint16_t>(port_value_);
            }
            port_digits_ = false;
            port_value_ = 0;
          }
          if (override_) return true;
          state = State::path_start;
          --pointer_;
        } else {
          return false;
        }
        break;

      case State::file:
        url_.scheme_ = "file";
        // Every file URL has a host, empty unless it is set below or copied from the base.
        url_.host_ = std::string();
        if (ch == '/' || ch == '\\') {
          state = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (ch != eof) {
            url_.query_.reset();
            // Input starting with a drive letter, such as "C:/x", discards the base path instead
            // of being resolved against it.
            if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (ch == '/' || ch == '\\') {
          state = State::file_host;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(input_.substr(pointer_)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (ch == eof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (!override_ && is_windows_drive_letter(buffer_)) {
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_ = std::string();
            if (override_) return true;
            state = State::path_start;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            // "localhost" is stored as an empty host.
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            if (override_) return true;
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::path_start:
        // For special schemes, one leading slash or backslash is consumed here; non-special ones
        // still treat '?' and '#' as the start of the query and fragment.
        if (special()) {
          state = State::path;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (!override_ && ch == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (!override_ && ch == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (ch != eof) {
          state = State::path;
          if (ch != '/') --pointer_;
        } else if (override_ && !url_.host_) {
          url_.path_.emplace_back();
        }
        break;

      case State::path:
        // A segment ends at a separator, at the end, or at '?' or '#' outside setter mode; with an
        // override those two bytes stay in the segment and are encoded.
        if (ch == eof || is_slash(ch) || (!override_ && (ch == '?' || ch == '#'))) {
          // ".." removes the previous segment; at the end an empty segment is added, so "/a/.."
          // serialises as "/" rather than "".
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!is_slash(ch)) url_.path_.emplace_back();
          } else if (is_single_dot(buffer_) && !is_slash(ch)) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // Only the first segment of a file URL can be a drive letter, and "C|" is normalized
            // to "C:".
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path_.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          // '%' is not in the path set, so escapes already in the input pass through unchanged.
          append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (ch == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (ch == ' ') {
          // A space right before the query or fragment is encoded so that
          // the serialised URL keeps it.
          int next = at(pointer_ + 1);
          *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (ch != eof) {
          append_encoded(*url_.opaque_path_, static_cast<unsigned char>(ch), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if ((!override_ && ch == '#') || ch == eof) {
          // The query is buffered and encoded when it ends, and special schemes also encode the
          // apostrophe; query_ was set to a string on entry to this state.
          url_.query_->append(percent_encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query));
          buffer_.clear();
          if (ch == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(ch);
        }
        break;

      case State::fragment:
        if (ch != eof) {
          // Every entry into this state sets fragment_ to an empty string, so the dereference is
          // valid.
          append_encoded(*url_.fragment_, static_cast<unsigned char>(ch), EncodeSet::fragment);
        }
        break;
    }
    // Stop once the position past the end has been handled; a state that stepped back there gets
    // another step, and the wrapped value is not taken as past the end.
    if (pointer_ != static_cast<size_t>(-1) && pointer_ >= input_.size()) return true;
  }
}

namespace {

// Bytes up to 0x20; as unsigned, non-ASCII UTF-8 bytes are above 0x7F, so they are never trimmed.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces are dropped and every tab or
// line end removed; invalid UTF-8 becomes U+FFFD first.
std::string clean_input(std::string_view raw) {
  // Replacing ill-formed sequences first keeps every later step on valid UTF-8.
  std::string valid = to_valid_utf8(raw);
  std::string_view view = valid;
  while (!view.empty() && is_c0_or_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_c0_or_space(view.back())) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

// Returns nullopt when the parser rejects the input; on success, href is rebuilt from the parsed
// components.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  std::string cleaned = clean_input(input);
  Url url;
  Parser parser(cleaned, url, base, std::nullopt);
  if (!parser.run(Parser::State::scheme_start)) return std::nullopt;
  url.refresh_href();
  return url;
}

// Reparses the path from path_start in setter mode with no base, so dot segments and separators
// are applied; a URL with an opaque path is left alone, and unlike parse no leading or trailing
// spaces are trimmed.
void Url::set_path(std::string_view path) {
  if (opaque_path_) return;
  std::string cleaned;
  for (char c : to_valid_utf8(path)) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // Clearing first makes the new segments replace the old ones instead of extending them.
  path_.clear();
  Parser parser(cleaned, *this, nullptr, Parser::State::path_start);
  (void)parser.run(Parser::State::path_start);
  refresh_href();
}

}  // namespace tamzo::url
