#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "integrations/files/posix_file.hpp"
#include "integrations/files/saved_file.hpp"

namespace tamzo::integrations::files {
namespace {

// Whether `status` shows the recorded file: a plain regular file with the
// recorded device, inode and size.
bool shows_recorded(const struct stat& status, const SavedFile& saved) {
  return posix::plain_regular_file(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == saved.dev &&
         static_cast<std::uint64_t>(status.st_ino) == saved.ino &&
         static_cast<std::uint64_t>(status.st_size) == saved.size;
}

bool resolves_to_itself(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved && std::filesystem::path(resolved.get()) == path;
}

}  // namespace

Result<std::string> verify_saved(const SavedFile& saved) {
  if (!resolves_to_itself(saved.path)) return unsafe_attachment;
  struct stat before {};
  if (::lstat(saved.path.c_str(), &before) != 0 || !shows_recorded(before, saved)) return unsafe_attachment;

  // Never follows a link and never waits on a special file, should the name
  // have been swapped since the check above.
  posix::UniqueFd file(::open(saved.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return attachment_open_failed;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !posix::plain_regular_file(opened.st_mode) ||
      opened.st_dev != before.st_dev || opened.st_ino != before.st_ino)
    return unsafe_attachment;

  // One byte more than the limit, so that a file that grew shows by its length.
  const auto content = posix::read_up_to(file.get(), max_attachment_bytes + 1);
  if (!content) return attachment_open_failed;
  if (content->size() != saved.size) return unsafe_attachment;
  const auto digest = posix::sha256(*content);
  if (!digest || *digest != saved.sha256) return unsafe_attachment;

  struct stat after {};
  if (::lstat(saved.path.c_str(), &after) != 0 || !shows_recorded(after, saved)) return unsafe_attachment;
  return std::move(*content);
}

void discard_owned(const SavedFile& saved) noexcept {
  try {
    if (verify_saved(saved)) ::unlink(saved.path.c_str());
  } catch (...) {
    // Out of memory while verifying: the file is left alone.
  }
}

}  // namespace tamzo::integrations::files
