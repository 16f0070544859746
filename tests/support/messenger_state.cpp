// The messenger's core: answers, events, accounts, profiles, discovery
// consent, avatars, contacts and people search.

#include <algorithm>
#include <stdexcept>

#include "messenger_internal.hpp"

namespace tamzo::testing {

using namespace messenger;

// The status defaults to 200; the body is moved in, so the caller's JSON is left in a moved-from
// state.
MessengerAnswer MessengerAnswer::ok(json::Json body, unsigned status) {
  MessengerAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// A refusal is an ordinary answer whose body is the single-member object {"error": code}, sent
// with the given status.
MessengerAnswer MessengerAnswer::error(unsigned status, std::string_view code) {
  return ok(json::Json{{"error", std::string(code)}}, status);
}

// The status stays at its default of 200 and the JSON body is left unset, so callers tell a binary
// answer apart by `bytes` being present.
MessengerAnswer MessengerAnswer::binary(std::string bytes, std::string content_type) {
  MessengerAnswer answer;
  answer.bytes = std::move(bytes);
  answer.content_type = std::move(content_type);
  return answer;
}

// Gives "" for any 2xx status, a non-object body, or an "error" member that is missing or not a
// string, so a binary answer always yields "".
std::string MessengerAnswer::code() const {
  if (success() || !body.is_object()) return "";
  auto found = body.find("error");
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

namespace {

// Every lookup of an unknown account refuses with this same 404 code.
MessengerAnswer no_user() { return MessengerAnswer::error(404, "user_not_found"); }

// The string member `key`: absent gives nothing, another type sets `bad`.
std::optional<std::string> text_member(const json::Json& body, const char* key, bool& bad) {
  // `bad` is only ever set and never cleared, so a caller can read several members and check the
  // flag once afterwards.
  auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  if (!found->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return found->get<std::string>();
}

// A body that is not an object fails. An empty object passes, so "only" means no key outside
// `keys`, not that any key is required.
bool only_keys(const json::Json& body, std::initializer_list<std::string_view> keys) {
  if (!body.is_object()) return false;
  for (const auto& item : body.items())
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) return false;
  return true;
}

// A single-line text of at most `limit` characters after trimming.
std::optional<std::string> line(const std::string& text, std::size_t limit) {
  // The trimmed text is returned, so stored values lose their surrounding spaces. An empty result
  // is accepted here and left for callers to reject. The limit counts UTF-8 characters, not bytes.
  auto trimmed = trim(text);
  if (has_control(trimmed) || utf8_length(trimmed) > limit) return std::nullopt;
  return trimmed;
}

// Only these three media types can pass. For each type, the bytes must begin with that format's
// signature; WebP also needs at least 12 bytes so that both four-byte tags can be read.
bool image_signature(std::string_view type, std::string_view bytes) {
  if (type == "image/png") return bytes.starts_with("\x89PNG\r\n\x1a\n");
  if (type == "image/jpeg") return bytes.starts_with("\xff\xd8\xff");
  if (type == "image/webp") return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
  return false;
}

// Digits of a telephone number, with "+" kept in front.
std::string phone_digits(std::string_view text) {
  // A "+" is kept only when nothing has been kept yet. "+7 (912) 345-67" gives "+791234567", while
  // "8+912" gives "8912".
  std::string out;
  for (char c : text)
    if ((c >= '0' && c <= '9') || (c == '+' && out.empty())) out += c;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- core

const Member* Conversation::member(const std::string& account) const {
  // The pointer refers into `members` and is null when the account is not a member.
  auto found = members.find(account);
  return found == members.end() ? nullptr : &found->second;
}

Message* Conversation::message(const std::string& id) {
  // `by_id` holds each message's position in `messages`; an unknown id gives null.
  auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : &messages[found->second];
}

// The constructor goes through set_clock so that an empty clock is replaced by the same default
// used later.
MessengerState::MessengerState(Clock clock) : impl_(std::make_unique<Impl>()) { set_clock(std::move(clock)); }

MessengerState::~MessengerState() = default;

void MessengerState::set_clock(Clock clock) {
  std::lock_guard lock(impl_->mutex);
  // An empty clock falls back to the system clock, so `clock()` in now() always has a target.
  impl_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

void MessengerState::add_event_sink(EventSink sink) {
  // Sinks are guarded by the `delivery` lock, not the state mutex, so they can be added while a
  // change holds the state.
  std::lock_guard lock(impl_->delivery);
  impl_->sinks.push_back(std::move(sink));
}

void MessengerState::add_account(PersonSeed seed) {
  // The id is checked before locking; a bad id throws and leaves the state untouched.
  if (!is_identifier(seed.user_id)) throw std::invalid_argument("messenger: account id " + seed.user_id);
  std::lock_guard lock(impl_->mutex);
  // operator[] keeps an existing person, and only the seed is replaced. Avatar and contacts
  // survive re-adding an account.
  auto& person = impl_->people[seed.user_id];
  person.seed = std::move(seed);
}

bool MessengerState::has_account(std::string_view user_id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->people.count(std::string(user_id)) > 0;
}

MessengerState::Impl::Millis MessengerState::Impl::now() {
  // Milliseconds since the epoch, as read from whichever clock is currently set.
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
}

std::string MessengerState::Impl::next_id(std::string_view prefix) {
  // One counter serves every prefix, and it is incremented before use. next_id("m") then
  // next_id("c") gives "m1" then "c2", so ids never repeat across prefixes.
  return std::string(prefix) + std::to_string(++counter);
}

MessengerState::Impl::Person* MessengerState::Impl::person(const std::string& id) {
  // Unlike self(), a miss returns null and creates nothing.
  auto found = people.find(id);
  return found == people.end() ? nullptr : &found->second;
}

json::Json MessengerState::Impl::person_record(const Person& person) const {
  const auto& seed = person.seed;
  json::Json record = {{"user_id", seed.user_id},
                       {"display_name", seed.display_name},
                       {"nickname", seed.nickname},
                       {"username", seed.username},
                       {"status_text", seed.status_text}};
  // The avatar URL appears only once an avatar type has been stored for the person.
  if (!person.avatar_type.empty()) record["avatar_url"] = "/v1/profiles/" + seed.user_id + "/avatar";
  return record;
}

void MessengerState::Impl::announce_to(const std::string& account, const json::Json& event) {
  // The event is serialised now and queued in `pending` for this single account.
  pending.emplace_back(account, json::write(event));
}

void MessengerState::Impl::announce(const Conversation& conversation, const json::Json& event) {
  // The event is serialised once, then queued for each member in member-map order, the acting
  // account included.
  const auto text = json::write(event);
  for (const auto& [account, member] : conversation.members) pending.emplace_back(account, text);
}

// ---------------------------------------------------------------- profiles

namespace {

// The caller's own person: an account the token routes know but nobody
// seeded starts with an empty profile.
MessengerState::Impl::Person& self(MessengerState::Impl& impl, const std::string& account) {
  // operator[] creates a blank person for an unseeded account. Setting user_id every time keeps a
  // new entry's id filled in, and no identifier check is made here.
  auto& person = impl.people[account];
  person.seed.user_id = account;
  return person;
}

json::Json own_profile(const MessengerState::Impl& impl, const MessengerState::Impl::Person& person) {
  // The owner sees the public record plus account_id, locale and theme.
  auto record = impl.person_record(person);
  record["account_id"] = person.seed.user_id;
  record["locale"] = person.seed.locale;
  record["theme"] = person.seed.theme;
  return record;
}

json::Json consent_record(const PersonSeed& seed) {
  return {{"email", seed.discover_email}, {"phone", seed.discover_phone}};
}

}  // namespace

MessengerAnswer MessengerState::profile_get(const std::string& account) {
  // Reading one's own profile can create it through self().
  return impl_->run([&] { return MessengerAnswer::ok(own_profile(*impl_, self(*impl_, account))); });
}

MessengerAnswer MessengerState::profile_update(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    // Every member is read and validated before any field changes, so a refused update leaves the
    // profile unchanged.
    if (!only_keys(body, {"display_name", "nickname", "status_text", "locale", "theme"})) return invalid();
    bool bad = false;
    auto name = text_member(body, "display_name", bad);
    auto nickname = text_member(body, "nickname", bad);
    auto status = text_member(body, "status_text", bad);
    auto locale = text_member(body, "locale", bad);
    auto theme = text_member(body, "theme", bad);
    if (bad) return invalid();
    std::optional<std::string> clean_name, clean_nickname, clean_status;
    // The display name must be non-empty after trimming: "  Ann " is stored as "Ann", while "   "
    // is refused. Nickname and status may be blank.
    if (name && (!(clean_name = line(*name, max_name)) || clean_name->empty())) return invalid();
    if (nickname && !(clean_nickname = line(*nickname, max_name))) return invalid();
    if (status && !(clean_status = line(*status, max_status))) return invalid();
    // Locale and theme must match exactly and are stored untrimmed.
    if (locale && *locale != "ru" && *locale != "en") return invalid();
    if (theme && *theme != "light" && *theme != "dark") return invalid();
    auto& seed = self(*impl_, account).seed;
    if (clean_name) seed.display_name = *clean_name;
    if (clean_nickname) seed.nickname = *clean_nickname;
    if (clean_status) seed.status_text = *clean_status;
    if (locale) seed.locale = *locale;
    if (theme) seed.theme = *theme;
    return MessengerAnswer::ok(own_profile(*impl_, self(*impl_, account)));
  });
}

// The calling account is ignored, and an unknown id is refused rather than created.
MessengerAnswer MessengerState::profile_public(const std::string&, const std::string& user_id) {
  return impl_->run([&] {
    auto* person = impl_->person(user_id);
    return person ? MessengerAnswer::ok(impl_->person_record(*person)) : no_user();
  });
}

MessengerAnswer MessengerState::discovery_consent_get(const std::string& account) {
  return impl_->run([&] { return MessengerAnswer::ok(consent_record(self(*impl_, account).seed)); });
}

MessengerAnswer MessengerState::discovery_consent_update(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    if (!only_keys(body, {"email", "phone"})) return invalid();
    // Every present value must be a boolean. An empty object passes, changes nothing and returns
    // the current consent.
    for (const auto& item : body.items())
      if (!item.value().is_boolean()) return invalid();
    auto& seed = self(*impl_, account).seed;
    if (body.contains("email")) seed.discover_email = body["email"].get<bool>();
    if (body.contains("phone")) seed.discover_phone = body["phone"].get<bool>();
    return MessengerAnswer::ok(consent_record(seed));
  });
}

MessengerAnswer MessengerState::profile_avatar(const std::string&, const std::string& user_id) {
  return impl_->run([&] {
    auto* person = impl_->person(user_id);
    if (!person) return no_user();
    // Two distinct 404 codes separate an unknown person from a person without an avatar.
    if (person->avatar_type.empty()) return MessengerAnswer::error(404, "avatar_not_found");
    return MessengerAnswer::binary(person->avatar_bytes, person->avatar_type);
  });
}

MessengerAnswer MessengerState::profile_avatar_update(const std::string& account, const std::string& declared,
                                                      const std::string& bytes) {
  return impl_->run([&] {
    auto type = media_type(declared);
    // A refusal happens when the declared type is not accepted, the bytes are empty or exceed
    // 5,242,880, or the signature does not match the type.
    if (!type || bytes.empty() || bytes.size() > max_avatar_bytes || !image_signature(*type, bytes))
      return MessengerAnswer::error(422, "invalid_avatar");
    auto& person = self(*impl_, account);
    person.avatar_type = *type;
    person.avatar_bytes = bytes;
    return MessengerAnswer::ok(own_profile(*impl_, person));
  });
}

// ---------------------------------------------------------------- contacts and people

MessengerAnswer MessengerState::contacts_list(const std::string& account) {
  return impl_->run([&] {
    json::Json contacts = json::Json::array();
    // Contact ids with no person behind them are skipped without error.
    for (const auto& id : self(*impl_, account).contacts)
      if (auto* person = impl_->person(id)) contacts.push_back(impl_->person_record(*person));
    return MessengerAnswer::ok({{"contacts", std::move(contacts)}});
  });
}

MessengerAnswer MessengerState::contact_add(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    bool bad = false;
    // An unexpected key leaves user_id empty, so it is refused by the next check.
    auto user_id = only_keys(body, {"user_id"}) ? text_member(body, "user_id", bad) : std::nullopt;
    if (bad || !user_id || !is_identifier(*user_id)) return invalid();
    // Adding oneself is refused before existence is checked, so it gives 422 even for an unseeded
    // caller.
    if (*user_id == account) return MessengerAnswer::error(422, "cannot_add_self");
    auto* person = impl_->person(*user_id);
    if (!person) return no_user();
    self(*impl_, account).contacts.insert(*user_id);
    return MessengerAnswer::ok(impl_->person_record(*person));
  });
}

MessengerAnswer MessengerState::contact_remove(const std::string& account, const std::string& user_id) {
  return impl_->run([&] {
    // The answer is always 200; "removed" is false when the id was not a contact.
    const bool removed = self(*impl_, account).contacts.erase(user_id) > 0;
    return MessengerAnswer::ok({{"user_id", user_id}, {"removed", removed}});
  });
}

MessengerAnswer MessengerState::people_search(const std::string& account, const json::Json& body) {
  return impl_->run([&] {
    if (!only_keys(body, {"q", "mode", "limit", "cursor"})) return invalid();
    bool bad = false;
    auto q = text_member(body, "q", bad);
    auto mode = text_member(body, "mode", bad);
    auto cursor = text_member(body, "cursor", bad);
    // `limit` defaults to 20 and must be an integer from 1 to 50.
    std::int64_t limit = 20;
    if (body.contains("limit")) {
      auto given = integer_of(body["limit"]);
      if (!given || *given < 1 || *given > 50) return invalid();
      limit = *given;
    }
    if (bad || !q || (mode && *mode != "display_name") || (cursor && !is_identifier(*cursor))) return invalid();
    const auto query = trim(*q);
    if (query.empty() || utf8_length(query) > max_query || has_control(query)) return invalid();
    const auto folded = fold(query);
    const auto dialled = phone_digits(query);
    // With `mode`, the query matches case-folded substrings of display name, nickname or username.
    // Without it, matching is exact: user_id unfolded; username, nickname and discoverable email
    // folded; a discoverable phone only when the query holds at least 7 kept characters, "+"
    // included.
    const auto matches = [&](const PersonSeed& seed) {
      if (mode) {
        return fold(seed.display_name).find(folded) != std::string::npos ||
               fold(seed.nickname).find(folded) != std::string::npos ||
               fold(seed.username).find(folded) != std::string::npos;
      }
      return seed.user_id == query || (!seed.username.empty() && fold(seed.username) == folded) ||
             (!seed.nickname.empty() && fold(seed.nickname) == folded) ||
             (seed.discover_email && !seed.email.empty() && fold(seed.email) == folded) ||
             (seed.discover_phone && dialled.size() >= 7 && phone_digits(seed.phone) == dialled);
    };
    json::Json results = json::Json::array();
    std::optional<std::string> next;
    // People are ordered by id, and upper_bound resumes just after the cursor, which need not
    // exist.
    auto from = cursor ? impl_->people.upper_bound(*cursor) : impl_->people.begin();
    for (auto it = from; it != impl_->people.end(); ++it) {
      // The caller never appears in their own results.
      if (it->first == account || !matches(it->second.seed)) continue;
      // next_cursor is set only when a further match exists. For limit 2 and matches a, b, c, the
      // results are a and b with cursor "b", and the next page starts at c.
      if (static_cast<std::int64_t>(results.size()) == limit) {
        next = results.back()["user_id"].get<std::string>();
        break;
      }
      results.push_back(impl_->person_record(it->second));
    }
    json::Json answer = {{"results", std::move(results)}};
    if (next) answer["next_cursor"] = *next;
    return MessengerAnswer::ok(std::move(answer));
  });
}

}  // namespace tamzo::testing
