#pragma once

// The message routes of the gateway double that a notification click needs:
// GET "/v1/chats/<chat_id>/messages/context", for a signed-in caller,
// answered from the messages a test stored, with the gateway's window around
// a sequence ("around_sequence", "before", "after").

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "auth_routes.hpp"
#include "json/bounded.hpp"

namespace tamzo::testing {

class MessageRoutes {
 public:
  explicit MessageRoutes(AuthRoutes& auth);
  ~MessageRoutes();
  MessageRoutes(const MessageRoutes&) = delete;
  MessageRoutes& operator=(const MessageRoutes&) = delete;

  // Stores a message, a JSON object with at least the text "chat_id", the
  // text "message_id" and the integer "sequence"; the chat's route appears
  // with its first message.
  void add(json::Json message);
  // Sets members of a stored message (say {"deleted": true}).
  void update(std::string_view chat_id, std::string_view message_id, const json::Json& members);

  // The context route's path for a chat.
  static std::string context_path(std::string_view chat_id);

  struct State;

 private:
  AuthRoutes& auth_;
  std::shared_ptr<State> state_;
};

}  // namespace tamzo::testing
