/*
 * Copies a verified saved file into a fresh private temporary folder for the viewer, and ties that
 * folder's life to a StagedAttachment record. Any failure after mkdtemp returns early, and the
 * record's destructor then deletes the folder with everything in it.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "integrations/files/posix_file.hpp"
#include "integrations/files/saved_file.hpp"

namespace tamzo::integrations::files {

StagedAttachment::~StagedAttachment() { remove(); }

StagedAttachment::StagedAttachment(StagedAttachment&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), path_(std::exchange(other.path_, {})) {}

// Drops this record's own folder before taking the other's, so no folder is left without an owner;
// a moved-from record keeps empty fields and removes nothing.
StagedAttachment& StagedAttachment::operator=(StagedAttachment&& other) noexcept {
  if (this != &other) {
    remove();
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void StagedAttachment::remove() noexcept {
  // A moved-from or already removed record has an empty folder and does nothing here.
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

Result<StagedAttachment> stage_verified(const SavedFile& saved, const std::filesystem::path& temporary_folder) {
  auto content = verify_saved(saved);
  if (!content) return content.error();
  const auto name = saved.path.filename();
  if (name.empty()) return unsafe_attachment;

  std::string pattern = (temporary_folder / "tamzo-open-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return attachment_open_failed;
  // From here on the record owns the directory: a failure below drops it.
  StagedAttachment staged(pattern, std::filesystem::path(pattern) / name);
  if (::chmod(pattern.c_str(), 0700) != 0) return attachment_open_failed;

  // O_EXCL and O_NOFOLLOW make the open fail rather than reuse or follow anything already at that
  // name.
  posix::UniqueFd copy(::open(staged.path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // The copy is made read-only for its owner before the viewer sees it, and a failing reset also
  // fails the staging.
  if (!copy || !posix::write_all(copy.get(), *content) || ::fchmod(copy.get(), 0400) != 0 ||
      !posix::flush_to_device(copy.get()) || !copy.reset())
    return attachment_open_failed;
  return staged;
}

}  // namespace tamzo::integrations::files
