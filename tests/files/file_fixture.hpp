#pragma once

// A private folder per test, removed afterwards, with helpers that read and
// change files behind the back of the code under test.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamzo::integrations::testing {

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);
struct stat status_of(const std::filesystem::path& path);
// Names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// While alive, the calling thread loses the capabilities that let root read
// and search past permission bits, so that a mode of 0000 stops it as it
// stops everybody else. Without those capabilities to begin with, nothing
// changes.
class WithoutFileOverride {
 public:
  WithoutFileOverride();
  ~WithoutFileOverride();
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  bool dropped_ = false;
  unsigned effective_[2] = {0, 0};
};

}  // namespace tamzo::integrations::testing
