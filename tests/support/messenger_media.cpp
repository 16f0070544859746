// The media store: uploads in three steps (begin, bytes, finalise), assets
// with their metadata, previews and content, and who may read them: the
// uploader, and the members of a conversation where a message carries them.

#include "messenger_internal.hpp"

namespace tamzo::testing {

using namespace messenger;

namespace {

// Answers both an unknown upload id and another account's upload (see media_upload and
// media_finalize), so the two cases look the same to the caller.
MessengerAnswer no_upload() { return MessengerAnswer::error(404, "upload_not_found"); }
MessengerAnswer no_media() { return MessengerAnswer::error(404, "media_not_found"); }

// The four kinds media_begin accepts; any other "kind" string there answers 400.
bool known_kind(std::string_view kind) {
  return kind == "file" || kind == "photo" || kind == "voice" || kind == "video";
}

// Gives the file extension for a default asset name; a type missing from the table gives "bin".
// Example: a photo upload of "image/jpeg" finalised with no name anywhere becomes "photo.jpg".
std::string_view extension(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"image/png", "png"},       {"image/jpeg", "jpg"},      {"image/webp", "webp"}, {"image/gif", "gif"},
      {"image/avif", "avif"},     {"audio/webm", "weba"},     {"audio/ogg", "ogg"},   {"audio/mpeg", "mp3"},
      {"audio/mp4", "m4a"},       {"audio/wav", "wav"},       {"video/webm", "webm"}, {"video/mp4", "mp4"},
      {"application/pdf", "pdf"}, {"application/zip", "zip"}, {"text/plain", "txt"}};
  for (const auto& [known, ext] : table)
    if (known == type) return ext;
  return "bin";
}

// A file name as given: one line, no path separators, at most 255 bytes.
std::optional<std::string> filename_of(const std::string& text) {
  // Trimming comes first, so the byte limit and the checks apply to the trimmed name. A blank name
  // trims to "" and is accepted here; media_finalize then falls back to another name.
  auto name = trim(text);
  if (name.size() > max_filename_bytes || has_control(name) || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  return name;
}

// Status is always "ready" because an Asset exists only after finalise; size_bytes counts the
// stored bytes, not the size declared at begin.
json::Json asset_record(const Asset& asset) {
  return {{"asset_id", asset.id},
          {"status", "ready"},
          {"kind", asset.kind},
          {"mime_type", asset.mime_type},
          {"size_bytes", asset.bytes.size()},
          {"filename", asset.filename},
          {"metadata", asset.metadata},
          {"created_at", timestamp(asset.created)}};
}

}  // namespace

// The kind must match exactly, so a "photo" asset cannot be attached as a "file". An unknown id
// gives false.
bool MessengerState::Impl::own_asset(const std::string& account, const std::string& asset_id,
                                     std::string_view kind) const {
  auto found = assets.find(asset_id);
  return found != assets.end() && found->second.owner == account && found->second.kind == kind;
}

// Records the message under its conversation in each asset it carries; media ids with no asset are
// skipped. Attaching the same message twice changes nothing, since the ids form a set.
void MessengerState::Impl::attach(const Message& message) {
  for (const auto& a : message.attachments)
    if (auto found = assets.find(a.media_id); found != assets.end())
      found->second.attached[message.chat_id].insert(message.id);
}

// Looking up by operator[] may create an empty entry for a conversation; erasing it when empty
// keeps `attached` holding only conversations with at least one message, which the count in
// readable_asset relies on.
void MessengerState::Impl::detach(const Message& message) {
  for (const auto& a : message.attachments) {
    auto found = assets.find(a.media_id);
    if (found == assets.end()) continue;
    auto& in = found->second.attached[message.chat_id];
    in.erase(message.id);
    if (in.empty()) found->second.attached.erase(message.chat_id);
  }
}

const Asset* MessengerState::Impl::readable_asset(const std::string& account, const std::string& asset_id,
                                                  const Query& query, MessengerAnswer& refusal) {
  // Any query key other than these two answers 400 before the conversation or asset is looked up.
  for (const auto& [key, value] : query) {
    if (key != "conversation_id" && key != "purpose") {
      refusal = invalid();
      return nullptr;
    }
  }
  // "purpose" may be left out; when present it must be "message_attachment".
  if (auto purpose = query.find("purpose"); purpose != query.end() && purpose->second != "message_attachment") {
    refusal = invalid();
    return nullptr;
  }
  // The conversation named is checked first: a secret chat is refused
  // whatever the asset.
  const Conversation* c = nullptr;
  // A refusal from member_conversation (not a member, no such conversation) is passed on
  // unchanged.
  auto chat = query.find("conversation_id");
  if (chat != query.end()) {
    c = member_conversation(account, chat->second, refusal);
    if (!c) return nullptr;
    if (c->type == "secret") {
      refusal = MessengerAnswer::error(403, "secret_chat_unavailable");
      return nullptr;
    }
  }
  // An unknown asset and an asset the reader may not see both answer media_not_found.
  auto found = assets.find(asset_id);
  if (found == assets.end()) {
    refusal = no_media();
    return nullptr;
  }
  const auto& asset = found->second;
  // Readable by its uploader, and through a conversation whose messages
  // still carry it: naming some other conversation of the reader gives
  // nothing.
  if (asset.owner == account || (c && asset.attached.count(c->id) > 0)) return &asset;
  refusal = no_media();
  return nullptr;
}

// Opens a pending upload; no bytes are stored yet. The declared size must be a JSON integer from 1
// to max_upload_bytes: 0 or a negative value answers 400, a larger one 413.
MessengerAnswer MessengerState::media_begin(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    if (!body.is_object()) return invalid();
    for (const auto& item : body.items())
      if (item.key() != "kind" && item.key() != "filename" && item.key() != "declared_size_bytes") return invalid();
    if (!body.contains("kind") || !body["kind"].is_string() || !known_kind(body["kind"].get<std::string>()) ||
        !body.contains("declared_size_bytes"))
      return invalid();
    auto size = integer_of(body["declared_size_bytes"]);
    if (!size || *size < 1) return invalid();
    if (*size > static_cast<std::int64_t>(max_upload_bytes)) return MessengerAnswer::error(413, "upload_too_large");
    std::optional<std::string> name;
    // The assignment inside the condition fills `name`; a non-string or rejected name answers 400.
    if (body.contains("filename") &&
        (!body["filename"].is_string() || !(name = filename_of(body["filename"].get<std::string>()))))
      return invalid();
    Upload upload;
    upload.id = impl_->next_id("upl_");
    upload.owner = account;
    upload.kind = body["kind"].get<std::string>();
    upload.filename = name.value_or("");
    upload.declared = *size;
    // The id is copied first because `upload` is moved into the map on the next line.
    const auto id = upload.id;
    impl_->uploads[id] = std::move(upload);
    return MessengerAnswer::ok({{"upload_id", id}, {"max_size_bytes", max_upload_bytes}, {"status", "pending"}}, 201);
  });
}

MessengerAnswer MessengerState::media_upload(const std::string& account, const std::string& upload_id,
                                             const std::string& content_type, std::string bytes) {
  // May be called again until finalise: each call replaces the stored bytes and type. Once an
  // asset exists, it answers 409.
  return impl_->run([&] {
    auto found = impl_->uploads.find(upload_id);
    if (found == impl_->uploads.end() || found->second.owner != account) return no_upload();
    auto& upload = found->second;
    if (!upload.asset_id.empty()) return MessengerAnswer::error(409, "upload_finalized");
    auto type = media_type(content_type);
    // The type is matched against the kind chosen at begin, so a type that kind does not take
    // answers 415 even if it is otherwise accepted.
    if (!type || !type_fits_kind(*type, upload.kind)) return MessengerAnswer::error(415, "unsupported_media_type");
    if (bytes.empty()) return invalid();
    // Fewer bytes than declared are accepted. Example: declared 1000, 400 sent, so finalise must
    // then give size_bytes 400.
    if (bytes.size() > static_cast<std::size_t>(upload.declared))
      return MessengerAnswer::error(413, "upload_too_large");
    upload.content_type = *type;
    upload.bytes = std::move(bytes);
    upload.uploaded = true;
    return MessengerAnswer::ok({{"upload_id", upload.id},
                                {"size_bytes", upload.bytes.size()},
                                {"content_type", upload.content_type},
                                {"status", "uploaded"}});
  });
}

MessengerAnswer MessengerState::media_finalize(const std::string& account, const std::string& upload_id,
                                               const json::Json& body) {
  return impl_->run([&] {
    auto found = impl_->uploads.find(upload_id);
    if (found == impl_->uploads.end() || found->second.owner != account) return no_upload();
    auto& upload = found->second;
    // A repeated finalise answers the existing asset with 200 before the body is even looked at.
    if (!upload.asset_id.empty()) return MessengerAnswer::ok(asset_record(impl_->assets.at(upload.asset_id)));
    if (!body.is_object()) return invalid();
    for (const auto& item : body.items()) {
      const auto& k = item.key();
      if (k != "size_bytes" && k != "mime_type" && k != "filename" && k != "metadata") return invalid();
    }
    // Body keys are checked before this, so an unknown key answers 400 even for an upload that is
    // still incomplete.
    if (!upload.uploaded) return MessengerAnswer::error(409, "upload_incomplete");
    auto size = body.contains("size_bytes") ? integer_of(body["size_bytes"]) : std::nullopt;
    if (!size || !body.contains("mime_type") || !body["mime_type"].is_string()) return invalid();
    if (*size != static_cast<std::int64_t>(upload.bytes.size())) return MessengerAnswer::error(422, "size_mismatch");
    // The given type is brought to its canonical spelling before comparing; a type media_type
    // rejects yields nothing, which never equals the stored type, so it answers 422 rather than
    // 415.
    if (media_type(body["mime_type"].get<std::string>()) != upload.content_type)
      return MessengerAnswer::error(422, "type_mismatch");
    std::optional<std::string> name;
    if (body.contains("filename") &&
        (!body["filename"].is_string() || !(name = filename_of(body["filename"].get<std::string>()))))
      return invalid();
    json::Json metadata = json::Json::object();
    if (body.contains("metadata")) {
      metadata = body["metadata"];
      // The limit counts bytes of the serialised JSON, not characters.
      if (!metadata.is_object() || json::write(metadata).size() > max_metadata_bytes) return invalid();
    }
    Asset asset;
    asset.id = impl_->next_id("ast_");
    asset.owner = account;
    asset.kind = upload.kind;
    asset.mime_type = upload.content_type;
    // Name precedence: a non-empty name given here, then the name from begin, then kind plus
    // extension.
    asset.filename = name && !name->empty() ? *name : upload.filename;
    // A file without a name of its own is named after its kind and type.
    if (asset.filename.empty()) asset.filename = upload.kind + "." + std::string(extension(asset.mime_type));
    asset.bytes = std::move(upload.bytes);
    asset.metadata = std::move(metadata);
    asset.created = impl_->now();
    // Setting asset_id makes later upload calls answer 409 and later finalise calls answer the
    // same asset; clearing leaves the moved-from bytes surely empty.
    upload.asset_id = asset.id;
    upload.bytes.clear();
    // The reference into the map is used for the answer because `asset` itself has been moved
    // from.
    auto& stored = impl_->assets[asset.id] = std::move(asset);
    return MessengerAnswer::ok(asset_record(stored), 201);
  });
}

MessengerAnswer MessengerState::media_metadata(const std::string& account, const std::string& asset_id,
                                               const Query& query) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* asset = impl_->readable_asset(account, asset_id, query, refusal);
    return asset ? MessengerAnswer::ok(asset_record(*asset)) : refusal;
  });
}

MessengerAnswer MessengerState::media_preview(const std::string& account, const std::string& asset_id,
                                              const Query& query) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* asset = impl_->readable_asset(account, asset_id, query, refusal);
    if (!asset) return refusal;
    // Photos are their own preview; nothing else has one here.
    if (asset->kind != "photo") return MessengerAnswer::error(404, "preview_unavailable");
    return MessengerAnswer::binary(asset->bytes, asset->mime_type);
  });
}

MessengerAnswer MessengerState::media_fetch(const std::string& account, const std::string& asset_id,
                                            const Query& query) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* asset = impl_->readable_asset(account, asset_id, query, refusal);
    // Returns the stored bytes with the canonical type recorded at upload.
    return asset ? MessengerAnswer::binary(asset->bytes, asset->mime_type) : refusal;
  });
}

}  // namespace tamzo::testing
