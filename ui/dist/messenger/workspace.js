// Everything the page knows while an account is signed in: the conversation
// list with its paging cursor, contacts, bounded caches of people and avatar
// pictures, the list search, the settings state and the open dialogs, with
// the conversation engine beside them. It is the one place that calls gateway
// operations for the account: `request` drops answers that arrive for a
// closed workspace and ends the workspace when the session has ended.

import { decodeMedia } from "../integrations/media.js";
import { GatewayFailure, errorKey, gateway } from "./bridge.js";
import { avatar, button, element, patchChildren, status } from "./dom.js";
import {
  addressLimit,
  conversationRecord,
  identifier,
  isObject,
  peerID,
  personRecord,
  publicName,
  publicProfileRecord,
  rows,
  safeText,
  searchDelay,
  telephonePattern,
} from "./model.js";
import { renderSettings } from "./account.js";
import { renderNavigator, renderRail, showConversationOptions, showPerson } from "./navigator.js";
import { Thread } from "./thread.js";
import { RealtimeConnection } from "../integrations/realtime.js";
import { rehearseColumn, renderConversation } from "./thread-view.js";

/** Conversations per list page. */
export const pageSize = 40;
/** People kept in the cache. */
export const maxPeople = 180;
/** Avatar pictures kept as object URLs. */
export const maxAvatars = 55;
/** Profile loads, and avatar loads, in flight at once. */
export const peopleBatch = 3;
/** The shortest query that is sent. */
export const searchMinimum = 2;
/** Results per search page. */
export const searchLimit = 30;

/** Names kept in lower case for the list filter before the cache starts again. */
const lowerNameLimit = 20_000;
const avatarTypes = Object.freeze(["image/jpeg", "image/png", "image/webp"]);

/** @typedef {import("./app.js").DesktopApp} DesktopApp */
/** @typedef {import("./bridge.js").SessionRecord} SessionRecord */
/** @typedef {import("./bridge.js").GatewayOptions} GatewayOptions */
/** @typedef {import("./model.js").PersonRecord} PersonRecord */
/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */

/**
 * @typedef {object} ListCursor
 * @property {string} before_created_at
 * @property {string} before_conversation_id
 */

/** @typedef {"local" | "people" | "group" | "channel"} SearchMode */
/** @typedef {"chats" | "contacts" | "settings"} Tab */

/**
 * @typedef {object} SearchState
 * @property {SearchMode} mode
 * @property {string} query
 * @property {Array<PersonRecord | ConversationRecord>} results
 * @property {boolean} loading
 * @property {string} error
 * @property {string} cursor
 */

/**
 * @typedef {object} ProfileDraft
 * @property {string} display_name
 * @property {string} nickname
 * @property {string} status_text
 * @property {string} locale
 * @property {string} theme
 */

/**
 * @typedef {object} Consent
 * @property {boolean} email
 * @property {boolean} phone
 */

/**
 * @typedef {object} SettingsState
 * @property {PersonRecord | null} profile
 * @property {Consent | null} consent
 * @property {ProfileDraft | null} pending
 * @property {Consent | null} consentPending
 * @property {boolean} notifications
 * @property {string} error
 * @property {string} consentError
 * @property {string} feedback
 * @property {string} consentFeedback
 * @property {boolean} saving
 * @property {boolean} savingConsent
 * @property {boolean} uploadingAvatar
 */

/**
 * @typedef {object} DialogSurface
 * @property {HTMLElement} body
 * @property {() => void} close
 * @property {HTMLDialogElement} dialog
 */

/**
 * @param {SearchMode} [mode]
 * @param {string} [query]
 * @returns {SearchState}
 */
export function newSearch(mode = "local", query = "") {
  return { mode, query, results: [], loading: false, error: "", cursor: "" };
}

/** @returns {SettingsState} */
export function newSettings() {
  return {
    profile: null,
    consent: null,
    pending: null,
    consentPending: null,
    notifications: false,
    error: "",
    consentError: "",
    feedback: "",
    consentFeedback: "",
    saving: false,
    savingConsent: false,
    uploadingAvatar: false,
  };
}

/**
 * The cursor of the page after a list answer, or null when there is none.
 * @param {unknown} answer
 * @returns {ListCursor | null}
 */
export function nextCursor(answer) {
  if (!isObject(answer)) return null;
  const at = safeText(answer.next_before_created_at, 40);
  const id = identifier(answer.next_before_conversation_id);
  return at && id ? { before_created_at: at, before_conversation_id: id } : null;
}

/**
 * The known conversations a first page proves gone: those missing from it
 * that lie within it, which is every one without a next cursor, else those
 * created after the cursor's time. An unparseable time keeps a conversation.
 * @param {Iterable<ConversationRecord>} known
 * @param {ConversationRecord[]} received
 * @param {ListCursor | null} cursor
 * @returns {string[]}
 */
export function staleChats(known, received, cursor) {
  const present = new Set(received.map((record) => record.chat_id));
  const limit = cursor ? Date.parse(cursor.before_created_at) : Number.NaN;
  /** @type {string[]} */
  const gone = [];
  for (const record of known) {
    if (present.has(record.chat_id)) continue;
    if (!cursor) {
      gone.push(record.chat_id);
      continue;
    }
    const created = Date.parse(record.created_at);
    if (!Number.isNaN(created) && !Number.isNaN(limit) && created > limit) gone.push(record.chat_id);
  }
  return gone;
}

/**
 * Conversations in list order: latest activity first, compared as text.
 * @param {Iterable<ConversationRecord>} chats
 * @returns {ConversationRecord[]}
 */
export function sortChats(chats) {
  const key = (/** @type {ConversationRecord} */ record) => record.updated_at || record.created_at;
  return [...chats].sort((a, b) => {
    const left = key(a);
    const right = key(b);
    return left < right ? 1 : left > right ? -1 : 0;
  });
}

/**
 * Whether a people query names one person exactly: an id, an address or a telephone number.
 * @param {string} query
 */
export function exactQuery(query) {
  return query.startsWith("usr_") || query.includes("@") || telephonePattern.test(query);
}

/**
 * Puts `key` at the most recent end of `map`; answers the entries pushed out
 * above `limit`, least recent first.
 * @template V
 * @param {Map<string, V>} map
 * @param {string} key
 * @param {V} value
 * @param {number} limit
 * @returns {Array<[string, V]>}
 */
export function remember(map, key, value, limit) {
  map.delete(key);
  map.set(key, value);
  /** @type {Array<[string, V]>} */
  const dropped = [];
  for (const [oldest, old] of map) {
    if (map.size <= limit) break;
    map.delete(oldest);
    dropped.push([oldest, old]);
  }
  return dropped;
}

export class Workspace {
  /**
   * @param {DesktopApp} app
   * @param {SessionRecord} session
   * @param {string} realm
   */
  constructor(app, session, realm) {
    this.app = app;
    this.accountId = session.accountId;
    this.persistence = session.persistence;
    this.realm = realm;
    /** @type {Map<string, ConversationRecord>} */
    this.chats = new Map();
    /** @type {Map<string, PersonRecord>} */
    this.contacts = new Map();
    /** @type {Map<string, PersonRecord>} */
    this.people = new Map();
    /** @type {Map<string, string>} */
    this.avatars = new Map();
    /** @type {Set<string>} */
    this.loadingPeople = new Set();
    /** @type {Set<string>} */
    this.loadingAvatars = new Set();
    /** @type {Set<HTMLDialogElement>} */
    this.dialogs = new Set();
    /** @type {Thread} */
    this.thread = new Thread(this);
    /** @type {RealtimeConnection} */
    this.realtime = new RealtimeConnection(this);
    /** @type {Tab} */
    this.tab = "chats";
    this.mobileDetail = false;
    this.search = newSearch();
    this.settings = newSettings();
    this.ready = false;
    this.lastRefresh = 0;
    this.listRevision = 0;
    this.listError = "";
    this.contactError = "";
    this.feedback = "";
    this.listLoading = false;
    /** @type {ListCursor | null} */
    this.cursor = null;
    this.paged = false;
    this.revalidating = false;
    /** @type {ConversationRecord | null} */
    this.pendingSelection = null;
    /** @type {Promise<boolean> | null} */
    this.refreshing = null;
    this.disposed = false;
    /** Ends the unseen sample column's drawing, while it is going on. @type {(() => void) | null} */
    this.endRehearsal = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.searchTimer = null;
    /** @type {{records: ConversationRecord[], sorted: readonly ConversationRecord[]} | null} */
    this.sortedMemo = null;
    /** @type {HTMLElement | null} */
    this.view = null;
    /** @type {{locale: string, names: Map<string, string>}} */
    this.lowerNames = { locale: "", names: new Map() };
  }

  /** @param {string} key */
  t(key) {
    return this.app.t(key);
  }

  /** This workspace is the page's and has not been disposed. */
  get current() {
    return !this.disposed && this.app.workspace === this;
  }

  /** The conversation the engine has selected, if the list knows it. */
  get selected() {
    return this.chats.get(this.thread.chatId) ?? null;
  }

  /**
   * The conversation the column shows: the selected one, or, while membership
   * is confirmed again after a new epoch, the one selected when that began.
   * Its composer, draft and focus stay on the page until the gateway has
   * answered for it; sending waits until the list holds it again.
   */
  get openConversation() {
    const pending = this.revalidating ? this.pendingSelection : null;
    return this.selected ?? (pending && pending.chat_id === this.thread.chatId ? pending : null);
  }

  get jumpTarget() {
    return this.thread.jumpTarget;
  }

  get prepending() {
    return this.thread.prepending;
  }

  /**
   * A gateway operation for the signed-in account; an ended session closes the workspace.
   * @param {string} operation
   * @param {GatewayOptions} [options]
   */
  async request(operation, options) {
    if (!this.current) throw new GatewayFailure("workspace_closed");
    try {
      const answer = await gateway(operation, options);
      if (!this.current) throw new GatewayFailure("workspace_closed");
      return answer;
    } catch (failure) {
      const ended =
        failure instanceof GatewayFailure && (failure.status === 401 || failure.code === "session_expired");
      if (ended && this.current) this.app.closeWorkspace("sessionEnded");
      throw failure;
    }
  }

  renderApp() {
    if (!this.current) return;
    this.thread.checkActiveRecording(this.selected);
    this.app.render();
  }

  initialize() {
    this.realtime.start();
    this.endRehearsal = rehearseColumn(this.thread);
    return Promise.all([this.refresh(false), this.loadProfile()]);
  }

  /**
   * Loads the first list page, the contacts and the open conversation; refreshes never overlap.
   * @param {boolean} periodic
   * @returns {Promise<boolean>} whether the refresh was complete
   */
  refresh(periodic) {
    if (!this.current) return Promise.resolve(false);
    if (this.refreshing) return this.refreshing;
    this.refreshing = this.readCurrent(periodic).finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  /**
   * @param {boolean} periodic
   * @returns {Promise<boolean>}
   */
  async readCurrent(periodic) {
    const revision = this.listRevision;
    let complete = false;
    try {
      const [list, contacts] = await Promise.all([this.loadChats(false), this.loadContacts()]);
      let history = true;
      const selected = this.selected;
      if (this.current && selected) history = await this.thread.refresh(selected, periodic);
      complete =
        this.current && list && contacts && history && this.listRevision === revision && !this.revalidating;
      if (complete) this.lastRefresh = Date.now();
    } catch {
      complete = false;
    } finally {
      if (!this.ready && this.current) {
        this.ready = true;
        this.renderApp();
      }
    }
    return complete;
  }

  /**
   * Loads the first page of the conversation list, or appends the next one.
   * @param {boolean} append
   * @returns {Promise<boolean>}
   */
  async loadChats(append) {
    if (this.listLoading || (append && !this.cursor)) return false;
    this.listLoading = true;
    const revision = this.listRevision;
    const previousError = this.listError;
    this.listError = "";
    if (append) this.renderApp();
    try {
      /** @type {Record<string, unknown>} */
      const query = { limit: pageSize };
      if (append && this.cursor) Object.assign(query, this.cursor);
      const answer = await this.request("conversations_list", { query });
      if (revision !== this.listRevision) return false;
      const received = /** @type {ConversationRecord[]} */ (
        rows(answer, "conversations").map(conversationRecord).filter(Boolean)
      );
      const next = nextCursor(answer);
      if (!append) for (const id of staleChats(this.chats.values(), received, next)) this.forgetChat(id);
      for (const record of received) this.chats.set(record.chat_id, record);
      if (this.revalidating && !(await this.confirmPendingSelection(received, revision))) return false;
      if (append || !this.paged) this.cursor = next;
      if (append) this.paged = true;
      // Drawn as no longer loading, so that the next page can be asked for.
      this.listLoading = false;
      this.renderApp();
      this.loadVisiblePeople();
      return true;
    } catch (failure) {
      if (!this.current) return false;
      this.listError = errorKey(failure, "failed");
      this.listLoading = false;
      if (this.listError !== previousError) this.renderApp();
      return false;
    } finally {
      this.listLoading = false;
      if (append) this.renderApp();
    }
  }

  /**
   * While revalidating: the conversation selected at the new epoch, when it
   * is still selected but missing from the first page, is looked up again.
   * Answers whether the revalidation ended; throws what fails the page.
   * @param {ConversationRecord[]} received
   * @param {number} revision
   */
  async confirmPendingSelection(received, revision) {
    const pending = this.pendingSelection;
    if (pending && this.thread.chatId === pending.chat_id && !received.some((r) => r.chat_id === pending.chat_id)) {
      try {
        const found = await this.verifyExisting(pending);
        if (revision !== this.listRevision) return false;
        if (this.thread.chatId === pending.chat_id) this.chats.set(found.chat_id, found);
      } catch (failure) {
        if (revision !== this.listRevision) return false;
        const gone = failure instanceof GatewayFailure && (failure.status === 403 || failure.status === 404);
        if (!gone) throw failure;
        this.forgetChat(pending.chat_id);
      }
    }
    this.revalidating = false;
    this.pendingSelection = null;
    return true;
  }

  /** @returns {Promise<boolean>} */
  async loadContacts() {
    const previousError = this.contactError;
    try {
      const answer = await this.request("contacts_list");
      const people = /** @type {PersonRecord[]} */ (rows(answer, "contacts").map(personRecord).filter(Boolean));
      this.contacts = new Map(people.map((person) => [person.user_id, person]));
      for (const person of people) this.rememberPerson(person);
      this.contactError = "";
      if (this.tab === "contacts" || this.search.mode === "people" || previousError) this.renderApp();
      return true;
    } catch (failure) {
      if (!this.current) return false;
      this.contactError = errorKey(failure, "failed");
      if (this.tab === "contacts" && this.contactError !== previousError) this.renderApp();
      return false;
    }
  }

  async loadProfile() {
    try {
      const answer = await this.request("profile_get");
      const profile = personRecord(answer);
      if (!profile || profile.user_id !== this.accountId) throw new GatewayFailure("invalid_profile");
      this.rememberPerson(profile);
      this.settings.profile = profile;
      this.settings.error = "";
      const theme = isObject(answer) && (answer.theme === "light" || answer.theme === "dark") ? answer.theme : null;
      const locale = isObject(answer) && (answer.locale === "ru" || answer.locale === "en") ? answer.locale : null;
      if (theme || locale) this.app.applyAppearance(theme ?? this.app.theme, locale ?? this.app.locale);
      this.renderApp();
      void this.loadAvatar(profile);
    } catch (failure) {
      if (!this.current) return;
      this.settings.error = errorKey(failure, "failed");
      this.renderApp();
    }
  }

  async loadConsent() {
    try {
      const answer = await this.request("discovery_consent_get");
      this.settings.consent = {
        email: isObject(answer) && answer.email === true,
        phone: isObject(answer) && answer.phone === true,
      };
      this.settings.consentError = "";
      this.renderApp();
    } catch (failure) {
      if (!this.current) return;
      this.settings.consentError = errorKey(failure, "failed");
      this.renderApp();
    }
  }

  /** @param {PersonRecord} person */
  rememberPerson(person) {
    remember(this.people, person.user_id, person, maxPeople);
  }

  /**
   * @param {string} userId
   * @returns {PersonRecord | null}
   */
  person(userId) {
    return this.contacts.get(userId) ?? this.people.get(userId) ?? null;
  }

  /** @param {string} userId */
  personName(userId) {
    return publicName(this.person(userId), this.t("participant"));
  }

  /** @param {ConversationRecord} conversation */
  chatName(conversation) {
    if (conversation.type === "direct" || conversation.type === "secret") {
      const peer = this.person(peerID(conversation, this.accountId));
      return publicName(peer, conversation.name || this.t(conversation.type));
    }
    return conversation.name || this.t(conversation.type);
  }

  /**
   * @param {PersonRecord | null | undefined} person
   * @param {string} [fallback]
   * @param {string} [sizeClass]
   */
  renderAvatar(person, fallback, sizeClass) {
    const name = publicName(person, fallback || this.t("participant"));
    return avatar(name, person ? this.avatars.get(person.user_id) : undefined, sizeClass);
  }

  /**
   * @param {ConversationRecord} conversation
   * @param {string} [sizeClass]
   */
  renderChatAvatar(conversation, sizeClass) {
    // Without a known peer or a name of its own, a conversation shows a
    // participant's initials: those of its type's text would read as a name.
    return this.renderAvatar(this.person(peerID(conversation, this.accountId)), conversation.name, sizeClass);
  }

  /** @param {string} userId */
  async loadPerson(userId) {
    if (!userId || this.person(userId) || this.loadingPeople.has(userId)) return;
    if (this.loadingPeople.size >= peopleBatch) return;
    this.loadingPeople.add(userId);
    try {
      const person = publicProfileRecord(await this.request("profile_public", { params: { user_id: userId } }), userId);
      if (!person || person.user_id !== userId) return;
      this.rememberPerson(person);
      this.renderApp();
      void this.loadAvatar(person);
    } catch {
      // Initials and neutral labels stay.
    } finally {
      this.loadingPeople.delete(userId);
    }
  }

  /**
   * @param {PersonRecord | null | undefined} person
   * @param {boolean} [replace]
   */
  async loadAvatar(person, replace = false) {
    if (!this.current || !person?.has_avatar || this.loadingAvatars.has(person.user_id)) return;
    const userId = person.user_id;
    if (!replace && (this.avatars.has(userId) || this.loadingAvatars.size >= peopleBatch)) return;
    this.loadingAvatars.add(userId);
    try {
      const blob = decodeMedia(await this.request("profile_avatar", { params: { user_id: userId } }));
      if (!avatarTypes.includes(blob.type) || !this.current) return;
      const old = this.avatars.get(userId);
      if (old) URL.revokeObjectURL(old);
      for (const [, url] of remember(this.avatars, userId, URL.createObjectURL(blob), maxAvatars)) {
        URL.revokeObjectURL(url);
      }
      this.renderApp();
    } catch {
      // Initials stay.
    } finally {
      this.loadingAvatars.delete(userId);
    }
  }

  /** Starts the loads of the people the screen shows; later calls pick up the rest. */
  loadVisiblePeople() {
    if (!this.current) return;
    const selected = this.selected;
    const shown = sortChats(this.chats.values()).slice(0, pageSize);
    for (const conversation of selected ? [selected, ...shown] : shown) {
      const peer = peerID(conversation, this.accountId);
      if (!peer) continue;
      const known = this.person(peer);
      if (known) void this.loadAvatar(known);
      else void this.loadPerson(peer);
    }
    if (this.tab === "contacts" || this.search.mode === "people") {
      const people = this.search.mode === "people" && this.search.results.length > 0
        ? this.search.results
        : [...this.contacts.values()];
      for (const person of people.slice(0, pageSize)) {
        if ("user_id" in person) void this.loadAvatar(/** @type {PersonRecord} */ (person));
      }
    }
  }

  /**
   * The known conversations in list order.
   * @returns {ConversationRecord[]} a copy of its own for the caller
   */
  sortedChats() {
    return this.listOrder().slice();
  }

  /**
   * The known conversations in list order, shared with the next call: the
   * caller only reads it. The order is worked out again only when a record
   * was added, replaced or dropped since the last call: every redraw asks
   * for it, and thousands of conversations cost a sort (and a copy).
   * @returns {readonly ConversationRecord[]}
   */
  listOrder() {
    const last = this.sortedMemo;
    if (last && last.records.length === this.chats.size) {
      let at = 0;
      for (const record of this.chats.values()) {
        if (record !== last.records[at]) break;
        at += 1;
      }
      if (at === last.records.length) return last.sorted;
    }
    const records = [...this.chats.values()];
    // Frozen: a caller that changed the shared array would change every later caller's list.
    const sorted = Object.freeze(sortChats(records));
    this.sortedMemo = { records, sorted };
    return sorted;
  }

  /**
   * The known conversations in list order whose name holds the trimmed
   * query, both in lower case for the page's language; all without a query.
   * @param {string} query
   * @returns {readonly ConversationRecord[]} shared with later calls: the caller only reads it
   */
  filteredChats(query) {
    const locale = this.app.locale;
    const needle = query.trim().toLocaleLowerCase(locale);
    const chats = this.listOrder();
    if (!needle) return chats;
    // Lower-casing for a language is slow enough to show across thousands
    // of names on every key typed: each name is lower-cased once.
    if (this.lowerNames.locale !== locale || this.lowerNames.names.size > lowerNameLimit) {
      this.lowerNames = { locale, names: new Map() };
    }
    const names = this.lowerNames.names;
    return chats.filter((chat) => {
      const name = this.chatName(chat);
      let lower = names.get(name);
      if (lower === undefined) {
        lower = name.toLocaleLowerCase(locale);
        names.set(name, lower);
      }
      return lower.includes(needle);
    });
  }

  cancelSearch() {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
  }

  /**
   * Starts a fresh search of that mode and query; other modes than "local" ask the gateway shortly after.
   * @param {SearchMode} mode
   * @param {string} [query]
   */
  updateSearch(mode, query = this.search.query) {
    this.cancelSearch();
    const search = newSearch(mode, query);
    this.search = search;
    if (mode !== "local" && query.trim().length >= searchMinimum) {
      search.loading = true;
      this.searchTimer = setTimeout(() => {
        this.searchTimer = null;
        void this.runSearch(search, false);
      }, searchDelay);
    }
    this.renderApp();
  }

  /**
   * One page of people for a query; null when the search stopped mattering.
   * @param {string} query
   * @param {string} cursor
   * @param {() => boolean} active
   * @returns {Promise<{people: PersonRecord[], cursor: string} | null>}
   */
  async findPeople(query, cursor, active) {
    const exact = exactQuery(query);
    /** @type {Record<string, unknown>} */
    const body = { q: query, limit: searchLimit };
    if (!exact) body.mode = "display_name";
    if (cursor) body.cursor = cursor;
    let answer = await this.request("people_search", { body });
    const read = (/** @type {unknown} */ value) =>
      /** @type {PersonRecord[]} */ (rows(value, "results").map(personRecord).filter(Boolean));
    if (!cursor && !exact && active() && read(answer).length === 0) {
      answer = await this.request("people_search", { body: { q: query, limit: searchLimit } });
    }
    if (!active()) return null;
    return { people: read(answer), cursor: isObject(answer) ? safeText(answer.next_cursor, 1024) : "" };
  }

  /**
   * @param {SearchState} search
   * @param {boolean} append
   */
  async runSearch(search, append) {
    const active = () => this.current && this.search === search;
    const query = safeText(search.query, addressLimit);
    try {
      if (search.mode === "people") {
        const page = await this.findPeople(query, append ? search.cursor : "", active);
        if (!page) return;
        if (append) {
          const merged = new Map(search.results.map((record) => [/** @type {PersonRecord} */ (record).user_id, record]));
          for (const person of page.people) merged.set(person.user_id, person);
          search.results = [...merged.values()];
        } else {
          search.results = page.people;
        }
        search.cursor = page.cursor;
        for (const person of page.people) this.rememberPerson(person);
      } else {
        const answer = await this.request("conversations_search", {
          query: { q: query, type: search.mode, limit: searchLimit },
        });
        if (!active()) return;
        search.results = /** @type {ConversationRecord[]} */ (
          rows(answer, "results").map(conversationRecord).filter(Boolean)
        );
      }
      search.error = "";
      this.loadVisiblePeople();
    } catch (failure) {
      if (!active()) return;
      search.error = errorKey(failure, "failed");
    } finally {
      if (active()) {
        search.loading = false;
        this.renderApp();
      }
    }
  }

  morePeople() {
    const search = this.search;
    if (search.loading || !search.cursor) return;
    search.loading = true;
    this.renderApp();
    void this.runSearch(search, true);
  }

  /**
   * On a narrow window one column shows: the detail (a conversation or a
   * settings page) or the list.
   * @param {boolean} detail
   */
  showDetail(detail) {
    this.mobileDetail = detail;
    this.renderApp();
  }

  /** @param {Tab} tab */
  changeTab(tab) {
    if (this.tab === "chats" && tab !== "chats") this.thread.cancelRecording();
    this.tab = tab;
    this.mobileDetail = tab === "settings";
    this.feedback = "";
    this.cancelSearch();
    this.search = newSearch(tab === "contacts" ? "people" : "local");
    if (tab === "settings" && !this.settings.consent) void this.loadConsent();
    this.renderApp();
    this.loadVisiblePeople();
  }

  /** @param {ConversationRecord} conversation */
  selectChat(conversation) {
    if (!this.current) throw new GatewayFailure("workspace_closed");
    if (!this.chats.has(conversation.chat_id)) this.chats.set(conversation.chat_id, conversation);
    this.tab = "chats";
    this.mobileDetail = true;
    this.feedback = "";
    this.thread.select(conversation);
    this.loadVisiblePeople();
  }

  /** @param {ConversationRecord} conversation */
  addChat(conversation) {
    this.listRevision += 1;
    this.chats.set(conversation.chat_id, conversation);
    this.selectChat(conversation);
  }

  /**
   * Finds a conversation again: in the list, starting from its own place,
   * and, unless the full record is required, by reading one message.
   * @param {ConversationRecord} conversation
   * @param {{requireRoster?: boolean}} [options]
   * @returns {Promise<ConversationRecord>}
   */
  async verifyExisting(conversation, { requireRoster = false } = {}) {
    const id = conversation.chat_id;
    const created = conversation.created_at;
    const placed = created !== "" && id.length > 1;
    if (placed || requireRoster) {
      /** @type {ListCursor | null} */
      let cursor = placed ? { before_created_at: created, before_conversation_id: id.slice(0, -1) } : null;
      const own = Date.parse(created);
      for (;;) {
        const answer = await this.request("conversations_list", { query: { limit: pageSize, ...(cursor ?? {}) } });
        const found = rows(answer, "conversations")
          .map(conversationRecord)
          .find((record) => record?.chat_id === id);
        if (found) return found;
        const nextAt = isObject(answer) ? safeText(answer.next_before_created_at, 40) : "";
        const nextId = isObject(answer) ? identifier(answer.next_before_conversation_id) : "";
        const nextTime = Date.parse(nextAt);
        if (Number.isNaN(nextTime) || (!Number.isNaN(own) && nextTime < own) || (requireRoster && !nextId)) {
          throw new GatewayFailure("forbidden", 403);
        }
        if (!requireRoster) break;
        if (cursor && cursor.before_created_at === nextAt && cursor.before_conversation_id === nextId) {
          throw new GatewayFailure("invalid_gateway_response");
        }
        cursor = { before_created_at: nextAt, before_conversation_id: nextId };
      }
    }
    await this.request("message_list", { params: { chat_id: id }, query: { limit: 1 } });
    return { ...conversation, owner_user_id: "", memberships: [], lifecycle_state: "unverified" };
  }

  /** @param {string} chatId */
  forgetChat(chatId) {
    this.chats.delete(chatId);
    this.thread.forget(chatId);
  }

  /** @param {string} chatId */
  removeChat(chatId) {
    this.listRevision += 1;
    if (this.pendingSelection?.chat_id === chatId) this.pendingSelection = null;
    this.forgetChat(chatId);
  }

  /** @param {ConversationRecord} conversation */
  markClosed(conversation) {
    this.listRevision += 1;
    this.chats.set(conversation.chat_id, { ...conversation, lifecycle_state: "closed" });
  }

  /** After a new realtime epoch: everything listed is confirmed again by the next refresh. */
  revalidateMembership() {
    this.listRevision += 1;
    this.pendingSelection = this.pendingSelection ?? this.selected;
    this.revalidating = true;
    this.cancelSearch();
    this.search.results = [];
    this.search.loading = false;
    this.chats.clear();
    this.cursor = null;
    this.paged = false;
    this.thread.invalidateHistory();
    for (const dialog of [...this.dialogs]) dialog.close();
    this.renderApp();
  }

  /** @param {PersonRecord} person @param {string} [error] */
  showPerson(person, error = "") {
    showPerson(this, person, error);
  }

  /** @param {ConversationRecord} conversation */
  showConversationOptions(conversation) {
    showConversationOptions(this, conversation);
  }

  /**
   * A modal dialog outside the page root, so that renders leave it alone.
   * @param {string} title
   * @returns {DialogSurface}
   */
  dialog(title) {
    const dialog = /** @type {HTMLDialogElement} */ (element("dialog", { class: "dialog", "aria-label": title }));
    const close = () => {
      if (dialog.open) dialog.close();
    };
    const body = element("div", { class: "dialog-body" });
    dialog.append(
      element(
        "header",
        { class: "dialog-head" },
        element("h2", null, title),
        button(this.t("close"), close, { caption: "×", class: "icon-button quiet", "data-action": "close-dialog" }),
      ),
      body,
    );
    dialog.addEventListener("close", () => {
      this.dialogs.delete(dialog);
      this.realtime.context();
      dialog.remove();
    });
    document.body.append(dialog);
    this.dialogs.add(dialog);
    this.realtime.context();
    dialog.showModal();
    return { body, close, dialog };
  }

  /**
   * Runs a dialog's gateway step with its controls disabled; a failure shows in the dialog.
   * @param {DialogSurface & {busy?: boolean}} surface
   * @param {() => Promise<unknown>} step
   * @param {{closeOnSuccess?: boolean}} [options]
   */
  async performDialog(surface, step, { closeOnSuccess = true } = {}) {
    if (surface.busy) return;
    surface.busy = true;
    /** @type {Array<HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>} */
    const disabled = [];
    for (const control of surface.body.querySelectorAll("button, input, select, textarea")) {
      const field = /** @type {HTMLButtonElement} */ (control);
      if (field.disabled) continue;
      field.disabled = true;
      disabled.push(field);
    }
    surface.body.querySelector(":scope > .dialog-error")?.remove();
    try {
      await step();
      if (closeOnSuccess && surface.dialog.open) surface.close();
    } catch (failure) {
      if (this.current && surface.dialog.open) {
        const alert = status(this.t(errorKey(failure, "failed")), true, true);
        alert.classList.add("dialog-error");
        surface.body.append(alert);
      }
    } finally {
      surface.busy = false;
      for (const field of disabled) field.disabled = false;
    }
  }

  /**
   * Asks before a step: a dialog with the message, a danger button that runs it, and cancel.
   * @param {string} messageKey
   * @param {string} buttonKey
   * @param {() => Promise<unknown>} step
   */
  confirm(messageKey, buttonKey, step) {
    const surface = this.dialog(this.t(messageKey));
    surface.body.append(
      element(
        "div",
        { class: "dialog-actions" },
        button(this.t(buttonKey), () => void this.performDialog(surface, step), {
          class: "danger",
          "data-action": "confirm",
        }),
        button(this.t("cancel"), surface.close),
      ),
    );
    return surface;
  }

  /** Throws when the workspace is no longer the page's. */
  assertCurrent() {
    if (!this.current) throw new GatewayFailure("workspace_closed");
  }

  afterRender() {
    this.thread.afterRender();
    this.realtime.context();
  }

  /**
   * The workspace's element, the same one on every render: a column that
   * is drawn again replaces the old one, one kept by its view stays in place.
   * @returns {HTMLElement}
   */
  render() {
    const view = (this.view ??= element("div", { class: "workspace" }));
    view.dataset.detail = this.mobileDetail ? "true" : "false";
    patchChildren(view, [
      renderRail(this),
      renderNavigator(this),
      this.tab === "settings" ? renderSettings(this) : renderConversation(this.thread, this.openConversation),
    ]);
    return view;
  }

  dispose() {
    this.disposed = true;
    this.endRehearsal?.();
    this.cancelSearch();
    this.realtime.stop();
    this.thread.dispose();
    for (const dialog of [...this.dialogs]) {
      if (dialog.open) dialog.close();
      dialog.remove();
    }
    this.dialogs.clear();
    for (const url of this.avatars.values()) URL.revokeObjectURL(url);
    this.avatars.clear();
    this.chats.clear();
    this.people.clear();
    this.contacts.clear();
    this.search = newSearch();
    this.settings = newSettings();
    this.sortedMemo = null;
    this.lowerNames = { locale: "", names: new Map() };
  }
}
