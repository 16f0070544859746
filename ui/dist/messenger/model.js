// Records from the gateway turned into page records: bounded texts, checked
// identifiers and numbers, display names with addresses, telephone numbers
// and technical ids filtered out. Also the page's rules for message merging,
// writing permission, the conversation peer, receipts, dates, reset tokens,
// client ids and file names, and what each answer does to a history window.
// Nothing here touches the document.

/** The most messages one history window keeps. */
export const MAX_CACHED_MESSAGES = 240;
/** The longest address, login or search text the page sends (an e-mail address is at most 254 characters). */
export const addressLimit = 254;
/** Milliseconds between the last change of a search and its request. */
export const searchDelay = 275;

const conversationTypes = Object.freeze(["direct", "secret", "group", "channel"]);
const attachmentKinds = Object.freeze(["file", "photo", "voice", "video"]);
const writerRoles = Object.freeze(["admin", "owner", "publisher"]);
const zeroTime = "0001-01-01T00:00:00Z";
const closedStates = Object.freeze(["closed", "removed", "unverified"]);
const nameKeys = Object.freeze(["display_name", "name", "nickname"]);
// Patterns named once: a literal in a function is a new object on every call,
// and these run for every record read and every name drawn. None is global or
// sticky, so `test` keeps no state between texts.
const identifierPattern = /^[\w-]{1,180}$/;
/** A telephone number as people type it; not global, so callers may share it. */
export const telephonePattern = /^\+?[\d\s()-]{7,}$/;
const serviceIdPattern = /^(usr|msg|dch|cht|grp|chn|sec)_[\da-z_-]+$/i;
const hexKeyPattern = /^[\da-f-]{32,40}$/i;

/** @typedef {"direct" | "secret" | "group" | "channel"} ConversationType */

/**
 * @typedef {object} PersonRecord
 * @property {string} user_id
 * @property {string} display_name
 * @property {string} nickname
 * @property {string} username
 * @property {string} status_text
 * @property {boolean} has_avatar
 */

/**
 * @typedef {object} Membership
 * @property {string} user_id
 * @property {string} role
 */

/**
 * @typedef {object} ConversationRecord
 * @property {string} chat_id
 * @property {ConversationType} type
 * @property {string} name
 * @property {string} description
 * @property {string} owner_user_id
 * @property {string} participant_a_user_id
 * @property {string} participant_b_user_id
 * @property {string} avatar_asset_id
 * @property {number} latest_sequence
 * @property {number} read_sequence
 * @property {number} unread_count
 * @property {string} updated_at
 * @property {string} created_at
 * @property {string} lifecycle_state
 * @property {string} participation
 * @property {number} member_count
 * @property {Membership[]} memberships
 */

/**
 * @typedef {object} MessageReference
 * @property {string} message_id
 * @property {string} chat_id
 * @property {number} sequence
 * @property {string} body_preview
 */

/**
 * @typedef {object} AttachmentRecord
 * @property {string} media_id
 * @property {"file" | "photo" | "voice" | "video"} kind
 */

/**
 * @typedef {object} MessageRecord
 * @property {string} message_id
 * @property {string} chat_id
 * @property {string} sender_user_id
 * @property {number} sequence
 * @property {string} body
 * @property {string} root_post_id
 * @property {readonly AttachmentRecord[]} attachments
 * @property {MessageReference | null} reply_to
 * @property {MessageReference | null} forwarded_from
 * @property {string} created_at
 * @property {string} updated_at
 * @property {number} edit_version
 * @property {boolean} deleted
 * @property {boolean} secret
 */

/**
 * Whether a value is a plain record (not null, not an array).
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
export function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Cuts a text to `limit` UTF-16 units without leaving half of a surrogate pair at the end.
 * @param {string} text
 * @param {number} limit
 * @returns {string}
 */
function cut(text, limit) {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/**
 * The value when it is an array, else its member `key` when that is one, else an empty list.
 * @param {unknown} value
 * @param {string} key
 * @returns {any[]}
 */
export function rows(value, key) {
  if (Array.isArray(value)) return value;
  if (isObject(value) && Array.isArray(value[key])) return value[key];
  return [];
}

/**
 * A string trimmed and cut to `limit`; anything else gives the empty string.
 * @param {unknown} value
 * @param {number} [limit]
 * @returns {string}
 */
export function safeText(value, limit = 400) {
  return typeof value === "string" ? cut(value.trim(), limit) : "";
}

/**
 * An identifier of 1 to 180 ASCII letters, digits, "_" or "-", else the empty string.
 * @param {unknown} value
 * @returns {string}
 */
export function identifier(value) {
  const text = safeText(value, 200);
  return identifierPattern.test(text) ? text : "";
}

/**
 * A safe integer of 0 or more, else 0.
 * @param {unknown} value
 * @returns {number}
 */
export function sequence(value) {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

/**
 * A display label, or the empty string when it looks like an e-mail address,
 * a telephone number, a service identifier or a hexadecimal key.
 * @param {unknown} value
 * @returns {string}
 */
function label(value) {
  const text = safeText(value, 96);
  if (
    text.includes("@") ||
    telephonePattern.test(text) ||
    serviceIdPattern.test(text) ||
    hexKeyPattern.test(text)
  ) {
    return "";
  }
  return text;
}

/**
 * The first usable label among the record's display name, name and nickname.
 * @param {unknown} record
 * @param {string} fallback
 * @returns {string}
 */
export function publicName(record, fallback) {
  if (!isObject(record)) return fallback;
  for (const key of nameKeys) {
    const text = label(record[key]);
    if (text) return text;
  }
  return fallback;
}

/**
 * @param {unknown} value
 * @returns {PersonRecord | null}
 */
export function personRecord(value) {
  if (!isObject(value)) return null;
  const user_id = identifier(value.user_id);
  if (!user_id) return null;
  return {
    user_id,
    display_name: label(value.display_name),
    nickname: label(value.nickname),
    username: label(value.username),
    status_text: safeText(value.status_text, 140),
    has_avatar: typeof value.avatar_url === "string" && value.avatar_url !== "",
  };
}

/**
 * A public profile, trusted only for the id that was asked for.
 * @param {unknown} value
 * @param {string} userId
 * @returns {PersonRecord | null}
 */
export function publicProfileRecord(value, userId) {
  if (!isObject(value)) return null;
  return personRecord({ ...value, user_id: userId });
}

/**
 * The first of `keys` that the object holds (not null or undefined).
 * @param {Record<string, any>} value
 * @param {string[]} keys
 * @returns {unknown}
 */
function firstPresent(value, keys) {
  for (const key of keys) {
    if (value[key] !== undefined && value[key] !== null) return value[key];
  }
  return undefined;
}

/**
 * @param {unknown} value
 * @returns {ConversationRecord | null}
 */
export function conversationRecord(value) {
  if (!isObject(value)) return null;
  const chat_id = identifier(firstPresent(value, ["chat_id", "channel_id", "group_id"]));
  const type = firstPresent(value, ["type", "kind"]);
  if (!chat_id || typeof type !== "string" || !conversationTypes.includes(type)) return null;
  return {
    chat_id,
    type: /** @type {ConversationType} */ (type),
    name: label(value.name),
    description: safeText(value.description, 250),
    owner_user_id: identifier(value.owner_user_id),
    participant_a_user_id: identifier(value.participant_a_user_id),
    participant_b_user_id: identifier(value.participant_b_user_id),
    avatar_asset_id: identifier(value.avatar_asset_id),
    latest_sequence: sequence(value.latest_sequence),
    read_sequence: sequence(value.read_sequence),
    unread_count: sequence(value.unread_count),
    updated_at: safeText(value.updated_at, 40),
    created_at: safeText(value.created_at, 40),
    lifecycle_state: safeText(value.lifecycle_state, 24),
    participation: safeText(value.participation, 24),
    member_count: sequence(value.member_count),
    memberships: rows(value, "memberships")
      .filter(isObject)
      .map((member) => ({ user_id: identifier(member.user_id), role: safeText(member.role, 24) })),
  };
}

/**
 * @param {unknown} value
 * @returns {MessageReference | null}
 */
function messageReference(value) {
  if (!isObject(value)) return null;
  const message_id = identifier(value.message_id);
  if (!message_id) return null;
  return {
    message_id,
    chat_id: identifier(value.chat_id),
    sequence: sequence(value.sequence),
    body_preview: safeText(value.body_preview, 160),
  };
}

/**
 * The attachments of a message without any: one list shared by every such
 * record, as most messages have none and every record of every page read
 * would otherwise hold an empty list of its own.
 * @type {readonly AttachmentRecord[]}
 */
export const noAttachments = Object.freeze([]);

/**
 * The attachments of a message answer that have an id, built in one list:
 * every record of every page read goes through here.
 * @param {unknown} list
 * @returns {readonly AttachmentRecord[]}
 */
function attachmentRecords(list) {
  if (!Array.isArray(list) || list.length === 0) return noAttachments;
  /** @type {AttachmentRecord[]} */
  const records = [];
  for (const item of list) {
    if (!isObject(item)) continue;
    const media_id = identifier(item.media_id);
    if (media_id) records.push({ media_id, kind: attachmentKinds.includes(item.kind) ? item.kind : "file" });
  }
  return records.length > 0 ? records : noAttachments;
}

/**
 * A message of `conversation`, or null without an id or when it names another conversation.
 * @param {unknown} value
 * @param {ConversationRecord} conversation
 * @returns {MessageRecord | null}
 */
export function messageRecord(value, conversation) {
  if (!isObject(value) || !conversation) return null;
  const message_id = identifier(value.message_id);
  if (!message_id) return null;
  if (value.chat_id !== undefined && value.chat_id !== null && value.chat_id !== conversation.chat_id) return null;
  const deletedAt = value.deleted_at;
  const deleted =
    value.deleted === true || (typeof deletedAt === "string" && deletedAt !== "" && deletedAt !== zeroTime);
  const secret = conversation.type === "secret";
  const hidden = deleted || secret;
  return {
    message_id,
    chat_id: conversation.chat_id,
    sender_user_id: identifier(value.sender_user_id),
    sequence: sequence(value.sequence),
    body: !hidden && typeof value.body === "string" ? value.body : "",
    root_post_id: identifier(value.root_post_id),
    attachments: hidden ? noAttachments : attachmentRecords(value.attachments),
    reply_to: hidden ? null : messageReference(value.reply_to),
    forwarded_from: hidden ? null : messageReference(value.forwarded_from),
    created_at: safeText(value.created_at, 40),
    updated_at: safeText(value.updated_at, 40),
    edit_version: sequence(value.edit_version),
    deleted,
    secret,
  };
}

/**
 * @param {string} text
 * @returns {number}
 */
function timeOf(text) {
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? 0 : parsed;
}

/**
 * Whether `incoming` replaces `known`: a deletion always wins and is never
 * undone; otherwise a higher edit version, or the same one at least as late.
 * @param {MessageRecord} known
 * @param {MessageRecord} incoming
 */
function supersedes(known, incoming) {
  if (incoming.deleted) return true;
  if (known.deleted) return false;
  if (incoming.edit_version !== known.edit_version) return incoming.edit_version > known.edit_version;
  return timeOf(incoming.updated_at) >= timeOf(known.updated_at);
}

/**
 * Whether two values read from answers hold the same content: primitives,
 * arrays and plain objects compared through every level. It runs for every
 * record of a page fetched again, so it walks the keys where they are
 * instead of listing them.
 * @param {unknown} left
 * @param {unknown} right
 * @returns {boolean}
 */
export function sameContent(left, right) {
  if (Object.is(left, right)) return true;
  if (typeof left !== "object" || typeof right !== "object" || left === null || right === null) return false;
  if (Array.isArray(left) !== Array.isArray(right)) return false;
  const one = /** @type {Record<string, unknown>} */ (left);
  const other = /** @type {Record<string, unknown>} */ (right);
  let keys = 0;
  for (const key in one) {
    if (!Object.hasOwn(one, key)) continue;
    if (!Object.hasOwn(other, key) || !sameContent(one[key], other[key])) return false;
    keys += 1;
  }
  for (const key in other) if (Object.hasOwn(other, key)) keys -= 1;
  return keys === 0;
}

/**
 * `incoming` with every record that equals the held one of the same id
 * replaced by the held one: a page fetched again then keeps the records (and
 * what is drawn from them) that did not change, and its copies die young.
 * @param {readonly MessageRecord[]} held
 * @param {MessageRecord[]} incoming
 * @returns {MessageRecord[]}
 */
export function keepHeld(held, incoming) {
  if (held.length === 0) return incoming;
  const byId = heldOf(held, incoming);
  return incoming.map((message) => {
    const known = byId.get(message.message_id);
    return known && sameContent(known, message) ? known : message;
  });
}

/**
 * The held record of each id that `incoming` names, undefined for an id not
 * held. Only those ids are indexed: an entry of a map costs about as much as
 * a record, and a window holds up to 240 of them where a page names 45, so a
 * page merged into a full window leaves the window's other records alone.
 * @param {readonly MessageRecord[]} held
 * @param {readonly MessageRecord[]} incoming
 * @returns {Map<string, MessageRecord | undefined>}
 */
function heldOf(held, incoming) {
  /** @type {Map<string, MessageRecord | undefined>} */
  const byId = new Map();
  for (const message of incoming) byId.set(message.message_id, undefined);
  for (const known of held) if (byId.has(known.message_id)) byId.set(known.message_id, known);
  return byId;
}

/**
 * Merges message lists by id, sorted by sequence, bounded to 240: the
 * earliest ones when loading older history, else the latest. A record that
 * equals the one held keeps the held object.
 * @param {MessageRecord[]} current a merged list: sorted, each id once
 * @param {MessageRecord[]} incoming
 * @param {"latest" | "older"} [keep]
 * @returns {MessageRecord[]}
 */
export function mergeMessages(current, incoming, keep = "latest") {
  /** the record each of those ids ends with */
  const chosen = heldOf(current, incoming);
  /** @type {MessageRecord[]} */
  const added = [];
  for (const message of incoming) {
    const known = chosen.get(message.message_id);
    if (!known) added.push(message);
    if (!known || (supersedes(known, message) && !sameContent(known, message))) chosen.set(message.message_id, message);
  }
  // One new list, cut to its bound in place: a page merged into a full
  // window would otherwise copy the window two or three times over.
  const merged = current.concat(added);
  for (let i = 0; i < merged.length; i += 1) {
    const id = merged[i].message_id;
    if (chosen.has(id)) merged[i] = /** @type {MessageRecord} */ (chosen.get(id));
  }
  merged.sort(bySequence);
  const excess = merged.length - MAX_CACHED_MESSAGES;
  if (excess > 0 && keep === "older") merged.length = MAX_CACHED_MESSAGES;
  else if (excess > 0) merged.splice(0, excess);
  return merged;
}

/**
 * @param {MessageRecord} a
 * @param {MessageRecord} b
 */
function bySequence(a, b) {
  return a.sequence - b.sequence || a.message_id.localeCompare(b.message_id);
}

/**
 * The other participant of a conversation: participant B for A and A for B,
 * else the first other member, else the empty string.
 * @param {ConversationRecord | null | undefined} conversation
 * @param {string} accountId
 * @returns {string}
 */
export function peerID(conversation, accountId) {
  if (!conversation) return "";
  const a = conversation.participant_a_user_id;
  const b = conversation.participant_b_user_id;
  if (a && a === accountId) return b;
  if (b && b === accountId) return a;
  const other = conversation.memberships.find((member) => member.user_id && member.user_id !== accountId);
  return other ? other.user_id : "";
}

/**
 * Whether the account may post new messages in the conversation.
 * @param {ConversationRecord | null | undefined} conversation
 * @param {string} accountId
 * @returns {boolean}
 */
export function canWrite(conversation, accountId) {
  if (!conversation || conversation.type === "secret") return false;
  if (closedStates.includes(conversation.lifecycle_state)) return false;
  if (conversation.type !== "channel") return true;
  if (conversation.owner_user_id && conversation.owner_user_id === accountId) return true;
  return conversation.memberships.some(
    (member) => member.user_id === accountId && writerRoles.includes(member.role),
  );
}

/**
 * "read" when every other participant has read the message, "delivered"
 * when every one has received it, else "sent".
 * @param {unknown} participants
 * @param {string} accountId
 * @param {number} messageSequence
 * @returns {"read" | "delivered" | "sent"}
 */
export function receiptCaption(participants, accountId, messageSequence) {
  return receiptKey(receiptPeers(participants, accountId), messageSequence);
}

/**
 * The receipts of the participants other than the account, read once for
 * every own message of a window.
 * @param {unknown} participants
 * @param {string} accountId
 * @returns {{read: number, delivered: number}[]}
 */
export function receiptPeers(participants, accountId) {
  return rows(participants, "participants")
    .filter((peer) => isObject(peer) && peer.user_id !== accountId)
    .map((peer) => ({ read: sequence(peer.read_seq), delivered: sequence(peer.delivered_seq) }));
}

/**
 * The caption of an own message's receipt from the other participants' receipts (`receiptPeers`).
 * @param {readonly {read: number, delivered: number}[]} peers
 * @param {number} messageSequence
 * @returns {"read" | "delivered" | "sent"}
 */
export function receiptKey(peers, messageSequence) {
  let read = peers.length > 0;
  let delivered = true;
  for (const peer of peers) {
    if (peer.read < messageSequence) read = false;
    if (peer.delivered < messageSequence) delivered = false;
  }
  if (read) return "read";
  return delivered ? "delivered" : "sent";
}

/** How a bubble and a list row show the time of day. @type {Intl.DateTimeFormatOptions} */
export const timeOfDay = Object.freeze({ hour: "2-digit", minute: "2-digit" });

/**
 * A timestamp formatted for the page's language, or the empty string.
 * @param {unknown} timestamp
 * @param {string} locale
 * @param {Intl.DateTimeFormatOptions} options
 * @returns {string}
 */
export function dateLabel(timestamp, locale, options) {
  if (typeof timestamp !== "string") return "";
  const time = Date.parse(timestamp);
  if (Number.isNaN(time)) return "";
  return formatter(formatLocale(locale), options).format(new Date(time));
}

/**
 * The locale that dates are formatted in for the page's language.
 * @param {string} locale the page's language
 * @returns {"en-GB" | "ru-RU"}
 */
export function formatLocale(locale) {
  return locale === "en" ? "en-GB" : "ru-RU";
}

/**
 * Formatters by options, then by language: making one costs far more than
 * using it. Options are told apart by their text; a caller that keeps its
 * options in one object finds its formatters by that object, without
 * writing the text again for every date.
 * @type {Map<string, Map<string, Intl.DateTimeFormat>>}
 */
const formatters = new Map();
/** @type {WeakMap<Intl.DateTimeFormatOptions, Map<string, Intl.DateTimeFormat>>} */
const formattersByOptions = new WeakMap();

/**
 * @param {string} tag
 * @param {Intl.DateTimeFormatOptions} options
 */
function formatter(tag, options) {
  let byTag = formattersByOptions.get(options);
  if (!byTag) {
    const key = JSON.stringify(options);
    byTag = formatters.get(key) ?? new Map();
    formatters.set(key, byTag);
    formattersByOptions.set(options, byTag);
  }
  let made = byTag.get(tag);
  if (!made) {
    made = new Intl.DateTimeFormat(tag, options);
    byTag.set(tag, made);
  }
  return made;
}

/**
 * The password-reset token in a pasted link (the "token" parameter of an
 * https link's fragment) or a pasted raw token, else the empty string.
 * @param {unknown} text
 * @returns {string}
 */
export function resetToken(text) {
  if (typeof text !== "string") return "";
  const pasted = text.trim();
  /** @type {URL | null} */
  let link = null;
  try {
    link = new URL(pasted);
  } catch {
    link = null;
  }
  if (link) {
    if (link.protocol !== "https:") return "";
    return new URLSearchParams(link.hash.slice(1)).get("token") ?? "";
  }
  return /^[A-Za-z0-9._~-]{16,512}$/.test(pasted) ? pasted : "";
}

/**
 * The prefix followed by 32 random lowercase hexadecimal digits.
 * @param {string} prefix
 * @returns {string}
 */
export function clientId(prefix) {
  const random = globalThis.crypto;
  if (typeof random.randomUUID === "function") return prefix + random.randomUUID().replaceAll("-", "");
  const bytes = random.getRandomValues(new Uint8Array(16));
  return prefix + Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * A file name safe to show and to offer: reserved and control characters
 * become "_", trimmed, at most 100 units; the fallback when nothing is left.
 * @param {unknown} name
 * @param {string} [fallback]
 * @returns {string}
 */
export function cleanFilename(name, fallback = "attachment") {
  if (typeof name !== "string") return fallback;
  const cleaned = cut(name.replace(/[<>:"/\\|?*\p{Cc}]/gu, "_").trim(), 100);
  return cleaned === "" || cleaned === "." || cleaned === ".." ? fallback : cleaned;
}

// ---- history windows ----
// What each answer does to a conversation's history window, as pure
// functions from the window and the answer to the new window. The engine
// asks, checks on return that the window is still the current one, applies
// the new window in one step and draws; nothing here awaits or draws.

/** @typedef {import("./thread.js").HistoryWindow} HistoryWindow */
/** @typedef {import("./thread.js").Participant} Participant */

/**
 * A page is asked for: the window loads and its last error is gone.
 * @param {HistoryWindow} win
 * @returns {HistoryWindow}
 */
export function loadStarted(win) {
  return { ...win, loading: true, error: "" };
}

/**
 * A page of history landed: the latest one (which replaces a detached window)
 * or the one before the oldest loaded message. Where older history continues
 * is set by an older page, a first page and a page that replaces a detached
 * window; a latest page that pushed the oldest messages out continues from
 * what is still held, so that none is skipped.
 * @param {HistoryWindow} win
 * @param {MessageRecord[]} records the page as read, in any order
 * @param {boolean} older
 * @param {number} limit the most messages the page was asked for
 * @returns {HistoryWindow}
 */
export function pageLanded(win, records, older, limit) {
  // Merging keeps every held record that equals the one read; a detached
  // window that the latest page replaces keeps them here.
  const replacing = !older && !win.current;
  const page = replacing ? keepHeld(win.messages, records) : records;
  let oldest = Infinity;
  for (const message of page) if (message.sequence < oldest) oldest = message.sequence;
  let before = win.before;
  let end = win.end;
  if (older || !win.loaded || !win.current) {
    if (page.length > 0) before = oldest;
    end = page.length < limit || oldest <= 1;
  }
  const previous = replacing ? [] : win.messages;
  const messages = mergeMessages(previous, page, older ? "older" : "latest");
  let current = replacing || win.current;
  if (older && page.length > 0) {
    const previousLast = previous.at(-1)?.sequence ?? 0;
    const nowLast = messages.at(-1)?.sequence ?? 0;
    if (nowLast < previousLast && messages.length >= MAX_CACHED_MESSAGES) current = false;
  } else if (!older && messages.length > 0 && before > 0 && messages[0].sequence > before) {
    before = messages[0].sequence;
    end = false;
  }
  return { ...win, messages, before, end, current };
}

/**
 * The receipts of the participants landed after a page: the window is loaded
 * and idle. Cleared of loading before drawing, so that the older-page button
 * is not drawn disabled.
 * @param {HistoryWindow} win
 * @param {Participant[]} participants
 * @returns {HistoryWindow}
 */
export function participantsLanded(win, participants) {
  return { ...win, participants, loaded: true, loading: false };
}

/**
 * A request for the window failed: it shows the catalogue key of the failure.
 * @param {HistoryWindow} win
 * @param {string} error
 * @returns {HistoryWindow}
 */
export function failedWith(win, error) {
  return { ...win, error };
}

/**
 * The in-chat search fields of a search that starts over (or closes, when
 * not `finding`): nothing found or asked for yet. Each call makes its own
 * list of hits, so that no two windows share one.
 * @param {number} searchRevision answers for an earlier revision no longer count
 * @param {boolean} [finding]
 * @param {string} [search]
 * @returns {Pick<
 *   HistoryWindow,
 *   "finding" | "search" | "searchHits" | "searchOffset" | "searchMore" | "searchBusy" | "searchRevision"
 * >}
 */
export function searchReset(searchRevision, finding = false, search = "") {
  return { finding, search, searchHits: [], searchOffset: 0, searchMore: false, searchBusy: false, searchRevision };
}

/**
 * The window shows `messageId` highlighted; an open in-chat search closes.
 * @param {HistoryWindow} win
 * @param {string} messageId
 * @returns {HistoryWindow}
 */
export function highlighted(win, messageId) {
  if (!win.finding) return { ...win, highlight: messageId };
  return { ...win, ...searchReset(win.searchRevision + 1), highlight: messageId };
}

/**
 * The surroundings of a jumped-to message landed: the window becomes a
 * detached one holding them, with the message highlighted; null when the
 * answer holds neither the message nor its sequence. Every answer in flight
 * for the window before is stale.
 * @param {HistoryWindow} win
 * @param {MessageRecord[]} records the answer as read, in any order
 * @param {string} messageId
 * @param {number} around the message's sequence
 * @returns {HistoryWindow | null}
 */
export function jumpLanded(win, records, messageId, around) {
  const held = keepHeld(win.messages, records);
  const target =
    held.find((message) => message.message_id === messageId) ?? held.find((message) => message.sequence === around);
  if (!target) return null;
  const messages = mergeMessages([], held, "latest");
  const before = messages[0]?.sequence ?? 0;
  return highlighted(
    { ...win, revision: win.revision + 1, messages, current: false, before, end: before <= 1, loaded: true, error: "" },
    target.message_id,
  );
}

/**
 * The delivery receipt up to `watermark` was accepted.
 * @param {HistoryWindow} win
 * @param {number} watermark
 * @returns {HistoryWindow}
 */
export function deliveredUpTo(win, watermark) {
  return { ...win, receiptDelivered: Math.max(win.receiptDelivered, watermark) };
}

/**
 * The read receipt up to `watermark` was accepted.
 * @param {HistoryWindow} win
 * @param {number} watermark
 * @returns {HistoryWindow}
 */
export function readUpTo(win, watermark) {
  return { ...win, receiptRead: Math.max(win.receiptRead, watermark) };
}
