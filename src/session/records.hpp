#pragma once

// The records built from a token pair, and the JSON forms in which they are
// read and written. Writers produce compact text with the fields in declared
// order. Readers accept an object or an array of the field values in declared
// order; every reading failure is "session_unavailable" and callers map it to
// their own code where they need another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "json/bounded.hpp"
#include "session/claims.hpp"

namespace tamzo::session {

// The two tokens of a sign-in or refresh answer.
struct TokenPair {
  std::string access_token;
  std::string refresh_token;

  // The answer's text: an object holding both as strings (other keys
  // ignored) or an array of the two strings. A key given twice is refused, so
  // the reading is made on the text itself: a value parsed beforehand would
  // have kept only the last of the two.
  static Result<TokenPair> read(std::string_view text);
};

struct SessionIdentity {
  std::string account_id;
  std::string session_id;
  std::string issuer;

  friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;

  // Object form (unknown keys ignored) or array of three strings.
  static Result<SessionIdentity> from_json(const json::Json& value);
  json::OrderedJson to_json() const;
};

// The remembered session, as kept in the keychain.
struct StoredSession {
  std::string realm;
  SessionIdentity identity;
  std::string refresh_token;

  friend bool operator==(const StoredSession&, const StoredSession&) = default;

  // Keychain content: one JSON value (object with exactly the three keys, or
  // array of three values), duplicate keys refused, only white space after it.
  static Result<StoredSession> read(std::string_view bytes);
  json::OrderedJson to_json() const;
  // Compact bytes, the keychain item's content.
  std::string write() const;

  // Whether this session may be restored for `realm`: same realm, a refresh
  // token that still passes read_claims at `now`, and claims naming the stored
  // identity. Never fails.
  bool matches(std::string_view realm, std::uint64_t now) const;
  bool matches(std::string_view realm) const;
};

enum class Persistence { persistent, session_only };

std::string_view persistence_name(Persistence persistence) noexcept;

// What the page learns of a session: never a token.
struct ActiveSession {
  std::string account_id;
  Persistence persistence = Persistence::session_only;

  friend bool operator==(const ActiveSession&, const ActiveSession&) = default;

  json::OrderedJson to_json() const;
  std::string write() const;
};

// The answer of desktop_status and restore_session. "realm" and "session" are
// always written, as null when empty.
struct DesktopStatus {
  bool gateway_configured = false;
  std::optional<std::string> realm;
  std::optional<ActiveSession> session;

  friend bool operator==(const DesktopStatus&, const DesktopStatus&) = default;

  json::OrderedJson to_json() const;
  std::string write() const;
};

// The signed-in session in memory. It is never written anywhere; only
// `stored` and `descriptor` derive records from it.
struct LiveSession {
  std::string account_id;
  std::string session_id;
  std::string issuer;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t access_expires = 0;
  bool remember = false;

  // The session of a 2xx sign-in or refresh answer, given the body's text
  // (read by TokenPair::read): both tokens pass read_claims for their use at
  // `now` and name the same subject, session and issuer. `remember` is false.
  // Every refusal is "session_unavailable".
  static Result<LiveSession> from_response(std::string_view body, std::uint64_t now);
  static Result<LiveSession> from_response(std::string_view body);

  SessionIdentity identity() const;
  StoredSession stored(std::string_view realm) const;
  ActiveSession descriptor() const;
};

}  // namespace tamzo::session
