#pragma once

// What the shell takes from the build rather than from configuration.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamzo::shell {

struct Asset {
  std::string_view mime_type;
  std::span<const unsigned char> bytes;
};

// Immutable after construction: the shell serves these files and nothing else.
class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::map<std::string, Asset, std::less<>> entries) : entries_(std::move(entries)) {}

  const Asset* find(std::string_view path) const {
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return entries_.size(); }
  const std::map<std::string, Asset, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, Asset, std::less<>> entries_;
};

// Which commands a window may send to the native side. The shell refuses any
// other command before the command handler sees it.
struct Capability {
  std::string identifier;
  std::set<std::string, std::less<>> windows;      // window labels
  bool local_only = true;                          // only pages served by the shell itself
  std::set<std::string, std::less<>> permissions;  // command names, compared byte for byte

  bool admits(std::string_view command, std::string_view window_label, bool local_page) const {
    if (local_only && !local_page) return false;
    return windows.contains(window_label) && permissions.contains(command);
  }
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Sent verbatim as the Content-Security-Policy header of every served file.
  std::string content_security_policy;
  std::vector<std::string> script_hashes;
  Capability capability;
  AssetTable assets;
  std::span<const unsigned char> window_icon_png;
};

}  // namespace tamzo::shell
