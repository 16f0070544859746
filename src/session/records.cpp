/*
 * Reads and writes the session records: a token pair, an identity, a stored session, and the
 * status shapes. Readers accept an object or an array form and fail with session_unavailable.
 * Writers always produce the object form, with its keys in a fixed order.
 * LiveSession::from_response joins a token pair to read_claims, and StoredSession::matches checks
 * a stored refresh token against the identity it was saved with.
 */
#include "session/records.hpp"

#include <array>

namespace tamzo::session {
namespace {

// Reads a record of string fields: an object whose named keys are all strings,
// or an array of exactly that many strings in declared order. Unknown keys of
// the object form are accepted or refused as the caller says.
template <std::size_t N>
bool read_strings(const json::Json& value, const std::array<const char*, N>& keys, std::array<std::string, N>& out) {
  // In the array form, position stands in for the key, so ["a","b"] fills fields 0 and 1 in the
  // order of `keys`; an extra or a missing element fails the size check.
  if (value.is_array()) {
    if (value.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!value[i].is_string()) return false;
      out[i] = value[i].template get<std::string>();
    }
    return true;
  }
  if (!value.is_object()) return false;
  // Only the named keys are looked up; any other key of the object is not examined.
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end() || !it->is_string()) return false;
    out[i] = it->template get<std::string>();
  }
  return true;
}

}  // namespace

Result<TokenPair> TokenPair::read(std::string_view text) {
  const auto value = json::parse<json::Json>(text, {.refuse_duplicate_keys = true});
  if (!value) return session_unavailable;
  std::array<std::string, 2> fields;
  if (!read_strings(*value, std::array{"access_token", "refresh_token"}, fields)) {
    return session_unavailable;
  }
  return TokenPair{std::move(fields[0]), std::move(fields[1])};
}

Result<SessionIdentity> SessionIdentity::from_json(const json::Json& value) {
  std::array<std::string, 3> fields;
  if (!read_strings(value, std::array{"account_id", "session_id", "issuer"}, fields)) {
    return session_unavailable;
  }
  return SessionIdentity{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

json::OrderedJson SessionIdentity::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["account_id"] = account_id;
  out["session_id"] = session_id;
  out["issuer"] = issuer;
  return out;
}

Result<StoredSession> StoredSession::read(std::string_view bytes) {
  const auto value = json::parse<json::Json>(bytes, {.refuse_duplicate_keys = true});
  if (!value) return session_unavailable;
  const json::Json* realm = nullptr;
  const json::Json* identity = nullptr;
  const json::Json* refresh_token = nullptr;
  // The array form must be exactly [realm, identity, refresh_token].
  if (value->is_array()) {
    if (value->size() != 3) return session_unavailable;
    realm = &(*value)[0];
    identity = &(*value)[1];
    refresh_token = &(*value)[2];
  } else if (value->is_object()) {
    // Every key is visited so that an unknown one can be refused. Because the parser refuses
    // duplicates, each pointer is set at most once.
    for (const auto& [key, field] : value->items()) {
      if (key == "realm") {
        realm = &field;
      } else if (key == "identity") {
        identity = &field;
      } else if (key == "refresh_token") {
        refresh_token = &field;
      } else {
        // The keychain content is ours alone: anything unknown means it is not.
        return session_unavailable;
      }
    }
  } else {
    return session_unavailable;
  }
  // identity is only checked for presence here; SessionIdentity::from_json then checks its shape
  // and takes either its object or its array form.
  if (!realm || !identity || !refresh_token || !realm->is_string() || !refresh_token->is_string()) {
    return session_unavailable;
  }
  auto who = SessionIdentity::from_json(*identity);
  if (!who) return who.error();
  return StoredSession{realm->get<std::string>(), std::move(*who), refresh_token->get<std::string>()};
}

json::OrderedJson StoredSession::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["realm"] = realm;
  out["identity"] = identity.to_json();
  out["refresh_token"] = refresh_token;
  return out;
}

// The object form written here is one that read accepts back.
std::string StoredSession::write() const { return json::write(to_json()); }

// A stored session matches only in the same realm with an unexpired refresh token whose sub, sid
// and iss equal the saved account, session and issuer; any failure of read_claims counts as no
// match.
bool StoredSession::matches(std::string_view realm_, std::uint64_t now) const {
  if (realm != realm_) return false;
  const auto claims = read_claims(refresh_token, refresh_use, now);
  if (!claims) return false;
  return claims->sub == identity.account_id && claims->sid == identity.session_id && claims->iss == identity.issuer;
}

bool StoredSession::matches(std::string_view realm_) const { return matches(realm_, unix_time()); }

std::string_view persistence_name(Persistence persistence) noexcept {
  return persistence == Persistence::persistent ? "persistent" : "session_only";
}

json::OrderedJson ActiveSession::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["account_id"] = account_id;
  // Only Persistence::persistent writes "persistent"; every other value writes "session_only".
  out["persistence"] = std::string(persistence_name(persistence));
  return out;
}

std::string ActiveSession::write() const { return json::write(to_json()); }

json::OrderedJson DesktopStatus::to_json() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["gateway_configured"] = gateway_configured;
  // An absent realm or session is written as null rather than left out, so all three keys are
  // always present.
  out["realm"] = realm ? json::OrderedJson(*realm) : json::OrderedJson(nullptr);
  out["session"] = session ? session->to_json() : json::OrderedJson(nullptr);
  return out;
}

std::string DesktopStatus::write() const { return json::write(to_json()); }

Result<LiveSession> LiveSession::from_response(std::string_view body, std::uint64_t now) {
  auto pair = TokenPair::read(body);
  if (!pair) return pair.error();
  // Both tokens are judged against the same `now`.
  auto access = read_claims(pair->access_token, access_use, now);
  if (!access) return access.error();
  auto refresh = read_claims(pair->refresh_token, refresh_use, now);
  if (!refresh) return refresh.error();
  // A refresh token that names another account, session or issuer is refused, even when each token
  // passes on its own.
  if (refresh->sub != access->sub || refresh->sid != access->sid || refresh->iss != access->iss) {
    return session_unavailable;
  }
  // The identity and the expiry come from the access token. remember starts false, so descriptor()
  // reports session_only until remember is set.
  return LiveSession{std::move(access->sub),
                     std::move(access->sid),
                     std::move(access->iss),
                     std::move(pair->access_token),
                     std::move(pair->refresh_token),
                     access->exp,
                     false};
}

Result<LiveSession> LiveSession::from_response(std::string_view body) { return from_response(body, unix_time()); }

SessionIdentity LiveSession::identity() const { return {account_id, session_id, issuer}; }

// Only the refresh token is kept in the stored record; the access token is dropped.
StoredSession LiveSession::stored(std::string_view realm) const {
  return {std::string(realm), identity(), refresh_token};
}

ActiveSession LiveSession::descriptor() const {
  return {account_id, remember ? Persistence::persistent : Persistence::session_only};
}

}  // namespace tamzo::session
