/*
 * Keeps chat messages as JSON objects sorted by sequence within each chat and serves a window of
 * them on each chat's context route. add checks the required members, inserts the message in
 * sequence order under the State's mutex and registers the bearer route the first time a chat gets
 * a message. The route's handler holds the State by shared pointer and calls context on every
 * request, reading the current list, so messages added or changed with update after registration
 * appear in later answers.
 */
#include "message_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace tamzo::testing {
namespace {

// The value of `key` in a query string of plain "key=value" pairs.
std::optional<std::int64_t> query_number(const std::optional<std::string>& query, std::string_view key) {
  // Only the first pair named `key` is considered; its whole value must parse, so "5x" or an empty
  // value give nothing, as does a value stoll rejects or whose size exceeds what it can hold.
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    auto end = rest.find('&');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto equals = pair.find('=');
    if (equals == std::string_view::npos || pair.substr(0, equals) != key) continue;
    try {
      std::size_t used = 0;
      std::string value(pair.substr(equals + 1));
      std::int64_t number = std::stoll(value, &used);
      if (used != value.size()) return std::nullopt;
      return number;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Reply invalid_query() { return Reply::json(400, R"({"error":"invalid_request"})"); }

}  // namespace

struct MessageRoutes::State {
  std::mutex mutex;
  // Messages by chat, in sequence order.
  std::map<std::string, std::vector<json::Json>, std::less<>> chats;

  Reply context(const std::string& chat_id, const RecordedRequest& request) {
    auto around = query_number(request.query, "around_sequence");
    auto before = query_number(request.query, "before");
    auto after = query_number(request.query, "after");
    // All three numbers are required; around_sequence must be at least 1 and the counts must not
    // be negative, otherwise the answer is 400.
    if (!around || !before || !after || *around < 1 || *before < 0 || *after < 0) return invalid_query();
    json::Json listed = json::Json::array();
    {
      std::lock_guard lock(mutex);
      const auto& messages = chats[chat_id];
      auto at = std::lower_bound(messages.begin(), messages.end(), *around, [](const json::Json& m, std::int64_t s) {
        return m.at("sequence").get<std::int64_t>() < s;
      });
      // Example with sequences 1 to 10, around 5, before 2, after 3: `at` is the message 5,
      // `first` steps back to 3, `past` moves past 5 and then three more, so 3 to 8 are listed.
      // When no message has the around sequence, `before` counts messages below it and `after`
      // counts from the first one above.
      auto first = at - std::min<std::ptrdiff_t>(*before, at - messages.begin());
      auto past = at;
      if (past != messages.end() && past->at("sequence").get<std::int64_t>() == *around) ++past;
      past += std::min<std::ptrdiff_t>(*after, messages.end() - past);
      for (auto it = first; it != past; ++it) listed.push_back(*it);
    }
    return Reply::json(200, json::write(json::Json{{"messages", std::move(listed)}}));
  }
};

MessageRoutes::MessageRoutes(AuthRoutes& auth) : auth_(auth), state_(std::make_shared<State>()) {}

MessageRoutes::~MessageRoutes() = default;

std::string MessageRoutes::context_path(std::string_view chat_id) {
  return "/v1/chats/" + std::string(chat_id) + "/messages/context";
}

void MessageRoutes::add(json::Json message) {
  if (!message.is_object() || !message.value("chat_id", json::Json()).is_string() ||
      !message.value("message_id", json::Json()).is_string() ||
      !message.value("sequence", json::Json()).is_number_integer()) {
    throw std::invalid_argument("MessageRoutes::add: a message needs chat_id, message_id and sequence");
  }
  std::string chat_id = message["chat_id"].get<std::string>();
  bool first_of_chat = false;
  {
    std::lock_guard lock(state_->mutex);
    auto& messages = state_->chats[chat_id];
    first_of_chat = messages.empty();
    auto sequence = message["sequence"].get<std::int64_t>();
    auto at = std::lower_bound(messages.begin(), messages.end(), sequence, [](const json::Json& m, std::int64_t s) {
      return m.at("sequence").get<std::int64_t>() < s;
    });
    // lower_bound puts a new message in front of any stored ones with the same sequence, so
    // duplicates are kept, the latest added first.
    messages.insert(at, std::move(message));
  }
  // The route is registered outside the lock, and only for the chat's first message so each chat's
  // route is added once.
  if (first_of_chat) {
    auth_.bearer_route("GET", context_path(chat_id), [state = state_, chat_id](const RecordedRequest& request) {
      return state->context(chat_id, request);
    });
  }
}

void MessageRoutes::update(std::string_view chat_id, std::string_view message_id, const json::Json& members) {
  std::lock_guard lock(state_->mutex);
  auto chat = state_->chats.find(chat_id);
  if (chat == state_->chats.end()) throw std::invalid_argument("MessageRoutes::update: no such chat");
  // Messages are searched one by one and the first with a matching message_id is changed; an
  // unknown chat or message throws instead of changing anything.
  for (auto& message : chat->second) {
    if (message["message_id"].get<std::string>() == message_id) {
      message.update(members);
      return;
    }
  }
  throw std::invalid_argument("MessageRoutes::update: no such message");
}

}  // namespace tamzo::testing
