// Whether a chat may receive a voice message: it must be listed among the
// caller's conversations as an active direct chat, group or channel.

#include <string>
#include <utility>

#include "gateway/operation/catalogue.hpp"
#include "gateway/operation/request.hpp"
#include "gateway/response.hpp"
#include "integrations/voice_commands.hpp"
#include "json/members.hpp"
#include "session/session_service.hpp"

namespace tamzo::integrations {
namespace {

// Sent as "limit"; the listing is paged until the chat is found or the cursor ends.
constexpr int conversations_page_size = 100;

// For example a group with lifecycle_state "archived" gives false, and a channel with no
// lifecycle_state gives true.
bool accepts_voice(const json::Json& conversation) {
  const auto type = conversation.find("type");
  if (type == conversation.end() || !type->is_string()) return false;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind != "direct" && kind != "group" && kind != "channel") return false;
  // A missing or non-text state counts as active.
  const auto state = conversation.find("lifecycle_state");
  return state == conversation.end() || !state->is_string() || state->get_ref<const std::string&>() == "active";
}

}  // namespace

runtime::Task<Result<bool>> open_conversation_for_voice(std::shared_ptr<session::SessionService> session,
                                                        std::string chat_id) {
  json::Json query = {{"limit", conversations_page_size}};
  for (;;) {
    gateway::GatewayRequest request;
    request.operation = gateway::Operation::conversations_list;
    request.query = query;
    auto response = co_await session->request(std::move(request));
    // A failing request answers its own error; a non-2xx response answers false.
    if (!response) co_return response.error();
    if (!response->success()) co_return false;
    const json::Json& body = response->body;

    // A body that is not an object or has no conversations array counts as not found.
    const auto conversations = body.is_object() ? body.find("conversations") : body.end();
    if (conversations == body.end() || !conversations->is_array()) co_return false;
    for (const json::Json& conversation : *conversations) {
      const std::string* id = json::text_member(conversation, "chat_id");
      // The first matching chat_id decides; a match of another kind stops the paging with false.
      if (id && *id == chat_id) co_return accepts_voice(conversation);
    }

    // Not on this page: follow the cursor, as long as it moves.
    const std::string* next_created = json::text_member(body, "next_before_created_at");
    const std::string* next_id = json::text_member(body, "next_before_conversation_id");
    // Both cursor parts must be present and the id valid; otherwise the listing has ended.
    if (!next_created || next_created->empty() || !next_id || !gateway::operation::valid_identifier(*next_id)) {
      co_return false;
    }
    // A cursor equal to the one just sent would fetch the same page forever. On the first page the
    // query has no cursor, so value() yields empty text, which a non-empty next_created never
    // equals.
    if (query.value("before_created_at", "") == *next_created &&
        query.value("before_conversation_id", "") == *next_id) {
      co_return false;
    }
    query = {
        {"limit", conversations_page_size}, {"before_created_at", *next_created}, {"before_conversation_id", *next_id}};
  }
}

}  // namespace tamzo::integrations
