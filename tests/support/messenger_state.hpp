#pragma once

// The messenger behind the gateway double: accounts and their profiles,
// contacts, conversations (direct, secret, groups, channels) with their
// members and roles, messages, receipts and the media store. Every call names
// the calling account and answers the way the gateway would: a status and a
// JSON body ({"error": code} on a refusal), or bytes with their media type.
//
// Every change the gateway announces on its WebSocket becomes a realtime event
// (the JSON text of one text frame) handed to the event sinks once per member
// account concerned, the acting account included. Events reach the sinks in
// the order of the changes, after the state's lock is released; a sink must
// not call back into the state on its own thread (post the work elsewhere).
//
// Thread-safe: the double serves requests on several threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/bounded.hpp"

namespace tamzo::testing {

struct MessengerAnswer {
  unsigned status = 200;
  json::Json body;
  // A binary answer: its bytes and media type (the JSON body is unused).
  std::optional<std::string> bytes;
  std::string content_type;

  static MessengerAnswer ok(json::Json body, unsigned status = 200);
  static MessengerAnswer error(unsigned status, std::string_view code);
  static MessengerAnswer binary(std::string bytes, std::string content_type);
  bool success() const { return status >= 200 && status <= 299; }
  // The "error" member of a refusal, or "" for a success.
  std::string code() const;
};

using EventSink = std::function<void(std::string_view account_id, std::string text)>;

// Query parameters, already decoded.
using Query = std::map<std::string, std::string>;

struct PersonSeed {
  std::string user_id;
  std::string display_name;
  std::string nickname;
  std::string username;
  std::string status_text;
  std::string email;  // found by an exact people search when discoverable
  std::string phone;
  bool discover_email = false;
  bool discover_phone = false;
  std::string locale = "ru";
  std::string theme = "light";
};

class MessengerState {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Largest raw upload, and largest avatar image.
  static constexpr std::size_t max_upload_bytes = 26'214'400;
  static constexpr std::size_t max_avatar_bytes = 5'242'880;

  // `clock` gives the time of every change (the system clock when empty).
  explicit MessengerState(Clock clock = {});
  ~MessengerState();
  MessengerState(const MessengerState&) = delete;
  MessengerState& operator=(const MessengerState&) = delete;

  void set_clock(Clock clock);
  void add_event_sink(EventSink sink);

  // Adds an account (or replaces its profile). `user_id` must be an identifier.
  void add_account(PersonSeed person);
  bool has_account(std::string_view user_id) const;

  // Profiles.
  MessengerAnswer profile_get(const std::string& account);
  MessengerAnswer profile_update(const std::string& account, const json::Json& body);
  MessengerAnswer profile_public(const std::string& account, const std::string& user_id);
  MessengerAnswer discovery_consent_get(const std::string& account);
  MessengerAnswer discovery_consent_update(const std::string& account, const json::Json& body);
  MessengerAnswer profile_avatar(const std::string& account, const std::string& user_id);
  // The image of a form upload: its declared media type and bytes.
  MessengerAnswer profile_avatar_update(const std::string& account, const std::string& media_type,
                                        const std::string& bytes);

  // Contacts and people.
  MessengerAnswer contacts_list(const std::string& account);
  MessengerAnswer contact_add(const std::string& account, const json::Json& body);
  MessengerAnswer contact_remove(const std::string& account, const std::string& user_id);
  MessengerAnswer people_search(const std::string& account, const json::Json& body);

  // Conversations.
  MessengerAnswer conversations_search(const std::string& account, const Query& query);
  MessengerAnswer conversations_list(const std::string& account, const Query& query);
  MessengerAnswer direct_open(const std::string& account, const json::Json& body);
  MessengerAnswer direct_hide(const std::string& account, const std::string& chat_id);
  MessengerAnswer group_create(const std::string& account, const json::Json& body);
  MessengerAnswer group_join(const std::string& account, const std::string& group_id);
  MessengerAnswer group_member_add(const std::string& account, const std::string& group_id, const json::Json& body);
  MessengerAnswer group_update(const std::string& account, const std::string& group_id, const json::Json& body);
  MessengerAnswer group_close(const std::string& account, const std::string& group_id);
  MessengerAnswer group_remove(const std::string& account, const std::string& group_id);
  MessengerAnswer channel_create(const std::string& account, const json::Json& body);
  MessengerAnswer channel_subscribe(const std::string& account, const std::string& channel_id);
  MessengerAnswer channel_update(const std::string& account, const std::string& channel_id, const json::Json& body);
  MessengerAnswer channel_close(const std::string& account, const std::string& channel_id);
  MessengerAnswer channel_remove(const std::string& account, const std::string& channel_id);

  // Messages.
  MessengerAnswer channel_post(const std::string& account, const std::string& channel_id, const json::Json& body);
  MessengerAnswer channel_comment(const std::string& account, const std::string& channel_id, const std::string& post_id,
                                  const json::Json& body);
  MessengerAnswer message_list(const std::string& account, const std::string& chat_id, const Query& query);
  MessengerAnswer message_context(const std::string& account, const std::string& chat_id, const Query& query);
  MessengerAnswer message_search(const std::string& account, const Query& query);
  MessengerAnswer message_send(const std::string& account, const std::string& chat_id, const json::Json& body);
  MessengerAnswer message_edit(const std::string& account, const std::string& chat_id, const std::string& message_id,
                               const json::Json& body);
  MessengerAnswer message_delete(const std::string& account, const std::string& chat_id, const std::string& message_id);

  // Receipts.
  MessengerAnswer receipts_summary(const std::string& account, const std::string& chat_id);
  MessengerAnswer receipt_delivered(const std::string& account, const std::string& chat_id, const json::Json& body);
  MessengerAnswer receipt_read(const std::string& account, const std::string& chat_id, const json::Json& body);

  // Media.
  MessengerAnswer media_begin(const std::string& account, const json::Json& body);
  // `content_type` is the request's Content-Type header.
  MessengerAnswer media_upload(const std::string& account, const std::string& upload_id,
                               const std::string& content_type, std::string bytes);
  MessengerAnswer media_finalize(const std::string& account, const std::string& upload_id, const json::Json& body);
  MessengerAnswer media_metadata(const std::string& account, const std::string& asset_id, const Query& query);
  MessengerAnswer media_preview(const std::string& account, const std::string& asset_id, const Query& query);
  MessengerAnswer media_fetch(const std::string& account, const std::string& asset_id, const Query& query);

  // Secret chats are opened and written by other clients with their own
  // keys; the desktop only lists and reads them. These two stand in for
  // those clients: a secret chat between two accounts, and an encrypted
  // message in it.
  std::string open_secret_chat(const std::string& a, const std::string& b);
  MessengerAnswer post_secret_message(const std::string& sender, const std::string& chat_id,
                                      const std::string& ciphertext);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamzo::testing
