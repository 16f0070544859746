// Conversations: records, the paged list, discovery, direct chats, groups
// and channels with their members, roles and lifecycle.

#include <algorithm>

#include "messenger_internal.hpp"

namespace tamzo::testing {

using namespace messenger;

namespace {

MessengerAnswer not_found() { return MessengerAnswer::error(404, "conversation_not_found"); }

// Page sizes: the list defaults to 50 and allows up to 100, search defaults to 20 and allows up to
// 50.
constexpr std::size_t default_page = 50;
constexpr std::size_t max_page = 100;
constexpr std::size_t default_search = 20;
constexpr std::size_t max_search = 50;

// "limit" of a query: `fallback` when absent, nothing when out of range.
std::optional<std::size_t> limit_of(const Query& query, std::size_t fallback, std::size_t most) {
  auto found = query.find("limit");
  if (found == query.end()) return fallback;
  auto value = parse_integer(found->second);
  // With `most` 100, "limit=0" or "limit=101" give nothing, and callers answer that with
  // invalid(); a missing limit gives `fallback`.
  if (!value || *value < 1 || *value > static_cast<std::int64_t>(most)) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

// Newest first; equal times by id, ascending. The list cursor follows it.
bool list_order(const Conversation* a, const Conversation* b) {
  // Two conversations created in the same millisecond are ordered by id, so "grp_a" comes before
  // "grp_b"; the list cursor depends on this order being total.
  return a->created != b->created ? a->created > b->created : a->id < b->id;
}

// A description: at most 250 characters; line breaks and tabs allowed.
std::optional<std::string> description_of(const std::string& text) {
  auto trimmed = trim(text);
  for (char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes are refused except newline and tab, and DEL too; an empty description after
    // trimming is accepted, unlike a name.
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) return std::nullopt;
  }
  if (!valid_utf8(trimmed) || utf8_length(trimmed) > max_description) return std::nullopt;
  return trimmed;
}

std::optional<std::string> name_of(const std::string& text) {
  auto trimmed = trim(text);
  // A name must be non-empty after trimming, contain no control characters and stay within
  // max_name characters counted as UTF-8 characters.
  if (trimmed.empty() || has_control(trimmed) || utf8_length(trimmed) > max_name) return std::nullopt;
  return trimmed;
}

// Any type other than "group" gets the channel keys, prefix and roles in these helpers.
std::string_view id_key(std::string_view type) { return type == "group" ? "chat_id" : "channel_id"; }
std::string_view id_prefix(std::string_view type) { return type == "group" ? "grp_" : "chn_"; }
std::string_view members_key(std::string_view type) {
  return type == "group" ? "member_user_ids" : "publisher_user_ids";
}
std::string_view manager_role(std::string_view type) { return type == "group" ? "admin" : "owner"; }
std::string_view joined_role(std::string_view type) { return type == "group" ? "member" : "subscriber"; }

}  // namespace

// ---------------------------------------------------------------- records

MessengerState::Impl::Conversation* MessengerState::Impl::conversation(const std::string& id) {
  auto found = conversations.find(id);
  // A removed conversation is treated as absent here, so every caller that goes through this
  // lookup answers it as not found.
  if (found == conversations.end() || found->second.lifecycle == "removed") return nullptr;
  return &found->second;
}

std::int64_t MessengerState::Impl::unread(const Conversation& conversation, const std::string& viewer) const {
  const auto* member = conversation.member(viewer);
  const std::int64_t read = member ? member->read : 0;
  std::int64_t count = 0;
  // The member's read sequence is used as the index of the first unread message, with a negative
  // value counted from 0; reading 3 of 5 messages checks messages[3] and messages[4], skipping the
  // viewer's own and deleted ones.
  for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(read, 0)); i < conversation.messages.size(); ++i) {
    const auto& message = conversation.messages[i];
    if (message.sender != viewer && !message.deleted) ++count;
  }
  return count;
}

json::Json MessengerState::Impl::conversation_record(const Conversation& c, const std::string& viewer) const {
  // A viewer who is not a member gets read_sequence 0, unread_count 0 and participation "none",
  // while still seeing the membership list.
  const auto* member = c.member(viewer);
  json::Json memberships = json::Json::array();
  for (const auto& [user_id, entry] : c.members) memberships.push_back({{"user_id", user_id}, {"role", entry.role}});
  json::Json record = {{"chat_id", c.id},
                       {"type", c.type},
                       {"description", c.description},
                       {"lifecycle_state", c.lifecycle},
                       {"created_at", timestamp(c.created)},
                       {"updated_at", timestamp(c.updated)},
                       {"latest_sequence", c.latest()},
                       {"read_sequence", member ? member->read : 0},
                       {"unread_count", member ? unread(c, viewer) : 0},
                       {"member_count", c.members.size()},
                       {"participation", member ? member->role : "none"},
                       {"memberships", std::move(memberships)}};
  // Name, owner, participants and avatar are written only when set, so a direct chat carries
  // participants and no name, and a group carries a name and owner.
  if (!c.name.empty()) record["name"] = c.name;
  if (!c.owner.empty()) record["owner_user_id"] = c.owner;
  if (!c.participant_a.empty()) {
    record["participant_a_user_id"] = c.participant_a;
    record["participant_b_user_id"] = c.participant_b;
  }
  if (!c.avatar_asset_id.empty()) record["avatar_asset_id"] = c.avatar_asset_id;
  return record;
}

MessengerState::Impl::Conversation* MessengerState::Impl::member_conversation(const std::string& account,
                                                                              const std::string& id,
                                                                              MessengerAnswer& refusal) {
  auto* found = conversation(id);
  // The refusal is written only when nothing is returned: 404 for a missing or removed
  // conversation, 403 for a caller who is not a member.
  if (!found) {
    refusal = not_found();
    return nullptr;
  }
  if (!found->is_member(account)) {
    refusal = MessengerAnswer::error(403, "membership_required");
    return nullptr;
  }
  return found;
}

MessengerState::Impl::Conversation* MessengerState::Impl::managed(const std::string& account, const std::string& id,
                                                                  std::string_view type, MessengerAnswer& refusal) {
  auto* found = member_conversation(account, id, refusal);
  // A conversation of the other type answers 404 rather than 403, so a group id used on a channel
  // route looks missing.
  if (found && found->type != type) {
    refusal = not_found();
    return nullptr;
  }
  // A group needs the caller to be "admin"; a channel accepts "owner" or "admin". Other roles get
  // 403.
  if (found && found->member(account)->role != manager_role(type) && found->member(account)->role != "admin") {
    refusal = MessengerAnswer::error(403, "forbidden");
    return nullptr;
  }
  return found;
}

// ---------------------------------------------------------------- lists

MessengerAnswer MessengerState::conversations_list(const std::string& account, const Query& query) {
  return impl_->run([&] {
    // Any query key outside these three makes the request invalid.
    if (!query_keys(query, {"limit", "before_created_at", "before_conversation_id"})) return invalid();
    auto limit = limit_of(query, default_page, max_page);
    if (!limit) return invalid();
    auto at = query.find("before_created_at");
    auto id = query.find("before_conversation_id");
    // The two cursor parts must come together; one without the other is invalid.
    if ((at == query.end()) != (id == query.end())) return invalid();
    std::optional<Millis> before;
    if (at != query.end()) {
      before = parse_timestamp(at->second);
      if (!before || !is_identifier(id->second)) return invalid();
    }
    std::vector<const Conversation*> listed;
    for (const auto& [key, c] : impl_->conversations) {
      const auto* member = c.member(account);
      // Conversations the caller hid, and removed ones, are left out of the list.
      if (member && !member->hidden && c.lifecycle != "removed") listed.push_back(&c);
    }
    std::sort(listed.begin(), listed.end(), list_order);
    json::Json page = json::Json::array();
    const Conversation* last = nullptr;
    bool more = false;
    for (const auto* c : listed) {
      // The cursor is exclusive: the page starts after (before, id) in list order.
      if (before && (c->created > *before || (c->created == *before && c->id <= id->second))) continue;
      // One conversation past the page is looked at only to learn that more exist; it is not
      // added.
      if (page.size() == *limit) {
        more = true;
        break;
      }
      page.push_back(impl_->conversation_record(*c, account));
      last = c;
    }
    json::Json answer = {{"conversations", std::move(page)}};
    if (more) {
      // The next cursor is the last conversation on the page; with limit 2 and three listed, the
      // page holds the first two and the cursor names the second.
      answer["next_before_created_at"] = timestamp(last->created);
      answer["next_before_conversation_id"] = last->id;
    }
    return MessengerAnswer::ok(std::move(answer));
  });
}

MessengerAnswer MessengerState::conversations_search(const std::string& account, const Query& query) {
  return impl_->run([&] {
    if (!query_keys(query, {"q", "type", "limit"})) return invalid();
    auto limit = limit_of(query, default_search, max_search);
    auto q = query.find("q");
    auto type = query.find("type");
    if (!limit || q == query.end()) return invalid();
    if (type != query.end() && type->second != "group" && type->second != "channel") return invalid();
    const auto text = trim(q->second);
    // The text is trimmed, then checked for emptiness, for length against max_query and for
    // control characters before any matching.
    if (text.empty() || utf8_length(text) > max_query || has_control(text)) return invalid();
    const auto folded = fold(text);
    std::vector<const Conversation*> found;
    for (const auto& [key, c] : impl_->conversations) {
      // Only active groups and channels can be found; closed or removed ones, direct chats and
      // secret chats never appear.
      if (c.lifecycle != "active" || (c.type != "group" && c.type != "channel")) continue;
      if (type != query.end() && c.type != type->second) continue;
      // A match is the folded text inside the folded name or description; results use list order
      // and the limit, with no cursor.
      if (fold(c.name).find(folded) != std::string::npos || fold(c.description).find(folded) != std::string::npos)
        found.push_back(&c);
    }
    std::sort(found.begin(), found.end(), list_order);
    json::Json results = json::Json::array();
    for (std::size_t i = 0; i < found.size() && i < *limit; ++i)
      results.push_back(impl_->conversation_record(*found[i], account));
    return MessengerAnswer::ok({{"results", std::move(results)}});
  });
}

// ---------------------------------------------------------------- direct chats

MessengerAnswer MessengerState::direct_open(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    // The body must be an object with exactly one member, the text peer_user_id.
    if (!body.is_object() || body.size() != 1 || !body.contains("peer_user_id") || !body["peer_user_id"].is_string())
      return invalid();
    const auto peer = body["peer_user_id"].get<std::string>();
    if (!is_identifier(peer)) return invalid();
    // Opening a chat with oneself is refused with 422 before the peer is looked up, so that case
    // never reaches the 404 check.
    if (peer == account) return MessengerAnswer::error(422, "invalid_peer");
    if (!impl_->person(peer)) return MessengerAnswer::error(404, "user_not_found");
    impl_->people[account].seed.user_id = account;
    // The pair is put in order so that (a, b) and (b, a) find the same chat in `directs`.
    const auto key = std::minmax(account, peer);
    if (auto found = impl_->directs.find({key.first, key.second}); found != impl_->directs.end()) {
      auto& c = impl_->conversations.at(found->second);
      // Opening an existing chat again unhides it for the caller only and answers 200 instead of
      // 201.
      c.members[account].hidden = false;
      return MessengerAnswer::ok(impl_->conversation_record(c, account));
    }
    Conversation c;
    c.id = impl_->next_id("dch_");
    c.type = "direct";
    c.participant_a = account;
    c.participant_b = peer;
    c.created = c.updated = impl_->now();
    c.members[account].role = "member";
    c.members[peer].role = "member";
    // Recording the pair in `directs` is what makes a second open return this chat rather than
    // create another.
    impl_->directs[{key.first, key.second}] = c.id;
    auto& stored = impl_->conversations[c.id] = std::move(c);
    return MessengerAnswer::ok(impl_->conversation_record(stored, account), 201);
  });
}

MessengerAnswer MessengerState::direct_hide(const std::string& account, const std::string& chat_id) {
  return impl_->run([&] {
    auto* c = impl_->conversation(chat_id);
    if (!c || c->type != "direct" || !c->is_member(account)) return not_found();
    // Hiding keeps the membership; only the caller's list drops the chat, and only the caller is
    // told it was removed.
    c->members[account].hidden = true;
    impl_->announce_to(account, {{"type", "conversation.removed"}, {"chat_id", chat_id}});
    return MessengerAnswer::ok({{"chat_id", chat_id}, {"hidden", true}});
  });
}

std::string MessengerState::open_secret_chat(const std::string& a, const std::string& b) {
  std::string id;
  // The secret chat is made without any checks and is not entered in `directs`, so direct_open
  // never returns it; the id leaves the step through the captured `id`.
  impl_->run([&] {
    Conversation c;
    c.id = id = impl_->next_id("sch_");
    c.type = "secret";
    c.participant_a = a;
    c.participant_b = b;
    c.created = c.updated = impl_->now();
    c.members[a].role = "member";
    c.members[b].role = "member";
    impl_->conversations[c.id] = std::move(c);
    return MessengerAnswer::ok(nullptr);
  });
  return id;
}

// ---------------------------------------------------------------- groups and channels

MessengerAnswer MessengerState::Impl::create_conversation(const std::string& account, const json::Json& body,
                                                          std::string_view type) {
  // `key` is "chat_id" or "channel_id" and `list` is "member_user_ids" or "publisher_user_ids",
  // following the type.
  const auto key = std::string(id_key(type)), list = std::string(members_key(type));
  if (!body.is_object()) return invalid();
  for (const auto& item : body.items()) {
    const auto& k = item.key();
    if (k != key && k != "name" && k != "description" && k != "avatar_asset_id" && k != list) return invalid();
    // Every member other than the initial list must be a string, and any unknown member makes the
    // body invalid.
    if (k != list && !item.value().is_string()) return invalid();
  }
  const auto id = body.value(key, std::string());
  // The client picks the id, which must carry the type's prefix, "grp_" or "chn_".
  if (!is_identifier(id) || !id.starts_with(id_prefix(type))) return invalid();
  auto name = name_of(body.value("name", std::string()));
  auto description = description_of(body.value("description", std::string()));
  const auto avatar = body.value("avatar_asset_id", std::string());
  // A missing name gives "", which name_of refuses, while a missing description passes as empty.
  if (!name || !description) return invalid();
  if (!avatar.empty() && !own_asset(account, avatar, "photo")) return MessengerAnswer::error(422, "invalid_avatar");
  std::set<std::string> chosen;
  if (body.contains(list)) {
    const auto& ids = body[list];
    // The list may hold at most max_initial_members entries; the set drops duplicates and the
    // creator, and the first bad entry ends the checks.
    if (!ids.is_array() || ids.size() > max_initial_members) return invalid();
    for (const auto& user : ids) {
      if (!user.is_string() || !is_identifier(user.get<std::string>())) return invalid();
      if (!person(user.get<std::string>())) return MessengerAnswer::error(404, "user_not_found");
      if (user.get<std::string>() != account) chosen.insert(user.get<std::string>());
    }
  }
  // The key joins account and type, as in "alice/group"; a repeat from the same creator and type
  // gets the stored conversation with 200 even when the rest of the body differs.
  const std::string request = account + "/" + std::string(type);
  if (auto found = conversations.find(id); found != conversations.end()) {
    // A creation repeated by its creator (an answer that got lost) gets the
    // same conversation; anyone else finds the id taken.
    if (found->second.creator_request == request && found->second.lifecycle != "removed")
      return MessengerAnswer::ok(conversation_record(found->second, account));
    // An id taken by another creator, or whose conversation was removed, answers 409.
    return MessengerAnswer::error(409, "conversation_exists");
  }
  people[account].seed.user_id = account;
  Conversation c;
  c.id = id;
  c.type = std::string(type);
  c.name = *name;
  c.description = *description;
  c.owner = account;
  c.avatar_asset_id = avatar;
  c.creator_request = request;
  c.created = c.updated = now();
  c.members[account].role = std::string(manager_role(type));
  // The creator takes the type's manager role, "admin" or "owner"; the chosen users join as group
  // members or channel publishers.
  for (const auto& user : chosen) c.members[user].role = type == "group" ? "member" : "publisher";
  auto& stored = conversations[id] = std::move(c);
  return MessengerAnswer::ok(conversation_record(stored, account), 201);
}

MessengerAnswer MessengerState::Impl::join(const std::string& account, const std::string& id, std::string_view type) {
  auto* c = conversation(id);
  if (!c || c->type != type) return not_found();
  // A caller who already belongs gets the record, even when the conversation is closed, since
  // membership is checked before the lifecycle.
  if (c->is_member(account)) return MessengerAnswer::ok(conversation_record(*c, account));
  if (c->lifecycle != "active") return MessengerAnswer::error(409, "conversation_closed");
  people[account].seed.user_id = account;
  // A newcomer starts with the history read.
  c->members[account] = Member{std::string(joined_role(type)), c->latest(), c->latest(), false};
  return MessengerAnswer::ok(conversation_record(*c, account));
}

MessengerAnswer MessengerState::Impl::update_conversation(const std::string& account, const std::string& id,
                                                          std::string_view type, const json::Json& body) {
  MessengerAnswer refusal;
  auto* c = managed(account, id, type, refusal);
  if (!c) return refusal;
  if (!body.is_object()) return invalid();
  for (const auto& item : body.items()) {
    const auto& k = item.key();
    // Only name, description and avatar_asset_id may appear, each as a string; an empty object
    // passes and only moves `updated`.
    if ((k != "name" && k != "description" && k != "avatar_asset_id") || !item.value().is_string()) return invalid();
  }
  std::optional<std::string> name, description;
  if (body.contains("name") && !(name = name_of(body["name"].get<std::string>()))) return invalid();
  if (body.contains("description") && !(description = description_of(body["description"].get<std::string>())))
    return invalid();
  // An absent avatar keeps the current one; an empty string clears it without the ownership check.
  const auto avatar = body.value("avatar_asset_id", c->avatar_asset_id);
  if (avatar != c->avatar_asset_id && !avatar.empty() && !own_asset(account, avatar, "photo"))
    return MessengerAnswer::error(422, "invalid_avatar");
  // Nothing is written until every check has passed, so a refused update leaves the conversation
  // as it was.
  if (name) c->name = *name;
  if (description) c->description = *description;
  c->avatar_asset_id = avatar;
  c->updated = now();
  return MessengerAnswer::ok(conversation_record(*c, account));
}

MessengerAnswer MessengerState::Impl::set_lifecycle(const std::string& account, const std::string& id,
                                                    std::string_view type, std::string_view state) {
  MessengerAnswer refusal;
  auto* c = managed(account, id, type, refusal);
  if (!c) return refusal;
  // Removal is announced to the members; afterwards lookups treat the conversation as absent, so a
  // second removal answers 404.
  if (state == "removed") {
    c->lifecycle = "removed";
    c->updated = now();
    announce(*c, {{"type", "conversation.removed"}, {"chat_id", id}});
    return MessengerAnswer::ok({{"chat_id", id}, {"lifecycle_state", "removed"}});
  }
  // Closing an already closed conversation changes nothing and announces nothing, but still
  // answers the record.
  if (c->lifecycle != "closed") {
    c->lifecycle = "closed";
    c->updated = now();
    announce(*c, {{"type", "conversation.closed"}, {"chat_id", id}, {"lifecycle_state", "closed"}});
  }
  return MessengerAnswer::ok(conversation_record(*c, account));
}

MessengerAnswer MessengerState::group_create(const std::string& account, const json::Json& body) {
  return impl_->run([&] { return impl_->create_conversation(account, body, "group"); });
}

MessengerAnswer MessengerState::channel_create(const std::string& account, const json::Json& body) {
  return impl_->run([&] { return impl_->create_conversation(account, body, "channel"); });
}

MessengerAnswer MessengerState::group_join(const std::string& account, const std::string& group_id) {
  return impl_->run([&] { return impl_->join(account, group_id, "group"); });
}

MessengerAnswer MessengerState::channel_subscribe(const std::string& account, const std::string& channel_id) {
  return impl_->run([&] { return impl_->join(account, channel_id, "channel"); });
}

MessengerAnswer MessengerState::group_member_add(const std::string& account, const std::string& group_id,
                                                 const json::Json& body) {
  return impl_->run([&] {
    MessengerAnswer refusal;
    auto* c = impl_->managed(account, group_id, "group", refusal);
    if (!c) return refusal;
    // The management check runs before the body is looked at, so a caller without the right role
    // gets 403 even for a malformed body.
    if (!body.is_object() || body.size() != 1 || !body.contains("user_id") || !body["user_id"].is_string() ||
        !is_identifier(body["user_id"].get<std::string>()))
      return invalid();
    const auto user = body["user_id"].get<std::string>();
    // A closed group refuses new members with 409; the user must exist and not belong yet.
    if (c->lifecycle != "active") return MessengerAnswer::error(409, "conversation_closed");
    if (!impl_->person(user)) return MessengerAnswer::error(404, "user_not_found");
    if (c->is_member(user)) return MessengerAnswer::error(409, "already_member");
    // An added member starts with the history read, like a member who joins.
    c->members[user] = Member{"member", c->latest(), c->latest(), false};
    return MessengerAnswer::ok(impl_->conversation_record(*c, account));
  });
}

MessengerAnswer MessengerState::group_update(const std::string& account, const std::string& group_id,
                                             const json::Json& body) {
  return impl_->run([&] { return impl_->update_conversation(account, group_id, "group", body); });
}

MessengerAnswer MessengerState::channel_update(const std::string& account, const std::string& channel_id,
                                               const json::Json& body) {
  return impl_->run([&] { return impl_->update_conversation(account, channel_id, "channel", body); });
}

MessengerAnswer MessengerState::group_close(const std::string& account, const std::string& group_id) {
  return impl_->run([&] { return impl_->set_lifecycle(account, group_id, "group", "closed"); });
}

MessengerAnswer MessengerState::channel_close(const std::string& account, const std::string& channel_id) {
  return impl_->run([&] { return impl_->set_lifecycle(account, channel_id, "channel", "closed"); });
}

MessengerAnswer MessengerState::group_remove(const std::string& account, const std::string& group_id) {
  return impl_->run([&] { return impl_->set_lifecycle(account, group_id, "group", "removed"); });
}

MessengerAnswer MessengerState::channel_remove(const std::string& account, const std::string& channel_id) {
  return impl_->run([&] { return impl_->set_lifecycle(account, channel_id, "channel", "removed"); });
}

}  // namespace tamzo::testing
