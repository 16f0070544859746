#pragma once

// What the native side knows about each attachment it wrote, and the
// read-only copies it hands to the viewer. A saved file is trusted only while
// the file on disk is still exactly the one recorded here.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "errors/codes.hpp"
#include "errors/result.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations::files {

// Attachment content, in bytes: at least 1, at most 25 MiB.
inline constexpr std::size_t max_attachment_bytes = 26'214'400;

using errors::attachment_open_failed;
using errors::attachment_save_failed;
using errors::attachment_unavailable;
using errors::unsafe_attachment;

using Digest = std::array<unsigned char, 32>;

// One file written into the downloads folder.
struct SavedFile {
  // The session the file was saved under.
  session::SessionScope scope;
  // The canonical folder joined with the final file name.
  std::filesystem::path path;
  // SHA-256 of the content written.
  Digest sha256{};
  std::uint64_t size = 0;
  // Device and inode numbers at their full width.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// A copy of a saved file for the viewer: a private directory of its own in
// the temporary folder and the copy inside it. Dropping the record deletes
// the directory with everything in it.
class StagedAttachment {
 public:
  StagedAttachment(std::filesystem::path dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  ~StagedAttachment();
  StagedAttachment(StagedAttachment&& other) noexcept;
  StagedAttachment& operator=(StagedAttachment&& other) noexcept;
  StagedAttachment(const StagedAttachment&) = delete;
  StagedAttachment& operator=(const StagedAttachment&) = delete;

  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  void remove() noexcept;

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// The device and inode numbers of an open file, only for a regular file
// without any execute bit; nothing otherwise or when the query fails.
std::optional<FileIdentity> file_identity(int fd) noexcept;

// Writes `content` into `folder` under `name` without ever replacing an
// existing file: a private temporary file, flushed to the device, is moved
// to the name, else to "stem (1).ext" ... "stem (99).ext". Blocking.
// Fails with "attachment_save_failed"; no temporary file survives a failure.
Result<SavedFile> write_attachment(const std::filesystem::path& folder, std::string_view name, std::string_view content,
                                   const session::SessionScope& scope);

// The content of the saved file, once the file on disk is proven to be the
// one recorded (same canonical path, device, inode, size and digest, a
// regular file without execute bits, before and after reading). Blocking.
// "unsafe_attachment" when it is not, "attachment_open_failed" when it
// cannot be opened or read.
Result<std::string> verify_saved(const SavedFile& saved);

// Deletes the saved file, only while it still verifies. Blocking.
void discard_owned(const SavedFile& saved) noexcept;

// Verifies the saved file and writes its content as a read-only copy into a
// new private directory "tamzo-open-XXXXXX" under `temporary_folder`.
// Blocking. Verification errors pass through; anything else is
// "attachment_open_failed", and the new directory is removed again.
Result<StagedAttachment> stage_verified(const SavedFile& saved, const std::filesystem::path& temporary_folder);

}  // namespace tamzo::integrations::files
