/*
 * Implements the desktop-context side of NativeIntegrations and hands attachment saving and
 * opening to its SavedFiles member. set_context checks and stores the page's context together with
 * the session scope it was reported under; context_for and voice_context_mismatch read it back
 * under the same mutex and accept it only for a scope with equal generation, realm and account.
 * Storing a context cancels the microphone unless recording can go on unchanged.
 */
#include "integrations/native_integrations.hpp"

#include "errors/codes.hpp"
#include "gateway/operation/catalogue.hpp"
#include "integrations/lock.hpp"

namespace tamzo::integrations {

// Built with new because the constructor is private, which std::make_shared cannot reach.
std::shared_ptr<NativeIntegrations> NativeIntegrations::create(voice::Microphone::Options microphone,
                                                               std::shared_ptr<files::AttachmentPlatform> attachments) {
  return std::shared_ptr<NativeIntegrations>(
      new NativeIntegrations({}, {}, std::move(microphone), std::move(attachments)));
}

std::shared_ptr<NativeIntegrations> NativeIntegrations::create(RealtimeLimits limits,
                                                               NotificationLimits notification_limits) {
  return std::shared_ptr<NativeIntegrations>(
      new NativeIntegrations(limits, notification_limits, voice::Microphone::Options{}, nullptr));
}

std::shared_ptr<NativeIntegrations> NativeIntegrations::create(voice::Microphone::Options microphone) {
  return std::shared_ptr<NativeIntegrations>(new NativeIntegrations({}, {}, std::move(microphone), nullptr));
}

runtime::Task<Result<void>> NativeIntegrations::set_context(session::SessionService& session, DesktopContext context) {
  // An absent chat id is accepted; only a present one must be an identifier.
  if (context.active_chat_id && !gateway::operation::valid_identifier(*context.active_chat_id)) {
    co_return errors::invalid_request;
  }
  // Takes and releases the session's mutex before the context lock.
  auto scope = co_await session.scope();
  if (!scope) co_return scope.error();

  auto guard = lock(context_mutex_);
  // Checked under the context lock, so a scope that went stale during the await above is never
  // stored.
  if (!session.scope_is_current(*scope)) co_return errors::realtime_scope_changed;
  // Recording goes on only when voice stays allowed and the stored context has the same scope and
  // chat: a first context, or a switch from one chat to another, cancels.
  const bool keep_recording = context.voice_allowed && context_ && same_scope(context_->first, *scope) &&
                              context_->second.active_chat_id == context.active_chat_id;
  // Called with context_mutex_ held, which keeps the lock order of context before the microphone's
  // slot.
  if (!keep_recording) cancel_microphone();
  context_ = std::pair(std::move(*scope), std::move(context));
  co_return Result<void>{};
}

DesktopContext NativeIntegrations::context_for(const session::SessionScope& scope) const {
  auto guard = lock(context_mutex_);
  // Returns a copy, so the caller uses the context after the lock is released.
  if (context_ && same_scope(context_->first, scope)) return context_->second;
  return DesktopContext{};
}

std::string_view NativeIntegrations::voice_context_mismatch(const session::SessionScope& scope,
                                                            std::string_view chat_id) const {
  auto guard = lock(context_mutex_);
  // Every answer is a string literal, so the returned view stays valid after the lock is released.
  if (!context_) return "no context was reported";
  if (!same_scope(context_->first, scope)) return "the context was reported under another session";
  const DesktopContext& context = context_->second;
  if (!context.active_chat_id) return "the context shows no chat";
  if (*context.active_chat_id != chat_id) return "the context shows another chat";
  if (!context.voice_allowed) return "the context does not allow voice";
  return {};
}

void NativeIntegrations::cancel_microphone() {
  // Counted on every call, before the cancel itself.
  microphone_cancellations_.fetch_add(1);
  microphone_.cancel();
}

void NativeIntegrations::microphone_disarm(std::string_view recording_id) { microphone_.disarm(recording_id); }

runtime::Task<Result<files::SavedAttachment>> NativeIntegrations::save(std::shared_ptr<session::SessionService> session,
                                                                       files::AttachmentRequest request,
                                                                       runtime::Executor blocking) {
  // Returns the member's task without awaiting it, so this method is not a coroutine.
  return saved_files_.save(std::move(session), std::move(request), std::move(blocking));
}

runtime::Task<Result<void>> NativeIntegrations::open(std::shared_ptr<session::SessionService> session,
                                                     std::string save_id, runtime::Executor blocking) {
  return saved_files_.open(std::move(session), std::move(save_id), std::move(blocking));
}

}  // namespace tamzo::integrations
