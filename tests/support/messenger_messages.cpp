// Messages: records, history pages, context, search, sending (with
// idempotency, replies, forwards and attachments), channel posts and
// comments, edits, deletions and receipts.

#include <algorithm>
#include <cstdint>

#include "messenger_internal.hpp"

namespace tamzo::testing {

using namespace messenger;

namespace {

// Shared refusals: an id that does not resolve to a usable message, a secret chat reached through
// a plaintext route, and a conversation whose lifecycle is not "active".
MessengerAnswer no_message() { return MessengerAnswer::error(404, "message_not_found"); }
MessengerAnswer secret_refused() { return MessengerAnswer::error(403, "secret_chat_unavailable"); }
MessengerAnswer closed() { return MessengerAnswer::error(409, "conversation_closed"); }

// Defaults and caps for history pages, context windows and search pages; number() refuses a value
// above its cap rather than clamping it.
constexpr std::int64_t default_history = 50;
constexpr std::int64_t max_history = 100;
constexpr std::int64_t default_context = 20;
constexpr std::int64_t max_context = 100;
constexpr std::int64_t default_hits = 20;
constexpr std::int64_t max_hits = 50;
constexpr std::int64_t max_offset = 10'000;

// An integer query value within [least, most]: `fallback` when absent.
std::optional<std::int64_t> number(const Query& query, const char* key, std::int64_t fallback, std::int64_t least,
                                   std::int64_t most) {
  auto found = query.find(key);
  if (found == query.end()) return fallback;
  // A value that is present but unparsable or out of range gives nullopt, which callers answer
  // with 400; for history, limit=0 or limit=101 is refused, while an absent limit gives 50.
  auto value = parse_integer(found->second);
  if (!value || *value < least || *value > most) return std::nullopt;
  return value;
}

// Only these roles may publish channel posts; subscribers and any other role get 403 in
// channel_post.
bool writer_role(std::string_view role) { return role == "owner" || role == "admin" || role == "publisher"; }

// At most 160 characters of `body` around the byte offset `at`.
std::string snippet(const std::string& body, std::size_t at) {
  // A body that already fits is returned whole, with no ellipses.
  if (utf8_length(body) <= snippet_length) return body;
  // The match's byte offset becomes a character index, and the window starts up to 40 characters
  // before it to give the match leading context; a match at character 100 starts the window at
  // character 60, one at character 25 starts it at 0.
  std::size_t start_char = utf8_length(std::string_view(body).substr(0, at));
  start_char = start_char > 40 ? start_char - 40 : 0;
  std::size_t byte = 0;
  // Walks the bytes and counts UTF-8 lead bytes, skipping continuation bytes (10xxxxxx), until the
  // lead byte of the start character is reached; `byte` is then that character's offset.
  for (std::size_t chars = 0; byte < body.size(); ++byte) {
    if ((static_cast<unsigned char>(body[byte]) & 0xC0) == 0x80) continue;
    if (chars++ == start_char) break;
  }
  auto cut = utf8_cut(std::string_view(body).substr(byte), snippet_length);
  // An ellipsis marks text cut off before the window (byte > 0) and text cut off after it (the
  // window ends before the body does).
  return (byte > 0 ? "…" : "") + cut + (byte + cut.size() < body.size() ? "…" : "");
}

}  // namespace

// ---------------------------------------------------------------- records

json::Json MessengerState::Impl::reference(const std::string& chat_id, const std::string& message_id) const {
  // The reference always names the chat and message; sequence and preview are added only when both
  // resolve, so a reference to a vanished chat or message still reports its ids.
  json::Json ref = {{"message_id", message_id}, {"chat_id", chat_id}};
  auto c = conversations.find(chat_id);
  if (c == conversations.end()) return ref;
  auto found = c->second.by_id.find(message_id);
  if (found == c->second.by_id.end()) return ref;
  const auto& target = c->second.messages[found->second];
  ref["sequence"] = target.sequence;
  // The preview is empty for deleted targets, secret chats and removed conversations, so their
  // text is never copied into another message's record.
  ref["body_preview"] = target.deleted || c->second.type == "secret" || c->second.lifecycle == "removed"
                            ? std::string()
                            : utf8_cut(target.body, preview_length);
  return ref;
}

json::Json MessengerState::Impl::message_record(const Conversation& c, const Message& m) const {
  json::Json record = {{"message_id", m.id},
                       {"chat_id", c.id},
                       {"sender_user_id", m.sender},
                       {"sequence", m.sequence},
                       {"created_at", timestamp(m.created)},
                       {"updated_at", timestamp(m.updated)},
                       {"edit_version", m.edit_version},
                       {"deleted", m.deleted},
                       {"deleted_at", m.deleted ? timestamp(m.deleted_at) : std::string(zero_time)}};
  // A secret message shows only its ciphertext: no body, attachments, root post or references.
  if (m.ciphertext) {
    record["ciphertext"] = *m.ciphertext;
    return record;
  }
  record["body"] = m.body;
  json::Json attachments = json::Json::array();
  for (const auto& a : m.attachments) attachments.push_back({{"media_id", a.media_id}, {"kind", a.kind}});
  record["attachments"] = std::move(attachments);
  if (!m.root_post_id.empty()) record["root_post_id"] = m.root_post_id;
  // Deleted messages lose their references; a reply target is looked up in this same chat, a
  // forward in its source chat.
  if (!m.deleted && !m.reply_to.empty()) record["reply_to"] = reference(c.id, m.reply_to);
  if (!m.deleted && !m.forward_message.empty()) record["forwarded_from"] = reference(m.forward_chat, m.forward_message);
  return record;
}

// ---------------------------------------------------------------- sending

MessengerAnswer MessengerState::Impl::post(const std::string& account, Conversation& c, const json::Json& body,
                                           const std::string& root_post_id) {
  if (!body.is_object()) return invalid();
  // Reads an optional string field into `out`: an absent field leaves it empty and succeeds, a
  // field that is not a string fails.
  const auto text_of = [&](const char* key, std::string& out) {
    auto found = body.find(key);
    if (found == body.end()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  std::string text, key, reply_to, forward_chat, forward_message;
  if (!text_of("body", text) || !text_of("idempotency_key", key) || !text_of("reply_to_message_id", reply_to) ||
      !text_of("forward_from_chat_id", forward_chat) || !text_of("forward_from_message_id", forward_message))
    return invalid();
  // Limits on body length in characters and on identifier shapes; the forward chat and forward
  // message must be given together or not at all.
  if (utf8_length(text) > max_body || (!key.empty() && !is_identifier(key)) ||
      (!reply_to.empty() && !is_identifier(reply_to)) || forward_chat.empty() != forward_message.empty() ||
      (!forward_chat.empty() && (!is_identifier(forward_chat) || !is_identifier(forward_message))))
    return invalid();

  // The same key gives the same message, whatever changed since.
  if (!key.empty()) {
    // A key this account already used in this chat answers the stored message with a plain ok, not
    // 201. The check comes before the lifecycle check, so a retry after the chat closed still gets
    // its first answer.
    if (auto found = sent.find({account, c.id, key}); found != sent.end())
      return MessengerAnswer::ok(message_record(c, *c.message(found->second)));
  }
  if (c.lifecycle != "active") return closed();

  std::vector<Attachment> attachments;
  if (auto found = body.find("attachments"); found != body.end()) {
    if (!found->is_array() || found->size() > max_attachments) return invalid();
    for (const auto& item : *found) {
      if (!item.is_object() || !item.contains("media_id") || !item["media_id"].is_string() || !item.contains("kind") ||
          !item["kind"].is_string())
        return invalid();
      Attachment a{item["media_id"].get<std::string>(), item["kind"].get<std::string>()};
      // Each attachment is checked with own_asset against the sending account; the first failure
      // refuses the whole message with 422, and nothing is stored.
      if (!own_asset(account, a.media_id, a.kind)) return MessengerAnswer::error(422, "invalid_attachment");
      attachments.push_back(std::move(a));
    }
  }
  if (!reply_to.empty()) {
    auto* target = c.message(reply_to);
    // A reply must point to a live message in this same conversation.
    if (!target || target->deleted) return no_message();
  }
  if (!forward_chat.empty()) {
    MessengerAnswer refusal;
    // The sender must be a member of the source chat; otherwise member_conversation fills
    // `refusal` with the reason, which is answered as is.
    auto* source = member_conversation(account, forward_chat, refusal);
    if (!source) return refusal;
    if (source->type == "secret") return secret_refused();
    auto* original = source->message(forward_message);
    if (!original || original->deleted) return no_message();
    // A forward carries the original's files, which its readers may then open.
    for (const auto& a : original->attachments)
      if (std::none_of(attachments.begin(), attachments.end(),
                       [&](const Attachment& given) { return given.media_id == a.media_id; }))
        attachments.push_back(a);
    // Inherited files are deduplicated by media id, and the merged list is held to the same cap as
    // the files given directly.
    if (attachments.size() > max_attachments) return invalid();
  }
  // A forward may carry no text or files of its own; any other message needs non-blank text or at
  // least one attachment.
  if (is_blank(text) && attachments.empty() && forward_chat.empty())
    return MessengerAnswer::error(400, "empty_message");

  Message m;
  m.id = next_id("msg_");
  m.chat_id = c.id;
  m.sender = account;
  // message_list and message_context read messages[sequence - 1], so each new message must take
  // the next sequence and be appended at that position.
  m.sequence = c.latest() + 1;
  m.body = std::move(text);
  m.root_post_id = root_post_id;
  m.attachments = std::move(attachments);
  m.reply_to = reply_to;
  m.forward_chat = forward_chat;
  m.forward_message = forward_message;
  m.created = m.updated = now();
  m.idempotency_key = key;
  c.updated = m.created;
  for (auto& [user, member] : c.members) member.hidden = false;  // a new message brings a hidden chat back
  // The sender's read and delivered watermarks jump to the new message, so it never counts as
  // unread for them.
  auto& sender = c.members[account];
  sender.read = sender.delivered = m.sequence;
  // The key is recorded with the new id, so later retries with that key find this message.
  if (!key.empty()) sent[{account, c.id, key}] = m.id;
  // size() before push_back is the index the new message will occupy.
  c.by_id[m.id] = c.messages.size();
  c.messages.push_back(std::move(m));
  const auto& stored = c.messages.back();
  // Called on the stored copy after the move, so it sees the message's final attachments and id.
  attach(stored);
  // The event is the full record plus a type. It is announced to the conversation before the 201
  // answer is built.
  auto event = message_record(c, stored);
  event["type"] = "message.created";
  announce(c, event);
  return MessengerAnswer::ok(message_record(c, stored), 201);
}

MessengerAnswer MessengerState::message_send(const std::string& account, const std::string& chat_id,
                                             const json::Json& body) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    if (c->type == "secret") return secret_refused();
    // Channels take posts and comments only.
    if (c->type == "channel") return MessengerAnswer::error(403, "forbidden");
    if (!body.is_object()) return invalid();
    // Any key outside the plaintext send fields refuses the request before post() runs.
    for (const auto& item : body.items()) {
      const auto& k = item.key();
      if (k != "body" && k != "idempotency_key" && k != "reply_to_message_id" && k != "forward_from_chat_id" &&
          k != "forward_from_message_id" && k != "attachments")
        return invalid();  // the ciphertext fields belong to secret chats
    }
    return impl_->post(account, *c, body, "");
  });
}

MessengerAnswer MessengerState::channel_post(const std::string& account, const std::string& channel_id,
                                             const json::Json& body) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, channel_id, refusal);
    if (!c) return refusal;
    if (c->type != "channel") return MessengerAnswer::error(404, "conversation_not_found");
    // Membership is already confirmed here, so member(account) is dereferenced directly; only
    // owner, admin and publisher pass.
    if (!writer_role(c->member(account)->role)) return MessengerAnswer::error(403, "forbidden");
    if (!body.is_object()) return invalid();
    for (const auto& item : body.items())
      if (item.key() != "body" && item.key() != "idempotency_key" && item.key() != "attachments") return invalid();
    return impl_->post(account, *c, body, "");
  });
}

MessengerAnswer MessengerState::channel_comment(const std::string& account, const std::string& channel_id,
                                                const std::string& post_id, const json::Json& body) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, channel_id, refusal);
    if (!c) return refusal;
    if (c->type != "channel") return MessengerAnswer::error(404, "conversation_not_found");
    auto* root = c->message(post_id);
    // Comments attach only to a live top-level post; a comment, whose root_post_id is set, cannot
    // itself be commented on. Any member may comment, whatever their role.
    if (!root || root->deleted || !root->root_post_id.empty()) return no_message();
    if (!body.is_object()) return invalid();
    for (const auto& item : body.items())
      if (item.key() != "body" && item.key() != "idempotency_key" && item.key() != "attachments") return invalid();
    return impl_->post(account, *c, body, post_id);
  });
}

// Appends an opaque ciphertext as the next message of a secret chat without going through post():
// there is no idempotency key, lifecycle, length or emptiness check, and no change to watermarks
// or hidden flags.
MessengerAnswer MessengerState::post_secret_message(const std::string& sender, const std::string& chat_id,
                                                    const std::string& ciphertext) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(sender, chat_id, refusal);
    if (!c) return refusal;
    // Any conversation that is not secret is answered with 400.
    if (c->type != "secret") return invalid();
    Message m;
    m.id = impl_->next_id("msg_");
    m.chat_id = c->id;
    m.sender = sender;
    m.sequence = c->latest() + 1;
    m.ciphertext = ciphertext;
    m.created = m.updated = impl_->now();
    c->updated = m.created;
    c->by_id[m.id] = c->messages.size();
    c->messages.push_back(std::move(m));
    auto event = impl_->message_record(*c, c->messages.back());
    event["type"] = "message.created";
    impl_->announce(*c, event);
    return MessengerAnswer::ok(impl_->message_record(*c, c->messages.back()), 201);
  });
}

// ---------------------------------------------------------------- reading

MessengerAnswer MessengerState::message_list(const std::string& account, const std::string& chat_id,
                                             const Query& query) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    if (!query_keys(query, {"before_sequence", "limit"})) return invalid();
    auto limit = number(query, "limit", default_history, 1, max_history);
    // Without before_sequence, the page ends at the newest message.
    auto before = number(query, "before_sequence", c->latest() + 1, 1, INT64_MAX);
    if (!limit || !before) return invalid();
    // With latest 120, before_sequence 101 and limit 50, end is 100 and start is 51, giving
    // sequences 51 to 100 in ascending order. A before_sequence of 1 gives end 0 and an empty
    // page, as does an empty chat.
    const std::int64_t end = std::min(*before - 1, c->latest());  // last sequence of the page
    const std::int64_t start = std::max<std::int64_t>(1, end - *limit + 1);
    json::Json messages = json::Json::array();
    for (std::int64_t s = start; s <= end; ++s)
      messages.push_back(impl_->message_record(*c, c->messages[static_cast<std::size_t>(s - 1)]));
    return MessengerAnswer::ok({{"messages", std::move(messages)}});
  });
}

MessengerAnswer MessengerState::message_context(const std::string& account, const std::string& chat_id,
                                                const Query& query) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    // around_sequence is required, so the 0 fallback passed to number() is never used.
    if (!query_keys(query, {"around_sequence", "before", "after"}) || !query.count("around_sequence")) return invalid();
    auto around = number(query, "around_sequence", 0, 1, INT64_MAX);
    auto before = number(query, "before", default_context, 0, max_context);
    auto after = number(query, "after", default_context, 0, max_context);
    if (!around || !before || !after) return invalid();
    // An around_sequence past the newest message answers 404; values below 1 already failed the
    // range check.
    if (*around > c->latest()) return no_message();
    json::Json messages = json::Json::array();
    // With around 10, before 20, after 5 and latest 12, the window runs from 1 to 12: the low end
    // is clamped at 1 and the high end at latest, and the around message itself is included.
    const std::int64_t last = std::min(c->latest(), *around + *after);
    for (std::int64_t s = std::max<std::int64_t>(1, *around - *before); s <= last; ++s)
      messages.push_back(impl_->message_record(*c, c->messages[static_cast<std::size_t>(s - 1)]));
    return MessengerAnswer::ok({{"messages", std::move(messages)}});
  });
}

MessengerAnswer MessengerState::message_search(const std::string& account, const Query& query) {
  return impl_->run([&] {
    if (!query_keys(query, {"q", "chat_id", "limit", "offset"}) || !query.count("q")) return invalid();
    auto limit = number(query, "limit", default_hits, 1, max_hits);
    auto offset = number(query, "offset", 0, 0, max_offset);
    // q is trimmed before the checks, so a query of only spaces is refused.
    const auto text = trim(query.at("q"));
    if (!limit || !offset || text.empty() || utf8_length(text) > max_query || has_control(text)) return invalid();
    std::vector<const Conversation*> scope;
    // With chat_id, only that chat is searched, under the membership and secret refusals. Without
    // it, every conversation the account belongs to is searched, except removed and secret ones.
    if (auto chat = query.find("chat_id"); chat != query.end()) {
      MessengerAnswer refusal;
      auto* c = impl_->member_conversation(account, chat->second, refusal);
      if (!c) return refusal;
      if (c->type == "secret") return secret_refused();
      scope.push_back(c);
    } else {
      for (const auto& [id, c] : impl_->conversations)
        if (c.lifecycle != "removed" && c.type != "secret" && c.is_member(account)) scope.push_back(&c);
    }
    struct Hit {
      const Conversation* c;
      const Message* m;
      std::size_t at;
    };
    std::vector<Hit> hits;
    // Both the needle and each body go through fold() before matching; `at` is the byte offset of
    // the match in the folded body and is handed to snippet.
    const auto needle = fold(text);
    for (const auto* c : scope)
      for (const auto& m : c->messages) {
        // Deleted messages have empty bodies, and secret ones have no searchable text.
        if (m.deleted || m.ciphertext) continue;
        if (auto at = fold(m.body).find(needle); at != std::string::npos) hits.push_back({c, &m, at});
      }
    // Newest creation time first; ties go by chat id ascending, then by higher sequence, which
    // gives offset paging a fixed order.
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.m->created != b.m->created) return a.m->created > b.m->created;
      if (a.c->id != b.c->id) return a.c->id < b.c->id;
      return a.m->sequence > b.m->sequence;
    });
    json::Json page = json::Json::array();
    // offset skips that many sorted hits, and an offset past the end gives an empty page;
    // estimated_total_hits is the count of all hits, not just this page.
    for (auto i = static_cast<std::size_t>(*offset); i < hits.size() && page.size() < static_cast<std::size_t>(*limit);
         ++i)
      page.push_back({{"chat_id", hits[i].c->id},
                      {"message_id", hits[i].m->id},
                      {"sequence", hits[i].m->sequence},
                      {"snippet", snippet(hits[i].m->body, hits[i].at)}});
    return MessengerAnswer::ok(
        {{"hits", std::move(page)}, {"estimated_total_hits", hits.size()}, {"offset", *offset}, {"limit", *limit}});
  });
}

// ---------------------------------------------------------------- changing

MessengerAnswer MessengerState::message_edit(const std::string& account, const std::string& chat_id,
                                             const std::string& message_id, const json::Json& body) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    if (c->type == "secret") return secret_refused();
    auto* m = c->message(message_id);
    if (!m) return no_message();
    // The checks run in a fixed order (membership, secret, existence, authorship, deletion,
    // lifecycle, then the body), so someone else's deleted message answers 403, not 409.
    if (m->sender != account) return MessengerAnswer::error(403, "forbidden");
    if (m->deleted) return MessengerAnswer::error(409, "message_deleted");
    if (c->lifecycle != "active") return closed();
    // The body must hold exactly one key, "body", and it must be a string.
    if (!body.is_object() || body.size() != 1 || !body.contains("body") || !body["body"].is_string()) return invalid();
    auto text = body["body"].get<std::string>();
    if (utf8_length(text) > max_body) return invalid();
    // Blank text is allowed only while attachments or a forward keep the message non-empty.
    if (is_blank(text) && m->attachments.empty() && m->forward_message.empty())
      return MessengerAnswer::error(400, "empty_message");
    // An unchanged body bumps no version, touches no timestamp and sends no event, but the record
    // is still answered.
    if (text != m->body) {
      m->body = std::move(text);
      ++m->edit_version;
      m->updated = impl_->now();
      // Update events carry what changed, not the references or attachments.
      impl_->announce(*c, {{"type", "message.updated"},
                           {"chat_id", c->id},
                           {"message_id", m->id},
                           {"sender_user_id", m->sender},
                           {"sequence", m->sequence},
                           {"body", m->body},
                           {"edit_version", m->edit_version},
                           {"updated_at", timestamp(m->updated)},
                           {"deleted", false},
                           {"deleted_at", zero_time}});
    }
    return MessengerAnswer::ok(impl_->message_record(*c, *m));
  });
}

MessengerAnswer MessengerState::message_delete(const std::string& account, const std::string& chat_id,
                                               const std::string& message_id) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    auto* m = c->message(message_id);
    if (!m) return no_message();
    if (m->sender != account) return MessengerAnswer::error(403, "forbidden");
    // Deleting again answers the current record with 200 and sends no event, even in a closed
    // conversation, since this check comes before the lifecycle check.
    if (m->deleted) return MessengerAnswer::ok(impl_->message_record(*c, *m));
    if (c->lifecycle != "active") return closed();
    // detach runs before the attachments are cleared, so it still sees them.
    impl_->detach(*m);
    m->deleted = true;
    m->deleted_at = m->updated = impl_->now();
    // The content is wiped in place; the message keeps its slot and sequence, so history stays
    // indexed by sequence.
    m->body.clear();
    m->attachments.clear();
    // A secret message keeps an empty ciphertext rather than none, so message_record still gives
    // it the ciphertext shape.
    if (m->ciphertext) m->ciphertext = "";
    impl_->announce(*c, {{"type", "message.deleted"},
                         {"chat_id", c->id},
                         {"message_id", m->id},
                         {"sender_user_id", m->sender},
                         {"sequence", m->sequence},
                         {"edit_version", m->edit_version},
                         {"updated_at", timestamp(m->updated)},
                         {"deleted_at", timestamp(m->deleted_at)},
                         {"deleted", true}});
    return MessengerAnswer::ok(impl_->message_record(*c, *m));
  });
}

// ---------------------------------------------------------------- receipts

MessengerAnswer MessengerState::receipts_summary(const std::string& account, const std::string& chat_id) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->member_conversation(account, chat_id, refusal);
    if (!c) return refusal;
    json::Json participants = json::Json::array();
    // There is one entry per member, the caller included, in the members container's iteration
    // order.
    for (const auto& [user, member] : c->members)
      participants.push_back({{"user_id", user}, {"read_seq", member.read}, {"delivered_seq", member.delivered}});
    return MessengerAnswer::ok(
        {{"chat_id", c->id}, {"latest_sequence", c->latest()}, {"participants", std::move(participants)}});
  });
}

MessengerAnswer MessengerState::Impl::receipt(const std::string& account, const std::string& chat_id,
                                              const json::Json& body, bool read) {
  MessengerAnswer refusal;
  auto* c = member_conversation(account, chat_id, refusal);
  if (!c) return refusal;
  // The body must be exactly {"sequence": n} with 1 <= n <= latest, so an empty chat refuses every
  // receipt.
  if (!body.is_object() || body.size() != 1 || !body.contains("sequence")) return invalid();
  auto sequence = integer_of(body["sequence"]);
  if (!sequence || *sequence < 1 || *sequence > c->latest()) return invalid();
  auto& member = c->members[account];
  // A snapshot of both watermarks, used to tell whether this call moved either one.
  const auto before = std::pair{member.read, member.delivered};
  // Watermarks only rise; what was read was delivered.
  if (read) member.read = std::max(member.read, *sequence);
  // With read 5 and delivered 8, a read receipt for 7 gives read 7 and delivered 8; a delivered
  // receipt for 3 changes nothing.
  member.delivered = std::max({member.delivered, member.read, *sequence});
  // An event goes out only when a watermark moved; repeated or lower receipts still answer with
  // the current values.
  if (before != std::pair{member.read, member.delivered})
    announce(*c, {{"type", "receipt.updated"},
                  {"chat_id", c->id},
                  {"user_id", account},
                  {"read_seq", member.read},
                  {"delivered_seq", member.delivered}});
  return MessengerAnswer::ok(
      {{"chat_id", c->id}, {"user_id", account}, {"read_seq", member.read}, {"delivered_seq", member.delivered}});
}

MessengerAnswer MessengerState::receipt_delivered(const std::string& account, const std::string& chat_id,
                                                  const json::Json& body) {
  // A delivered receipt moves only the delivered watermark; receipt_read also raises read.
  return impl_->run([&] { return impl_->receipt(account, chat_id, body, false); });
}

MessengerAnswer MessengerState::receipt_read(const std::string& account, const std::string& chat_id,
                                             const json::Json& body) {
  return impl_->run([&] { return impl_->receipt(account, chat_id, body, true); });
}

}  // namespace tamzo::testing
