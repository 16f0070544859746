/*
 * Helpers for the file tests: a temporary folder that removes itself, small read, write, stat and
 * list wrappers that throw on failure, and a scope guard that drops the capabilities letting a
 * process bypass file permission checks.
 */
#include "file_fixture.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamzo::integrations::testing {
namespace {

// Calls capget or capset directly with a version-3 header, which uses two 32-bit data words. Pid 0
// means the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2], bool set) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tamzo-files-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern ends up holding the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // Staged copies and test files may have lost their write bits.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Directories get 0700 back so remove_all can delete entries inside locked ones. Symlinks are
    // skipped so no target outside the folder is changed. Errors are ignored so the destructor
    // never throws.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  // The open mode applies only when the file is created, and it is reduced by the umask. The chmod
  // afterwards sets the exact mode for existing files too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path.string());
}

struct stat status_of(const std::filesystem::path& path) {
  struct stat status {};
  // lstat is used so a symlink reports itself rather than its target.
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return status;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted so tests can compare the listing with a literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

WithoutFileOverride::WithoutFileOverride() {
  __user_cap_data_struct data[2]{};
  if (!capabilities(data, false)) return;
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  // Both capability numbers are below 32, so they live in the first data word. Only the effective
  // set changes; the permitted set keeps them so the destructor can restore them.
  const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective &= ~overrides;
  dropped_ = capabilities(data, true);
}

WithoutFileOverride::~WithoutFileOverride() {
  // Restores both saved effective words, but only if the drop itself succeeded.
  if (!dropped_) return;
  __user_cap_data_struct data[2]{};
  if (!capabilities(data, false)) return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  capabilities(data, true);
}

}  // namespace tamzo::integrations::testing
