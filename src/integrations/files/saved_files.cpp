/*
 * Saves fetched attachments into the downloads folder and opens verified copies of them in the
 * desktop viewer, remembering each save under an id. save checks the request, fetches the bytes
 * through the session, checks them against the file name, writes them on the blocking executor,
 * and records the SavedFile through remember. open looks an id up, stages a verified read-only
 * copy, starts the viewer and hands the copy to keep_staged. entries_ and staged_ each have their
 * own mutex, and the session scope is rechecked after each blocking step.
 */
#include "integrations/files/saved_files.hpp"

#include "gateway/operation/catalogue.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"
#include "integrations/files/attachment_rules.hpp"
#include "integrations/lock.hpp"
#include "runtime/blocking.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations::files {
namespace {

using gateway::operation::valid_identifier;

// The gateway request that fetches an attachment's bytes.
gateway::GatewayRequest media_fetch(const AttachmentRequest& request) {
  gateway::GatewayRequest fetch;
  fetch.operation = gateway::Operation::media_fetch;
  fetch.params = {{"asset_id", request.asset_id}};
  // The conversation goes in the query and the asset id in the path parameters.
  fetch.query = {{"conversation_id", request.conversation_id}, {"purpose", "message_attachment"}};
  return fetch;
}

std::string content_type_of(const json::Json& body) {
  // A missing or non-text content type gives an empty text, which content_matches rejects for the
  // media extensions and ignores for the rest.
  if (!body.is_object()) return {};
  const auto field = body.find("content_type");
  return field != body.end() && field->is_string() ? field->get<std::string>() : std::string();
}

// Where attachments are written: the desktop's downloads folder, else the
// home folder's "Downloads"; nothing when the desktop knows neither.
std::optional<std::filesystem::path> target_folder(const AttachmentPlatform* platform) {
  if (platform == nullptr) return std::nullopt;
  if (auto downloads = platform->downloads_folder()) return downloads;
  // Used only when the desktop reports no downloads folder; this function does not create the
  // folder.
  if (auto home = platform->home_folder()) return *home / "Downloads";
  return std::nullopt;
}

}  // namespace

SavedFiles::SavedFiles(std::shared_ptr<AttachmentPlatform> platform) : platform_(std::move(platform)) {}

SavedFiles::~SavedFiles() = default;

// GCC 12 takes Asio's coroutine frame deallocation, once inlined, for a
// mismatch with the aligned_alloc behind the frame's own operator new, though
// the two are the frame's matching pair (GCC bug 109224).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<Result<SavedAttachment>> SavedFiles::save(std::shared_ptr<session::SessionService> session,
                                                        AttachmentRequest request, runtime::Executor blocking) {
  // Checked before any network call, so a refused name or identifier never reaches the gateway.
  if (!valid_identifier(request.asset_id) || !valid_identifier(request.conversation_id) ||
      !safe_filename(request.filename))
    co_return unsafe_attachment;

  auto scope = co_await session->scope();
  if (!scope) co_return scope.error();

  auto answer = co_await session->request(media_fetch(request));
  if (!answer) co_return answer.error();
  // The gateway answered, but without success.
  if (!answer->success()) co_return attachment_unavailable;

  const std::string content_type = content_type_of(answer->body);
  auto bytes = attachment_content(*answer);
  if (!bytes) co_return unsafe_attachment;
  if (!safe_payload(request.filename, content_type, *bytes)) co_return unsafe_attachment;

  const auto folder = target_folder(platform_.get());
  if (!folder) co_return attachment_save_failed;

  // Checked before writing, so nothing reaches the disk for a session that has already ended.
  if (!session->scope_is_current(*scope)) co_return session::session_changed;
  std::optional<Result<SavedFile>> written;
  try {
    // The lambda reads folder, request, bytes and scope from this coroutine frame, which stays
    // suspended until the write finishes. An exception from the blocking work becomes
    // attachment_save_failed.
    written = co_await runtime::run_blocking(
        blocking, [&] { return write_attachment(*folder, request.filename, *bytes, *scope); });
  } catch (...) {
    co_return attachment_save_failed;
  }
  if (!*written) co_return written->error();
  SavedFile saved = std::move(**written);

  if (!session->scope_is_current(*scope)) {
    // Signed out or in as somebody else while writing: the file must not
    // stay behind for the next session, unless it is no longer ours.
    discard_owned(saved);
    co_return session::session_changed;
  }
  std::string final_name = saved.path.filename().string();
  if (final_name.empty()) co_return attachment_save_failed;

  // The counter is shared by all generations and never reset, so ids stay distinct: generation 5
  // after nine earlier saves gives "save_5_9".
  const std::uint64_t number = save_counter_.fetch_add(1);
  std::string save_id = "save_" + std::to_string(scope->generation) + "_" + std::to_string(number);
  remember(save_id, std::move(saved));
  co_return SavedAttachment{std::move(save_id), std::move(final_name)};
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic pop
#endif

void SavedFiles::remember(std::string save_id, SavedFile file) {
  const std::uint64_t generation = file.scope.generation;
  auto guard = integrations::lock(entries_mutex_);
  // Entries of any other generation are dropped before a new one is stored, so only the newest
  // generation's saves can be found.
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.scope.generation != generation; });
  // Byte order, not age: save_5_10 goes before save_5_9.
  if (entries_.size() >= max_saved_entries) entries_.erase(entries_.begin());
  entries_.insert_or_assign(std::move(save_id), std::move(file));
}

runtime::Task<Result<void>> SavedFiles::open(std::shared_ptr<session::SessionService> session, std::string save_id,
                                             runtime::Executor blocking) {
  if (!valid_identifier(save_id)) co_return unsafe_attachment;
  std::optional<SavedFile> saved;
  {
    auto guard = integrations::lock(entries_mutex_);
    // Copied out under the lock so that the blocking work below runs without holding
    // entries_mutex_ and is unaffected by a later remember.
    if (auto found = entries_.find(save_id); found != entries_.end()) saved = found->second;
  }
  // An unknown id, including one that remember dropped, fails the same way as a missing platform.
  if (!saved || !platform_) co_return attachment_open_failed;
  if (!session->scope_is_current(saved->scope)) co_return session::session_changed;

  const auto temporary = platform_->temporary_folder();
  std::optional<Result<StagedAttachment>> staged;
  try {
    staged = co_await runtime::run_blocking(blocking, [&] { return stage_verified(*saved, temporary); });
  } catch (...) {
    co_return attachment_open_failed;
  }
  if (!*staged) co_return staged->error();
  StagedAttachment copy = std::move(**staged);
  // Drops the emptied result now that `copy` owns the staged directory.
  staged.reset();

  // Dropping `copy` on the way out deletes its folder.
  if (!session->scope_is_current(saved->scope)) co_return session::session_changed;
  // On failure `copy` is dropped and its directory deleted; on success it must outlive this call
  // so the viewer can still read the file.
  if (!platform_->open_viewer(copy.path())) co_return attachment_open_failed;
  keep_staged(std::move(copy));
  co_return Result<void>{};
}

void SavedFiles::keep_staged(StagedAttachment staged) {
  std::optional<StagedAttachment> oldest;
  {
    auto guard = integrations::lock(staged_mutex_);
    // At max_staged_copies, the front entry, the oldest opened copy, is moved out to make room.
    if (staged_.size() >= max_staged_copies) {
      oldest.emplace(std::move(staged_.front()));
      staged_.pop_front();
    }
    staged_.push_back(std::move(staged));
  }
  // `oldest` is deleted here, outside the lock.
}

// Returns a snapshot of the ids in map order, taken under the lock.
std::vector<std::string> SavedFiles::save_ids() const {
  auto guard = integrations::lock(entries_mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : entries_) ids.push_back(entry.first);
  return ids;
}

// Returns a snapshot of each kept copy's private directory, oldest first, taken under the lock.
std::vector<std::filesystem::path> SavedFiles::staged_folders() const {
  auto guard = integrations::lock(staged_mutex_);
  std::vector<std::filesystem::path> folders;
  for (const auto& copy : staged_) folders.push_back(copy.dir());
  return folders;
}

}  // namespace tamzo::integrations::files
