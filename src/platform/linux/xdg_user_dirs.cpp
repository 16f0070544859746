/*
 * Finds the user's home, downloads and temporary folders, reading variables through a given
 * environment lookup. Home falls back to the password database, and the temporary folder to /tmp.
 * The downloads folder comes from XDG_DOWNLOAD_DIR in the user-dirs.dirs file under the config
 * folder, then from the environment variable of that name. read_user_dir scans that file's lines
 * and read_value parses one quoted value. Only absolute paths are taken from any source.
 */
#include "platform/linux/xdg_user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamzo::platform {
namespace {

// A "user-dirs.dirs" file is a few lines; anything larger is not one.
constexpr std::size_t max_user_dirs_bytes = 65'536;

// Carriage returns are stripped at the end only, so a file with CRLF line endings still parses.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The path of one line's quoted value, or nothing when it is not usable.
std::optional<std::filesystem::path> read_value(std::string_view value, const std::filesystem::path& home) {
  if (!value.starts_with('"')) return std::nullopt;
  value.remove_prefix(1);
  std::string path;
  if (value.starts_with("$HOME")) {
    const auto rest = value.substr(5);
    // $HOME must be followed by a slash or the closing quote, so "$HOMEDIR/x" is refused rather
    // than read as a folder under home.
    if (!rest.starts_with('/') && !rest.starts_with('"')) return std::nullopt;
    if (home.empty()) return std::nullopt;
    path = home.string();
    value = rest;
  } else if (!value.starts_with('/')) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') {
      // Only blanks may follow the closing quote.
      if (!trim_blanks(value.substr(i + 1)).empty()) return std::nullopt;
      // "$HOME/" is the home folder itself.
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      if (path.empty()) return std::nullopt;
      return std::filesystem::path(path);
    }
    // A backslash takes the next character literally, e.g. \" puts a quote in the path; a
    // backslash at the end fails.
    if (c == '\\') {
      if (++i == value.size()) return std::nullopt;
      c = value[i];
    }
    if (c == '\0') return std::nullopt;
    path += c;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> absolute_variable(const shell::Environment& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is read, so that a file over the limit is told apart from one of
  // exactly that size.
  std::string content(max_user_dirs_bytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A short file sets eof and fail, which are expected; only bad() marks a real read error.
  if (in.bad()) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > max_user_dirs_bytes) return std::nullopt;
  return content;
}

}  // namespace

std::optional<std::filesystem::path> read_user_dir(std::string_view text, std::string_view variable,
                                                   const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A name that merely starts with the variable, e.g. XDG_DOWNLOAD_DIRX, is dropped at the '='
    // check below.
    if (line.starts_with('#') || !line.starts_with(variable)) continue;
    line.remove_prefix(variable.size());
    line = trim_blanks(line);
    if (!line.starts_with('=')) continue;
    // A later usable line overrides an earlier one; an unusable line keeps the earlier value.
    if (auto path = read_value(trim_blanks(line.substr(1)), home)) found = std::move(path);
  }
  return found;
}

std::optional<std::filesystem::path> home_folder(const shell::Environment& env) {
  if (auto home = absolute_variable(env, "HOME")) return std::filesystem::path(*home);
  // sysconf returns -1 when it has no size to suggest; a 16 KiB buffer is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16'384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  // Also fails when the user has no entry, with result left null, or when the entry's home is not
  // absolute.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(result->pw_dir);
}

std::optional<std::filesystem::path> downloads_folder(const shell::Environment& env) {
  const auto home = home_folder(env);
  std::filesystem::path config;
  if (auto folder = absolute_variable(env, "XDG_CONFIG_HOME")) {
    config = *folder;
  } else if (home) {
    config = *home / ".config";
  }
  if (!config.empty()) {
    if (auto text = read_small_file(config / "user-dirs.dirs")) {
      // An unknown home is passed as an empty path, so "$HOME" values fail while absolute ones are
      // still accepted.
      if (auto found = read_user_dir(*text, "XDG_DOWNLOAD_DIR", home.value_or(std::filesystem::path{}))) return found;
    }
  }
  if (auto folder = absolute_variable(env, "XDG_DOWNLOAD_DIR")) return std::filesystem::path(*folder);
  return std::nullopt;
}

std::filesystem::path temporary_folder(const shell::Environment& env) {
  if (auto folder = absolute_variable(env, "TMPDIR")) return std::filesystem::path(*folder);
  return "/tmp";
}

}  // namespace tamzo::platform
