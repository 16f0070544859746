#pragma once

// The registry of attachments this process saved, and the copies it staged
// for the viewer. `save` fetches an attachment through the gateway, checks
// it, writes it into Downloads and remembers it under a save id; `open`
// proves the file is still the one written and shows a read-only copy.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/result.hpp"
#include "integrations/files/attachment_request.hpp"
#include "integrations/files/platform.hpp"
#include "integrations/files/saved_file.hpp"
#include "runtime/runtime.hpp"

namespace tamzo::session {
class SessionService;
}

namespace tamzo::integrations::files {

// Saved files remembered at once; the one with the smallest save id goes first.
inline constexpr std::size_t max_saved_entries = 128;
// Staged copies kept while a viewer may still read them.
inline constexpr std::size_t max_staged_copies = 4;

class SavedFiles {
 public:
  // The desktop's folders and viewer, handed in by whoever builds the
  // application. Without them no folder is known: saving fails with
  // "attachment_save_failed" and opening with "attachment_open_failed".
  explicit SavedFiles(std::shared_ptr<AttachmentPlatform> platform);
  ~SavedFiles();
  SavedFiles(const SavedFiles&) = delete;
  SavedFiles& operator=(const SavedFiles&) = delete;

  // The body of `save_attachment`. File work runs on `blocking`, the run
  // time's blocking pool.
  runtime::Task<Result<SavedAttachment>> save(std::shared_ptr<session::SessionService> session,
                                              AttachmentRequest request, runtime::Executor blocking);
  // The body of `open_saved_attachment`.
  runtime::Task<Result<void>> open(std::shared_ptr<session::SessionService> session, std::string save_id,
                                   runtime::Executor blocking);

  // The save ids remembered now, in byte order.
  std::vector<std::string> save_ids() const;
  // The folders of the staged copies kept now, oldest first.
  std::vector<std::filesystem::path> staged_folders() const;

 private:
  void remember(std::string save_id, SavedFile file);
  void keep_staged(StagedAttachment staged);

  std::shared_ptr<AttachmentPlatform> platform_;
  mutable std::mutex entries_mutex_;
  std::map<std::string, SavedFile> entries_;
  mutable std::mutex staged_mutex_;
  std::deque<StagedAttachment> staged_;
  std::atomic<std::uint64_t> save_counter_{0};
};

}  // namespace tamzo::integrations::files
