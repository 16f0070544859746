#pragma once

// The messenger's records and the helpers its parts share. Private to
// messenger_*.cpp.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "messenger_state.hpp"

namespace tamzo::testing::messenger {

// Limits of the gateway's records, in Unicode characters unless named bytes.
inline constexpr std::size_t max_name = 64;
inline constexpr std::size_t max_status = 140;
inline constexpr std::size_t max_description = 250;
inline constexpr std::size_t max_body = 12'000;
inline constexpr std::size_t max_query = 254;
inline constexpr std::size_t max_filename_bytes = 255;
inline constexpr std::size_t max_metadata_bytes = 4'096;
inline constexpr std::size_t max_attachments = 8;
inline constexpr std::size_t preview_length = 160;
inline constexpr std::size_t snippet_length = 160;
inline constexpr std::size_t max_initial_members = 200;

// Milliseconds since the Unix epoch.
using Millis = std::int64_t;

// "2026-05-04T10:00:00.123Z": millisecond precision, so that text order is
// time order and the page's date parser reads every value.
std::string timestamp(Millis at);
// RFC 3339 with "Z" or a numeric offset and an optional fraction (cut to
// milliseconds); nothing for anything else.
std::optional<Millis> parse_timestamp(std::string_view text);
// What the gateway writes as "deleted_at" of a message that was never deleted.
inline constexpr std::string_view zero_time = "0001-01-01T00:00:00Z";

// 1 to 128 ASCII letters, digits, "_" or "-".
bool is_identifier(std::string_view text);
bool valid_utf8(std::string_view text);
std::size_t utf8_length(std::string_view text);
// The first `limit` characters.
std::string utf8_cut(std::string_view text, std::size_t limit);
// Unicode white space of the Latin-1 range at both ends removed.
std::string trim(std::string_view text);
bool is_blank(std::string_view text);
bool has_control(std::string_view text);
// Lower case for ASCII and Cyrillic letters, for case-insensitive matching.
std::string fold(std::string_view text);
// A strict decimal integer.
std::optional<std::int64_t> parse_integer(std::string_view text);
// A JSON integer number (no fraction, no exponent form kept as a float).
std::optional<std::int64_t> integer_of(const json::Json& value);

// Accepted media types, in their canonical spelling; nothing otherwise. The
// text is cut at ";" and trimmed first.
std::optional<std::string> media_type(std::string_view content_type);
// Whether a media type suits an upload kind ("file" takes every type).
bool type_fits_kind(std::string_view media_type, std::string_view kind);

struct Person {
  PersonSeed seed;
  std::string avatar_type;  // empty: no avatar
  std::string avatar_bytes;
  std::set<std::string> contacts;
};

struct Attachment {
  std::string media_id;
  std::string kind;
};

struct Message {
  std::string id;
  std::string chat_id;
  std::string sender;
  std::int64_t sequence = 0;
  std::string body;
  std::string root_post_id;  // the channel post a comment belongs to
  std::vector<Attachment> attachments;
  std::string reply_to;  // a message of the same conversation
  std::string forward_chat;
  std::string forward_message;
  Millis created = 0;
  Millis updated = 0;
  std::int64_t edit_version = 0;
  bool deleted = false;
  Millis deleted_at = 0;
  std::optional<std::string> ciphertext;  // secret chats
  std::string idempotency_key;
};

struct Member {
  std::string role;
  std::int64_t read = 0;
  std::int64_t delivered = 0;
  bool hidden = false;  // a direct chat the member hid
};

struct Conversation {
  std::string id;
  std::string type;  // "direct", "secret", "group", "channel"
  std::string name;
  std::string description;
  std::string owner;
  std::string participant_a;
  std::string participant_b;
  std::string avatar_asset_id;
  std::string creator_request;  // a creation repeated by its creator is answered again
  Millis created = 0;
  Millis updated = 0;
  std::string lifecycle = "active";  // "active", "closed", "removed"
  std::map<std::string, Member> members;
  std::vector<Message> messages;  // messages[i].sequence == i + 1
  std::map<std::string, std::size_t> by_id;

  bool is_member(const std::string& account) const { return members.count(account) > 0; }
  const Member* member(const std::string& account) const;
  std::int64_t latest() const { return static_cast<std::int64_t>(messages.size()); }
  Message* message(const std::string& id);
};

struct Upload {
  std::string id;
  std::string owner;
  std::string kind;
  std::string filename;
  std::int64_t declared = 0;
  std::string content_type;  // of the uploaded bytes
  std::string bytes;
  bool uploaded = false;
  std::string asset_id;  // once finalised
};

struct Asset {
  std::string id;
  std::string owner;
  std::string kind;
  std::string mime_type;
  std::string filename;
  std::string bytes;
  json::Json metadata = json::Json::object();
  Millis created = 0;
  // Conversation id -> messages that carry it (deleted messages leave).
  std::map<std::string, std::set<std::string>> attached;
};

}  // namespace tamzo::testing::messenger

namespace tamzo::testing {

// The answer to a request whose query or body is not what the route takes.
inline MessengerAnswer invalid() { return MessengerAnswer::error(400, "invalid_request"); }

// Whether `query` names no key outside `keys`.
inline bool query_keys(const Query& query, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : query)
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  return true;
}

struct MessengerState::Impl {
  using Person = messenger::Person;
  using Conversation = messenger::Conversation;
  using Message = messenger::Message;
  using Millis = messenger::Millis;

  std::mutex mutex;
  Clock clock;
  // Events of the change in progress: (account, text), in order.
  std::vector<std::pair<std::string, std::string>> pending;

  std::mutex delivery;  // taken before the state's lock is let go: events keep their order
  std::vector<EventSink> sinks;

  std::map<std::string, Person> people;
  std::map<std::string, Conversation> conversations;
  std::map<std::pair<std::string, std::string>, std::string> directs;  // sorted pair -> chat id
  std::map<std::string, messenger::Upload> uploads;
  std::map<std::string, messenger::Asset> assets;
  // (sender, conversation, idempotency key) -> the message it made.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> sent;
  std::uint64_t counter = 0;  // ids made here
  Millis last_time = 0;

  // Runs one call under the lock and hands its events to the sinks after.
  template <class F>
  MessengerAnswer run(F&& call);

  Millis now();
  std::string next_id(std::string_view prefix);

  Person* person(const std::string& id);
  json::Json person_record(const Person& person) const;

  // A conversation that was not removed.
  Conversation* conversation(const std::string& id);
  json::Json conversation_record(const Conversation& conversation, const std::string& viewer) const;
  std::int64_t unread(const Conversation& conversation, const std::string& viewer) const;
  json::Json message_record(const Conversation& conversation, const Message& message) const;
  json::Json reference(const std::string& chat_id, const std::string& message_id) const;

  // The conversation `id` for a member; the refusal otherwise.
  Conversation* member_conversation(const std::string& account, const std::string& id, MessengerAnswer& refusal);
  // A group or channel and the caller's right to manage it.
  Conversation* managed(const std::string& account, const std::string& id, std::string_view type,
                        MessengerAnswer& refusal);

  void announce(const Conversation& conversation, const json::Json& event);
  void announce_to(const std::string& account, const json::Json& event);

  // Parts of calls shared between files.
  MessengerAnswer create_conversation(const std::string& account, const json::Json& body, std::string_view type);
  MessengerAnswer join(const std::string& account, const std::string& id, std::string_view type);
  MessengerAnswer update_conversation(const std::string& account, const std::string& id, std::string_view type,
                                      const json::Json& body);
  MessengerAnswer set_lifecycle(const std::string& account, const std::string& id, std::string_view type,
                                std::string_view state);
  MessengerAnswer post(const std::string& account, Conversation& conversation, const json::Json& body,
                       const std::string& root_post_id);
  MessengerAnswer receipt(const std::string& account, const std::string& chat_id, const json::Json& body, bool read);
  // An asset the caller may read through `query`; the refusal otherwise.
  const messenger::Asset* readable_asset(const std::string& account, const std::string& asset_id, const Query& query,
                                         MessengerAnswer& refusal);
  // Whether `account` may attach the asset (its own, ready).
  bool own_asset(const std::string& account, const std::string& asset_id, std::string_view kind) const;
  void attach(const Message& message);
  void detach(const Message& message);
};

template <class F>
MessengerAnswer MessengerState::Impl::run(F&& call) {
  std::unique_lock lock(mutex);
  MessengerAnswer answer;
  try {
    answer = call();
  } catch (...) {
    pending.clear();  // a change that failed half-way announces nothing
    throw;
  }
  auto events = std::move(pending);
  pending.clear();
  std::unique_lock deliver(delivery);
  lock.unlock();
  for (const auto& [account, text] : events)
    for (const auto& sink : sinks) sink(account, text);
  return answer;
}

}  // namespace tamzo::testing
