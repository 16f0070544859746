// The first two columns of the workspace: the rail with its three sections
// and the theme switch, and the list column with conversations, contacts,
// the search box and its modes. Its second half holds the dialogs that change
// who the account talks to: a person, a discovered conversation, creating and
// editing groups and channels, a group's roster and member picker, and the
// options of a conversation. Names and descriptions come from other people
// and enter the document only as text.

import {
  ChildList,
  brandImageSource,
  button,
  element,
  field,
  form,
  icon,
  patchChildren,
  sameInputs,
  status,
  updateInPlace,
} from "./dom.js";
import { GatewayFailure, errorKey } from "./bridge.js";
import {
  addressLimit,
  clientId,
  conversationRecord,
  dateLabel,
  identifier,
  peerID,
  publicName,
  publicProfileRecord,
  safeText,
  telephonePattern,
  timeOfDay,
} from "./model.js";

/** @typedef {import("./workspace.js").Workspace} Workspace */
/** @typedef {import("./workspace.js").SearchMode} SearchMode */
/** @typedef {import("./workspace.js").Tab} Tab */
/** @typedef {import("./workspace.js").DialogSurface} DialogSurface */
/** @typedef {import("./model.js").PersonRecord} PersonRecord */
/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */
/** @typedef {import("./model.js").MessageRecord} MessageRecord */

/** Search modes and their labels. @type {ReadonlyArray<readonly [SearchMode, string]>} */
export const modes = Object.freeze([
  ["local", "allChats"],
  ["people", "people"],
  ["group", "groups"],
  ["channel", "channels"],
]);

/** Sections of the rail and their icons (the settings icon is the "⚙" symbol). @type {ReadonlyArray<readonly [Tab, string]>} */
export const navigation = Object.freeze([
  ["chats", "chats"],
  ["contacts", "person"],
  ["settings", "settings"],
]);

/** Contacts shown at a time in a picker. */
export const contactPageSize = 25;
/** Roster names resolved at a time. */
export const profileBatchSize = 3;
/** Contacts offered as publishers of a new channel. */
export const publisherChoices = 100;
/** Participations that mean the account already takes part. */
export const joinedParticipations = Object.freeze(["member", "subscriber", "publisher", "owner", "admin"]);

const nameLimit = 64;
const descriptionLimit = 250;
const candidateIdLimit = 128;

/**
 * The unread badge's caption.
 * @param {number} count
 */
export function unreadCaption(count) {
  return count > 99 ? "99+" : String(count);
}

/**
 * The search mode a text typed into the box asks for: a text that looks like
 * an address or a telephone number leaves the list filter for people search.
 * @param {SearchMode} mode
 * @param {string} text
 * @returns {SearchMode}
 */
export function typedMode(mode, text) {
  if (mode === "local" && (text.includes("@") || telephonePattern.test(text))) return "people";
  return mode;
}

/**
 * A member's label: display name with the nickname in brackets when both
 * are present and differ; a name equal to the user id counts as absent.
 * @param {PersonRecord | null | undefined} person
 * @param {string} fallback
 */
export function groupPersonLabel(person, fallback) {
  if (!person) return fallback;
  const name = person.display_name === person.user_id ? "" : person.display_name;
  const nickname = person.nickname === person.user_id ? "" : person.nickname;
  if (name && nickname && name !== nickname) return `${name} (${nickname})`;
  return name || nickname || fallback;
}

/**
 * Whether a person may be offered as a new member.
 * @param {PersonRecord} person
 * @param {string} accountId
 * @param {Set<string>} [members]
 */
export function eligible(person, accountId, members = new Set()) {
  return person.user_id !== accountId && person.user_id.length <= candidateIdLimit && !members.has(person.user_id);
}

/**
 * The list's preview of a conversation: its last loaded message, else its description, else its type.
 * @param {Workspace} workspace
 * @param {ConversationRecord} conversation
 * @param {MessageRecord | null} last its last loaded message
 */
function preview(workspace, conversation, last) {
  const t = workspace.app.t;
  if (last) {
    if (last.secret) return t("secretMessage");
    if (last.deleted) return t("removedMessage");
    if (last.body) return last.body;
    return last.attachments[0]?.kind === "voice" ? t("voice") : t("attachment");
  }
  return conversation.description || t(conversation.type);
}

/**
 * When a conversation last saw activity: its last loaded message, else its record's change.
 * @param {ConversationRecord} conversation
 * @param {MessageRecord | null} last its last loaded message
 */
function activityStamp(conversation, last) {
  return last?.created_at || conversation.updated_at || conversation.created_at;
}

/**
 * A row's time of a conversation's last activity, in the page's language.
 * @param {Workspace} workspace
 * @param {string} time its timestamp (`activityStamp`)
 */
function activityTime(workspace, time) {
  const key = `${workspace.app.locale} ${time}`;
  let label = timeLabels.get(key);
  if (label === undefined) {
    label = dateLabel(time, workspace.app.locale, timeOfDay);
    if (timeLabels.size >= timeLabelLimit) timeLabels.clear();
    timeLabels.set(key, label);
  }
  return label;
}

/** Row times by language and timestamp: formatting thousands of them on every redraw costs more than the redraw. */
const timeLabels = new Map();
const timeLabelLimit = 20_000;

/**
 * An empty list's message, with a retry when one is given.
 * @param {string} text
 * @param {(() => void) | null} [retry]
 * @param {string} [retryLabel]
 */
function listMessage(text, retry = null, retryLabel = "") {
  return element(
    "div",
    { class: "list-message" },
    status(text, Boolean(retry), true),
    retry && button(retryLabel, retry, { class: "quiet", "data-action": "retry" }),
  );
}

/**
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
export function renderRail(workspace) {
  const app = workspace.app;
  return keptPart(workspace, "rail", [app.t, app.theme, workspace.tab], buildRail);
}

/**
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
function buildRail(workspace) {
  const app = workspace.app;
  const t = app.t;
  const other = app.theme === "dark" ? "light" : "dark";
  return element(
    "nav",
    { class: "rail", "aria-label": t("navigation") },
    element("span", { class: "rail-brand" }, element("img", { class: "brand-image", src: brandImageSource, alt: "", width: 41, height: 41 })),
    navigation.map(([tab, iconName]) =>
      button(t(tab), () => workspace.changeTab(tab), {
        class: "rail-button",
        "aria-current": workspace.tab === tab ? "page" : false,
        "data-tab": tab,
        caption: [icon(iconName), element("span", { class: "rail-caption" }, t(tab))],
      }),
    ),
    element("span", { class: "rail-spacer" }),
    button(t(other), () => app.setTheme(other), {
      class: "rail-button theme-switch",
      "data-action": "theme",
      caption: app.theme === "dark" ? "☼" : "☾",
    }),
  );
}

/**
 * The rail and the list column's header, kept per workspace while what they
 * show stays the same: a redraw for a change elsewhere (a page of older
 * messages, a new message) then leaves them, their style and their layout alone.
 * @type {WeakMap<Workspace, Map<string, {inputs: readonly unknown[], node: HTMLElement}>>}
 */
const keptParts = new WeakMap();

/**
 * The part kept under `name` when its inputs are the same (compared with
 * Object.is), else a new one from `build`: a function of the workspace, not a
 * closure, so that a redraw that keeps the part makes none.
 * @param {Workspace} workspace
 * @param {string} name
 * @param {readonly unknown[]} inputs
 * @param {(workspace: Workspace) => HTMLElement} build
 */
function keptPart(workspace, name, inputs, build) {
  let parts = keptParts.get(workspace);
  if (!parts) {
    parts = new Map();
    keptParts.set(workspace, parts);
  }
  const known = parts.get(name);
  if (known && sameInputs(known.inputs, inputs)) return known.node;
  const node = build(workspace);
  parts.set(name, { inputs, node });
  return node;
}

/**
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
export function renderNavigator(workspace) {
  const app = workspace.app;
  const t = app.t;
  if (workspace.tab === "settings") return settingsNavigator(workspace);
  const contacts = workspace.tab === "contacts";
  const search = workspace.search;
  const searching = search.mode !== "local";
  const inputs = [t, workspace.tab, search.mode, showsModes(workspace), app.offline, workspace.feedback];
  const header = keptPart(workspace, "header", inputs, buildListHeader);
  // What the user types is the query already; only a change made by the page is written back.
  const input = header.querySelector('input[data-focus="list-search"]');
  if (input instanceof HTMLInputElement && input.value !== search.query) input.value = search.query;
  if (!searching && !contacts) return chatList(workspace, header);
  return element(
    "section",
    { class: "navigator", "aria-label": t(contacts ? "contacts" : "chatList") },
    header,
    element(
      "div",
      { class: "navigator-list", "data-scroll": `navigator-${workspace.tab}` },
      searching ? searchRows(workspace) : contactRows(workspace),
    ),
  );
}

/**
 * The list column of the settings section.
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
function settingsNavigator(workspace) {
  const app = workspace.app;
  const t = app.t;
  return element(
    "section",
    { class: "navigator", "aria-label": t("settings") },
    element("header", { class: "navigator-head" }, element("h2", null, t("settings"))),
    element(
      "div",
      { class: "navigator-list settings-menu" },
      button(t("profile"), () => workspace.showDetail(true), { "data-action": "profile" }),
      button(t("logout"), () => workspace.confirm("logoutPrompt", "logout", async () => void app.logout(workspace)), {
        class: "danger",
        "data-action": "logout",
      }),
    ),
  );
}

/**
 * Whether the list column's header shows the search's modes: while a query is typed, in contacts, or searching.
 * @param {Workspace} workspace
 */
function showsModes(workspace) {
  const search = workspace.search;
  return search.query !== "" || workspace.tab === "contacts" || search.mode !== "local";
}

/**
 * The list column's header: its title and action, the search box and the search's modes.
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
function buildListHeader(workspace) {
  const app = workspace.app;
  const t = app.t;
  const contacts = workspace.tab === "contacts";
  const search = workspace.search;
  const showModes = showsModes(workspace);
  const findContact = () => {
    workspace.changeTab("contacts");
    workspace.updateSearch("people", "");
    focusSearch();
  };
  return element(
    "header",
    { class: "navigator-head" },
    element(
      "div",
      { class: "navigator-title" },
      element("h2", null, t(contacts ? "contacts" : "chats")),
      contacts
        ? button(t("findContact"), findContact, { caption: "+", class: "icon-button primary", "data-action": "find-contact" })
        : button(t("newChat"), () => showCreation(workspace), { caption: "+", class: "icon-button primary", "data-action": "new-chat" }),
    ),
    element(
      "label",
      { class: "search-box" },
      icon("search"),
      element("input", {
        type: "search",
        "aria-label": t("search"),
        placeholder: t("searchPlaceholder"),
        maxlength: addressLimit,
        "data-focus": "list-search",
        value: search.query,
        on: {
          input: (/** @type {Event} */ event) => {
            const text = /** @type {HTMLInputElement} */ (event.target).value;
            workspace.updateSearch(typedMode(workspace.search.mode, text), text);
          },
        },
      }),
    ),
    showModes &&
      element(
        "div",
        { class: "search-modes", role: "group", "aria-label": t("search") },
        modes.map(([mode, label]) =>
          button(t(label), () => workspace.updateSearch(mode, workspace.search.query), {
            class: "mode",
            "aria-pressed": search.mode === mode ? "true" : "false",
            "data-mode": mode,
          }),
        ),
      ),
    app.offline && status(t("offline"), false, true),
    workspace.feedback && status(t(workspace.feedback), false, true),
  );
}

function focusSearch() {
  requestAnimationFrame(() => {
    const box = document.querySelector('[data-focus="list-search"]');
    if (box instanceof HTMLElement) box.focus();
  });
}

/** The height of a conversation row plus the gap to the next, in pixels; the style sheet fixes rows at this pitch. */
export const rowPitch = 70;
/** Rows drawn beyond the visible part of the list, above and below it. */
export const rowMargin = 24;
/** The drawn part of the list moves by whole steps of this many rows, so that scrolling seldom changes it. */
export const rowStep = 12;
/** Row elements kept for reuse beyond those on screen. */
const rowCacheLimit = 400;

/**
 * The rows of a list of `count` to draw: those in view, between `top` and
 * `top + height` pixels, widened by a margin and rounded out to whole
 * steps, plus the focused row with its neighbours wherever it is, so that
 * the focus survives scrolling away and the keyboard moves on from it.
 * @param {number} count
 * @param {number} top
 * @param {number} height
 * @param {number} [focused] the focused row's index, -1 for none
 * @returns {Array<[number, number]>} sorted, disjoint ranges [start, end)
 */
export function rowRanges(count, top, height, focused = -1) {
  if (count <= 0) return [];
  const view = Math.max(0, height);
  const end = Math.max(0, count * rowPitch - view);
  const from = Math.min(Math.max(0, top), end);
  const firstSeen = Math.floor(from / rowPitch);
  const endSeen = Math.ceil((from + view) / rowPitch);
  /** @type {Array<[number, number]>} */
  const ranges = [
    [
      Math.max(0, Math.floor(firstSeen / rowStep) * rowStep - rowMargin),
      Math.min(count, Math.ceil(endSeen / rowStep) * rowStep + rowMargin),
    ],
  ];
  if (Number.isInteger(focused) && focused >= 0 && focused < count) {
    ranges.push([Math.max(0, focused - 1), Math.min(count, focused + 2)]);
    ranges.sort((a, b) => a[0] - b[0]);
    if (ranges[1][0] <= ranges[0][1]) return [[ranges[0][0], Math.max(ranges[0][1], ranges[1][1])]];
  }
  return ranges;
}

/**
 * The index in `chats` of the conversation whose row has the focus, -1 when none has.
 * @param {readonly ConversationRecord[]} chats
 */
function focusedRow(chats) {
  const active = document.activeElement;
  const id = active instanceof HTMLElement ? active.dataset.chatRow : undefined;
  return id === undefined ? -1 : chats.findIndex((chat) => chat.chat_id === id);
}

/**
 * @typedef {object} ListView the conversation list's own elements, kept
 *   across renders so that its rows stay in the document (and keep their
 *   layout, their focus and the scroll position) while the rest is redrawn
 * @property {HTMLElement} section
 * @property {HTMLElement} scroller
 * @property {HTMLElement} holder
 * @property {{chats: readonly ConversationRecord[], selected: string, drawn: Array<[number, number]>} | null} state
 */

/** @type {WeakMap<Workspace, ListView>} */
const listViews = new WeakMap();
const listScroll = "navigator-chats";

/**
 * The conversation list's elements for this workspace, made once.
 * @param {Workspace} workspace
 * @returns {ListView}
 */
function listView(workspace) {
  const kept = listViews.get(workspace);
  if (kept) return kept;
  const holder = element("div", { class: "chat-rows" });
  const scroller = element("div", { class: "navigator-list", "data-scroll": listScroll });
  const section = element("section", { class: "navigator" });
  /** @type {ListView} */
  const view = { section, scroller, holder, state: null };
  const follow = () => {
    const state = view.state;
    if (!state || !holder.isConnected) return;
    const focused = scroller.contains(document.activeElement) ? focusedRow(state.chats) : -1;
    // Until the frame after a render, the position to use is the one that render keeps.
    const next = rowRanges(state.chats.length, workspace.app.scrollOffset(listScroll), scroller.clientHeight, focused);
    if (sameRanges(next, state.drawn)) return;
    state.drawn = next;
    drawRows(workspace, holder, state.chats, next, state.selected);
  };
  scroller.addEventListener("scroll", follow, { passive: true });
  // A row reached with the keyboard keeps rows drawn around it.
  scroller.addEventListener("focusin", follow);
  listViews.set(workspace, view);
  return view;
}

/**
 * The list column of the chats section: the header drawn anew, the list in
 * the elements it keeps. Thousands of conversations stay quick to redraw:
 * only the rows in view and a margin around them are elements, the rest is
 * empty space of the same height, so the scroll bar and position stay true.
 * @param {Workspace} workspace
 * @param {HTMLElement} header
 */
function chatList(workspace, header) {
  const t = workspace.app.t;
  const view = listView(workspace);
  const { section, scroller, holder } = view;
  const chats = workspace.filteredChats(workspace.search.query);
  const list = new ChildList(scroller);
  if (chats.length === 0) {
    view.state = null;
    if (workspace.listError) list.add(listFailure(workspace));
    else if (workspace.search.query.trim()) list.add(listMessage(t("searchEmpty")));
    else list.add(listMessage(t(workspace.ready && !workspace.revalidating ? "noChats" : "loading")));
  } else {
    const selected = workspace.thread.chatId;
    const height = scroller.isConnected && scroller.clientHeight > 0 ? scroller.clientHeight : window.innerHeight;
    const drawn = rowRanges(chats.length, workspace.app.scrollOffset(listScroll), height, focusedRow(chats));
    view.state = { chats, selected, drawn };
    holder.dataset.rows = String(chats.length);
    drawRows(workspace, holder, chats, drawn, selected);
    // A failure to load stays out of a list that has rows: the offline line
    // above says what most of them mean, and the rows are still worth reading.
    trimRowCache(workspace, chats, drawn);
    list.add(holder);
    if (workspace.cursor !== null) list.add(moreChats(workspace));
  }
  list.finish();
  section.setAttribute("aria-label", t("chatList"));
  patchChildren(section, [header, scroller]);
  return section;
}

/**
 * The list's failure to load, with a retry.
 * @param {Workspace} workspace
 */
function listFailure(workspace) {
  const t = workspace.app.t;
  return listMessage(t(workspace.listError), () => void workspace.loadChats(false), t("retry"));
}

/**
 * The button that loads the next page of conversations.
 * @param {Workspace} workspace
 */
function moreChats(workspace) {
  return button(workspace.app.t("moreResults"), () => void workspace.loadChats(true), {
    class: "quiet more-results",
    disabled: workspace.listLoading,
    "data-action": "more-chats",
  });
}

/**
 * @param {Array<[number, number]>} left
 * @param {Array<[number, number]>} right
 */
function sameRanges(left, right) {
  return left.length === right.length && left.every(([start, end], i) => start === right[i][0] && end === right[i][1]);
}

/**
 * Draws the rows of `ranges` in `holder`, with spacers standing for the rows between them.
 * @param {Workspace} workspace
 * @param {HTMLElement} holder
 * @param {readonly ConversationRecord[]} chats
 * @param {Array<[number, number]>} ranges
 * @param {string} selected
 */
function drawRows(workspace, holder, chats, ranges, selected) {
  const list = new ChildList(holder);
  let next = 0;
  for (const [start, end] of ranges) {
    if (start > next) list.add(spacer(list, start - next));
    for (let i = start; i < end; i += 1) list.add(chatRow(workspace, chats[i], chats[i].chat_id === selected));
    next = Math.max(next, end);
  }
  if (chats.length > next) list.add(spacer(list, chats.length - next));
  list.finish();
}

/** @param {Element} child */
const isSpacer = (child) => child.className === "row-spacer";

/**
 * Empty space of `count` rows; the list's gap after it makes up the full pitch.
 * The spacer standing where it goes is kept: a new one put in before it would
 * leave every row after it out of place.
 * @param {ChildList} list
 * @param {number} count
 */
function spacer(list, count) {
  const node = list.reuse(isSpacer) ?? element("div", { class: "row-spacer", "aria-hidden": "true" });
  const height = `${count * rowPitch - rowGap}px`;
  if (node.style.height !== height) node.style.height = height;
  return node;
}

/** The gap between two rows of the list, in pixels (part of the pitch). */
const rowGap = 2;

/**
 * Drops cached rows of conversations no longer known, and, past the limit, every row not drawn now.
 * @param {Workspace} workspace
 * @param {readonly ConversationRecord[]} chats
 * @param {Array<[number, number]>} drawn
 */
function trimRowCache(workspace, chats, drawn) {
  const kept = rowCache.get(workspace);
  if (!kept) return;
  for (const id of kept.keys()) if (!workspace.chats.has(id)) kept.delete(id);
  if (kept.size <= rowCacheLimit) return;
  const shown = new Set(drawn.flatMap(([start, end]) => chats.slice(start, end).map((chat) => chat.chat_id)));
  for (const id of kept.keys()) if (!shown.has(id)) kept.delete(id);
}

/**
 * A conversation's row, with the values it shows, kept while they stay the
 * same. Compared one by one, so that a redraw that keeps the row makes nothing for it.
 * @typedef {object} KeptRow
 * @property {boolean} selected
 * @property {string} name
 * @property {string} preview
 * @property {string} locale
 * @property {string} time the timestamp the row's time shows
 * @property {number} unread
 * @property {string} peerName
 * @property {string} picture the peer's avatar URL, or empty
 * @property {HTMLElement} node
 */

/**
 * @param {Workspace} workspace
 * @param {ConversationRecord} chat
 * @param {boolean} selected
 */
function chatRow(workspace, chat, selected) {
  const locale = workspace.app.locale;
  const name = workspace.chatName(chat);
  const last = workspace.thread.lastMessage(chat.chat_id);
  const text = preview(workspace, chat, last);
  const time = activityStamp(chat, last);
  const unread = chat.unread_count;
  const peer = workspace.person(peerID(chat, workspace.accountId));
  const peerName = publicName(peer, "");
  const picture = peer ? (workspace.avatars.get(peer.user_id) ?? "") : "";
  let rows = rowCache.get(workspace);
  if (!rows) {
    rows = new Map();
    rowCache.set(workspace, rows);
  }
  // A row whose every shown value is unchanged is the same element again,
  // with nothing built for it.
  const kept = rows.get(chat.chat_id);
  if (
    kept &&
    kept.selected === selected &&
    kept.name === name &&
    kept.preview === text &&
    kept.locale === locale &&
    kept.time === time &&
    kept.unread === unread &&
    kept.peerName === peerName &&
    kept.picture === picture
  ) {
    return kept.node;
  }
  const fresh = buildChatRow(workspace, chat, selected, name, text, time, unread);
  // A changed row is brought to its new values in place: a list refresh or a
  // message arriving between the press and the release of a click on it must
  // not take the element under the pointer away, and the click with it.
  const node = kept ? kept.node : fresh;
  if (kept) updateInPlace(node, fresh);
  rows.set(chat.chat_id, { selected, name, preview: text, locale, time, unread, peerName, picture, node });
  return node;
}

/** Rows by chat id, per workspace. @type {WeakMap<Workspace, Map<string, KeptRow>>} */
const rowCache = new WeakMap();

/**
 * @param {Workspace} workspace
 * @param {ConversationRecord} chat
 * @param {boolean} selected
 * @param {string} name
 * @param {string} text its preview
 * @param {string} time when it last saw activity (`activityStamp`)
 * @param {number} unread
 */
function buildChatRow(workspace, chat, selected, name, text, time, unread) {
  const t = workspace.app.t;
  const chatId = chat.chat_id;
  // The record may be replaced while the row stays: a click selects the one listed now.
  const select = () => {
    const current = workspace.chats.get(chatId);
    if (current) workspace.selectChat(current);
  };
  return button(name, select, {
    class: "chat-row",
    "data-chat-row": chat.chat_id,
    "data-focus": `chat-row-${chat.chat_id}`,
    "aria-current": selected ? "true" : false,
    caption: [
      workspace.renderChatAvatar(chat),
      element(
        "span",
        { class: "row-text" },
        element("span", { class: "row-name" }, name),
        element("span", { class: "row-preview" }, text),
      ),
      element(
        "span",
        { class: "row-meta" },
        element("span", { class: "row-time" }, activityTime(workspace, time)),
        unread > 0 &&
          element("span", { class: "badge", "aria-label": `${t("unread")} ${unread}` }, unreadCaption(unread)),
      ),
    ],
  });
}

/**
 * @param {Workspace} workspace
 * @returns {HTMLElement[]}
 */
function contactRows(workspace) {
  const t = workspace.app.t;
  const locale = workspace.app.locale;
  const people = [...workspace.contacts.values()].sort((a, b) =>
    publicName(a, "").localeCompare(publicName(b, ""), locale),
  );
  if (people.length === 0) {
    if (workspace.contactError) {
      return [listMessage(t(workspace.contactError), () => void workspace.loadContacts(), t("retry"))];
    }
    return [listMessage(t(workspace.ready ? "noContacts" : "loading"))];
  }
  return people.map((person) => personRow(workspace, person));
}

/**
 * @param {Workspace} workspace
 * @returns {Array<HTMLElement | false>}
 */
function searchRows(workspace) {
  const t = workspace.app.t;
  const search = workspace.search;
  if (search.loading && search.results.length === 0) return [listMessage(t("loading"))];
  if (search.error) {
    return [listMessage(t(search.error), () => workspace.updateSearch(search.mode, search.query), t("retry"))];
  }
  if (search.mode === "people" && search.query.trim() === "") {
    return [status(t("searchHint"), false, true), ...(workspace.tab === "contacts" ? contactRows(workspace) : [])];
  }
  if (search.results.length === 0) return [listMessage(t(search.query.trim() ? "searchEmpty" : "search"))];
  if (search.mode === "people") {
    return [
      ...search.results.map((person) => personRow(workspace, /** @type {PersonRecord} */ (person))),
      search.cursor !== "" &&
        button(t("moreResults"), () => workspace.morePeople(), {
          class: "quiet more-results",
          disabled: search.loading,
          "data-action": "more-people",
        }),
    ];
  }
  return search.results.map((chat) => discoveryRow(workspace, /** @type {ConversationRecord} */ (chat)));
}

/**
 * @param {Workspace} workspace
 * @param {PersonRecord} person
 */
function personRow(workspace, person) {
  const t = workspace.app.t;
  const name = publicName(person, t("participant"));
  const open = async () => {
    try {
      await openDirect(workspace, person);
    } catch {
      if (workspace.current) showPerson(workspace, person, "failed");
    }
  };
  return element(
    "div",
    { class: "person-row", "data-person-row": person.user_id },
    button(name, () => showPerson(workspace, person), {
      class: "person-open",
      caption: [
        workspace.renderAvatar(person),
        element(
          "span",
          { class: "row-text" },
          element("span", { class: "row-name" }, name),
          element("span", { class: "row-preview" }, person.status_text || person.nickname),
        ),
      ],
    }),
    person.user_id !== workspace.accountId &&
      button(t("openChat"), () => void open(), {
        class: "icon-button quiet",
        caption: icon("chats"),
        "data-action": "open-chat",
      }),
  );
}

/**
 * @param {Workspace} workspace
 * @param {ConversationRecord} chat
 */
function discoveryRow(workspace, chat) {
  const t = workspace.app.t;
  const name = workspace.chatName(chat);
  return button(name, () => {
    const known = workspace.chats.get(chat.chat_id);
    if (known) workspace.selectChat(known);
    else showDiscovery(workspace, chat);
  }, {
    class: "chat-row discovery-row",
    "data-discovery-row": chat.chat_id,
    caption: [
      workspace.renderChatAvatar(chat),
      element(
        "span",
        { class: "row-text" },
        element("span", { class: "row-name" }, name),
        element("span", { class: "row-preview" }, chat.description || t(chat.type)),
      ),
    ],
  });
}

// ---------------------------------------------------------------- dialogs

/**
 * Opens (or makes) the direct conversation with a person.
 * @param {Workspace} workspace
 * @param {PersonRecord} person
 */
export async function openDirect(workspace, person) {
  const answer = await workspace.request("direct_open", { body: { peer_user_id: person.user_id } });
  const record = conversationRecord(
    typeof answer === "object" && answer !== null && !Array.isArray(answer) ? { ...answer, type: "direct" } : null,
  );
  if (!record) throw new GatewayFailure("invalid_gateway_response");
  workspace.rememberPerson(person);
  workspace.addChat(record);
  void workspace.loadChats(false);
}

/**
 * A dialog head: avatar, name and a line below.
 * @param {HTMLElement} picture
 * @param {string} name
 * @param {string} line
 */
function dialogHead(picture, name, line) {
  return element(
    "div",
    { class: "profile-head" },
    picture,
    element("div", null, element("h3", null, name), line && element("p", { class: "muted" }, line)),
  );
}

/**
 * @param {Workspace} workspace
 * @param {PersonRecord} person
 * @param {string} [error] a catalogue key shown as an alert
 */
export function showPerson(workspace, person, error = "") {
  if (!workspace.current) return;
  const t = workspace.app.t;
  const name = publicName(person, t("participant"));
  const surface = workspace.dialog(name);
  surface.body.append(dialogHead(workspace.renderAvatar(person, "", "large"), name, person.status_text));
  if (error) surface.body.append(status(t(error), true, true));
  if (person.user_id === workspace.accountId) return;
  const isContact = workspace.contacts.has(person.user_id);
  const changeContact = async () => {
    if (isContact) {
      await workspace.request("contact_remove", { params: { user_id: person.user_id } });
      workspace.contacts.delete(person.user_id);
      workspace.feedback = "contactRemoved";
    } else {
      await workspace.request("contact_add", { body: { user_id: person.user_id } });
      workspace.contacts.set(person.user_id, person);
      workspace.rememberPerson(person);
      workspace.feedback = "contactAdded";
    }
    workspace.renderApp();
  };
  surface.body.append(
    element(
      "div",
      { class: "dialog-actions" },
      button(t("openChat"), () => void workspace.performDialog(surface, () => openDirect(workspace, person)), {
        class: "primary",
        "data-action": "open-chat",
      }),
      button(t(isContact ? "contactRemove" : "contactAdd"), () => void workspace.performDialog(surface, changeContact), {
        "data-action": isContact ? "contact-remove" : "contact-add",
      }),
    ),
  );
}

/**
 * @param {Workspace} workspace
 * @param {ConversationRecord} chat
 */
function showDiscovery(workspace, chat) {
  const t = workspace.app.t;
  const surface = workspace.dialog(workspace.chatName(chat));
  const joined = joinedParticipations.includes(chat.participation);
  const caption = joined ? "openChat" : chat.type === "channel" ? "subscribe" : "join";
  const step = async () => {
    /** @type {ConversationRecord | null} */
    let record = null;
    if (joined) {
      record = await workspace.verifyExisting(chat);
    } else {
      const answer =
        chat.type === "channel"
          ? await workspace.request("channel_subscribe", { params: { channel_id: chat.chat_id } })
          : await workspace.request("group_join", { params: { group_id: chat.chat_id } });
      record = conversationRecord(answer) ?? (await workspace.verifyExisting(chat));
    }
    if (!surface.dialog.open) return;
    workspace.addChat(record);
    void workspace.loadChats(false);
  };
  surface.body.append(
    dialogHead(workspace.renderChatAvatar(chat, "large"), workspace.chatName(chat), chat.description || t(chat.type)),
    element(
      "div",
      { class: "dialog-actions" },
      button(t(caption), () => void workspace.performDialog(surface, step), { class: "primary", "data-action": caption }),
    ),
  );
}

/** @param {Workspace} workspace */
export function showCreation(workspace) {
  const t = workspace.app.t;
  const surface = workspace.dialog(t("newChat"));
  const then = (/** @type {() => void} */ next) => () => {
    surface.close();
    next();
  };
  surface.body.append(
    element(
      "div",
      { class: "dialog-menu" },
      button(t("findContact"), then(() => {
        workspace.changeTab("contacts");
        workspace.updateSearch("people", "");
        focusSearch();
      }), { "data-action": "find-contact" }),
      button(t("newGroup"), then(() => editConversation(workspace, null, "group")), { "data-action": "new-group" }),
      button(t("newChannel"), then(() => editConversation(workspace, null, "channel")), { "data-action": "new-channel" }),
    ),
  );
}

/**
 * The ticked member ids of a form that are valid identifiers.
 * @param {HTMLFormElement} node
 */
function tickedMembers(node) {
  return new FormData(node)
    .getAll("member")
    .map((value) => identifier(value))
    .filter(Boolean);
}

/**
 * A checkbox or radio choice of a person.
 * @param {PersonRecord} person
 * @param {string} label
 * @param {"checkbox" | "radio"} [type]
 */
function personChoice(person, label, type = "checkbox") {
  return element(
    "label",
    { class: "check member-choice" },
    element("input", { type, name: "member", value: person.user_id }),
    element("span", null, label),
  );
}

/**
 * The creation dialog of a group or channel, or the editing dialog of an existing one.
 * @param {Workspace} workspace
 * @param {ConversationRecord | null} existing
 * @param {"group" | "channel"} type
 */
export function editConversation(workspace, existing, type) {
  const t = workspace.app.t;
  const editing = existing !== null;
  const kind = existing ? existing.type : type;
  const channel = kind === "channel";
  const surface = workspace.dialog(t(editing ? "editDetails" : channel ? "newChannel" : "newGroup"));
  const chatId = existing ? existing.chat_id : clientId(channel ? "chn_" : "grp_");
  const submit = /** @type {HTMLButtonElement} */ (
    element("button", { type: "submit", class: "primary", "data-action": "save" }, t(editing ? "save" : "create"))
  );
  const members = element("div", { class: "member-picker" });

  const save = async (/** @type {Record<string, string>} */ values, /** @type {HTMLFormElement} */ node) => {
    const name = safeText(values.name, nameLimit);
    const description = safeText(values.description, descriptionLimit);
    const chosen = tickedMembers(node);
    await workspace.performDialog(surface, async () => {
      /** @type {ConversationRecord} */
      let record;
      if (existing) {
        const params = channel ? { channel_id: chatId } : { group_id: chatId };
        await workspace.request(channel ? "channel_update" : "group_update", { params, body: { name, description } });
        record = { ...existing, name, description };
      } else {
        const body = channel
          ? { channel_id: chatId, name, description, publisher_user_ids: chosen }
          : { chat_id: chatId, name, description, member_user_ids: chosen };
        const answer = await workspace.request(channel ? "channel_create" : "group_create", { body });
        const created = !channel && typeof answer === "object" && answer !== null ? safeText(answer.created_at, 40) : "";
        const made = conversationRecord({
          chat_id: chatId,
          type: kind,
          name,
          description,
          owner_user_id: workspace.accountId,
          created_at: created,
        });
        if (!made) throw new GatewayFailure("invalid_gateway_response");
        record = made;
      }
      workspace.addChat(record);
      void workspace.loadChats(false);
    });
  };

  const body = form(
    (values, node) => void save(values, node),
    field(
      t(channel ? "channelName" : "groupName"),
      element("input", {
        name: "name",
        required: true,
        maxlength: nameLimit,
        pattern: "\\S+",
        "aria-describedby": "name-hint",
        value: existing?.name ?? "",
      }),
    ),
    element("p", { class: "hint", id: "name-hint" }, t("nameHint")),
    field(
      t("description"),
      element("textarea", { name: "description", maxlength: descriptionLimit, rows: 3 }, existing?.description ?? ""),
    ),
    !editing && members,
    submit,
  );
  surface.body.append(body);
  if (editing) return;

  if (channel) {
    const choices = [...workspace.contacts.values()]
      .filter((person) => eligible(person, workspace.accountId))
      .slice(0, publisherChoices);
    members.append(
      element(
        "fieldset",
        { class: "member-list", tabindex: 0 },
        element("legend", null, t("members")),
        choices.length === 0
          ? status(t("noContacts"))
          : choices.map((person) => personChoice(person, groupPersonLabel(person, t("participant")))),
      ),
    );
    return;
  }

  // A new group's members come from the contacts, which are loaded afresh.
  const load = async () => {
    submit.disabled = true;
    members.replaceChildren(status(t("loading")));
    const loaded = await workspace.loadContacts();
    if (!workspace.current || !surface.dialog.open) return;
    submit.disabled = false;
    if (!loaded) {
      members.replaceChildren(
        status(t(workspace.contactError || "failed"), true, true),
        button(t("retry"), () => void load(), { class: "quiet", "data-action": "retry" }),
      );
      return;
    }
    const people = [...workspace.contacts.values()].filter((person) => eligible(person, workspace.accountId));
    if (people.length === 0) {
      members.replaceChildren(status(t("noContacts")));
      return;
    }
    const list = element("fieldset", { class: "member-list", tabindex: 0 }, element("legend", null, t("members")));
    let shown = 0;
    const more = button(t("moreResults"), () => {
      const first = showMore();
      first?.querySelector("input")?.focus();
    }, { class: "quiet", "data-action": "more-members" });
    const showMore = () => {
      const page = people.slice(shown, shown + contactPageSize);
      shown += page.length;
      const choices = page.map((person) => personChoice(person, groupPersonLabel(person, t("participant"))));
      list.append(...choices);
      more.hidden = shown >= people.length;
      return choices[0] ?? null;
    };
    showMore();
    members.replaceChildren(list, more);
  };
  void load();
}

/**
 * The options of a conversation, opened from its header.
 * @param {Workspace} workspace
 * @param {ConversationRecord} conversation
 */
export function showConversationOptions(workspace, conversation) {
  if (conversation.type === "group") {
    showGroupOptions(workspace, conversation);
    return;
  }
  const t = workspace.app.t;
  const surface = workspace.dialog(t("manageChat"));
  if (conversation.lifecycle_state === "unverified") {
    surface.body.append(status(t("unverifiedConversation"), false, true));
    return;
  }
  surface.body.append(conversationActions(workspace, surface, conversation));
}

/**
 * Edit, close and remove (or hide) a conversation, as far as the account may.
 * @param {Workspace} workspace
 * @param {DialogSurface} surface
 * @param {ConversationRecord} conversation
 */
function conversationActions(workspace, surface, conversation) {
  const t = workspace.app.t;
  const owned = conversation.owner_user_id !== "" && conversation.owner_user_id === workspace.accountId;
  const direct = conversation.type === "direct";
  const channel = conversation.type === "channel";
  const box = element("div", { class: "dialog-actions conversation-actions" });
  if (!direct && !owned) box.append(element("p", { class: "muted" }, conversation.description || conversation.name));
  if (owned && !direct) {
    box.append(
      button(t("editDetails"), () => {
        surface.close();
        editConversation(workspace, conversation, channel ? "channel" : "group");
      }, { "data-action": "edit" }),
    );
    if (conversation.lifecycle_state !== "closed") {
      box.append(
        button(t("closeChat"), () => {
          surface.close();
          workspace.confirm("closeChatPrompt", "closeChat", async () => {
            const params = channel ? { channel_id: conversation.chat_id } : { group_id: conversation.chat_id };
            await workspace.request(channel ? "channel_close" : "group_close", { params });
            workspace.markClosed(workspace.chats.get(conversation.chat_id) ?? conversation);
            workspace.renderApp();
          });
        }, { "data-action": "close-chat" }),
      );
    }
  }
  const removeKey = direct ? "hideChat" : "removeChat";
  box.append(
    button(t(removeKey), () => {
      surface.close();
      workspace.confirm("removeChatPrompt", removeKey, async () => {
        if (direct) await workspace.request("direct_hide", { params: { chat_id: conversation.chat_id } });
        else if (channel) await workspace.request("channel_remove", { params: { channel_id: conversation.chat_id } });
        else await workspace.request("group_remove", { params: { group_id: conversation.chat_id } });
        workspace.removeChat(conversation.chat_id);
        workspace.renderApp();
      });
    }, { class: "danger", "data-action": "remove-chat" }),
  );
  return box;
}

/**
 * @typedef {object} GroupChange
 * @property {"added" | "conflict" | "denied"} kind
 * @property {string} userId
 */

/**
 * The group dialog: its roster, the member picker for admins, and the conversation actions.
 * @param {Workspace} workspace
 * @param {ConversationRecord} group
 */
export function showGroupOptions(workspace, group) {
  const t = workspace.app.t;
  const surface = workspace.dialog(t("members"));
  const active = () => workspace.current && surface.dialog.open && workspace.thread.chatId === group.chat_id;

  /** @param {GroupChange | null} change */
  const refresh = async (change) => {
    surface.body.replaceChildren(status(t("loading")));
    /** @type {ConversationRecord} */
    let record;
    try {
      record = await workspace.verifyExisting(workspace.chats.get(group.chat_id) ?? group, { requireRoster: true });
    } catch (failure) {
      if (!active()) return;
      surface.body.replaceChildren(
        status(t(errorKey(failure, "failed")), true, true),
        button(t("retry"), () => void refresh(change), { class: "quiet", "data-action": "retry" }),
      );
      return;
    }
    if (!active()) return;
    const mine = record.memberships.find((member) => member.user_id === workspace.accountId);
    if (record.type !== "group" || !mine || ["removed", "unverified"].includes(record.lifecycle_state)) {
      surface.body.replaceChildren(status(t("denied"), true, true));
      return;
    }
    const members = new Set(record.memberships.map((member) => member.user_id).filter(Boolean));
    /** @type {Array<HTMLElement | false>} */
    const parts = [];
    if (change?.kind === "added") {
      parts.push(members.has(change.userId) ? status(t("memberAdded"), false, true) : status(t("groupChanged"), true, true));
    } else if (change?.kind === "conflict") {
      parts.push(
        members.has(change.userId) ? status(t("memberAlreadyAdded"), false, true) : status(t("groupChanged"), true, true),
      );
    } else if (change?.kind === "denied") {
      parts.push(status(t("denied"), true, true));
    }
    const state = record.lifecycle_state || "active";
    if (state === "active" && mine.role === "admin") parts.push(groupMemberPicker(workspace, surface, record, members, refresh));
    else if (state === "closed") parts.push(status(t("groupMembersClosed"), false, true));
    else if (state === "active") parts.push(status(t("groupMembersAdminOnly"), false, true));
    const roster = appendGroupRoster(workspace, record, active);
    parts.push(roster, conversationActions(workspace, surface, record));
    surface.body.replaceChildren(...parts.filter((part) => part !== false));
  };
  void refresh(null);
}

/**
 * The roster of a group; names the page does not know are asked for, a few at a time.
 * @param {Workspace} workspace
 * @param {ConversationRecord} group
 * @param {() => boolean} active
 */
function appendGroupRoster(workspace, group, active) {
  const t = workspace.app.t;
  /** @type {Array<[string, HTMLElement]>} */
  const unknown = [];
  const list = element(
    "ul",
    { class: "member-list roster", tabindex: 0, "aria-label": t("members") },
    group.memberships
      .filter((member) => member.user_id)
      .map((member) => {
        const known = workspace.person(member.user_id);
        const item = element("li", { "data-member": member.user_id }, groupPersonLabel(known, t("participant")));
        if (!known) unknown.push([member.user_id, item]);
        return item;
      }),
  );
  const box = element("div", { class: "roster-box" }, element("h3", null, t("members")), list);
  void (async () => {
    for (let start = 0; start < unknown.length; start += profileBatchSize) {
      if (!active() || !box.isConnected) return;
      await Promise.all(
        unknown.slice(start, start + profileBatchSize).map(async ([userId, item]) => {
          try {
            const person = publicProfileRecord(
              await workspace.request("profile_public", { params: { user_id: userId } }),
              userId,
            );
            if (person && active()) item.textContent = groupPersonLabel(person, t("participant"));
          } catch {
            // The label stays.
          }
        }),
      );
    }
  })();
  return box;
}

/**
 * The member picker of a group: eligible contacts and a people search, one choice at a time.
 * @param {Workspace} workspace
 * @param {DialogSurface} surface
 * @param {ConversationRecord} group
 * @param {Set<string>} members
 * @param {(change: GroupChange | null) => Promise<void>} refresh
 */
function groupMemberPicker(workspace, surface, group, members, refresh) {
  const t = workspace.app.t;
  const accountId = workspace.accountId;
  const contacts = [...workspace.contacts.values()].filter((person) => eligible(person, accountId, members));
  /** @type {Map<string, PersonRecord>} */
  let found = new Map();
  const add = /** @type {HTMLButtonElement} */ (
    element("button", { type: "submit", class: "primary", disabled: true, "data-action": "add-member" }, t("addMember"))
  );

  const contactList = element("fieldset", { class: "member-list", tabindex: 0 }, element("legend", null, t("eligibleContacts")));
  let shown = 0;
  const moreContacts = button(t("moreResults"), () => {
    const first = showContacts();
    first?.querySelector("input")?.focus();
  }, { class: "quiet", "data-action": "more-members" });
  const showContacts = () => {
    const page = contacts.slice(shown, shown + contactPageSize);
    shown += page.length;
    const choices = page.map((person) => personChoice(person, groupPersonLabel(person, t("participant")), "radio"));
    contactList.append(...choices);
    moreContacts.hidden = shown >= contacts.length;
    return choices[0] ?? null;
  };
  if (contacts.length > 0) showContacts();
  else contactList.append(status(t("noEligibleContacts")));

  const results = element("div", { class: "search-results" });
  /** @type {{query: string, cursor: string} | null} */
  let lookup = null;
  const searchInput = /** @type {HTMLInputElement} */ (
    element("input", {
      type: "search",
      name: "q",
      required: true,
      minlength: 2,
      maxlength: addressLimit,
      placeholder: t("searchPlaceholder"),
      "aria-label": t("groupFindMember"),
      on: {
        input: () => {
          lookup = null;
          found = new Map();
          results.replaceChildren();
          syncAdd();
        },
      },
    })
  );

  /** @param {{query: string, cursor: string}} current @param {boolean} append */
  const searchPage = async (current, append) => {
    const loading = status(t("loading"));
    results.querySelector(".more-results")?.remove();
    results.append(loading);
    try {
      const page = await workspace.findPeople(current.query, append ? current.cursor : "", () => lookup === current && workspace.current && surface.dialog.open);
      if (!page) return;
      loading.remove();
      const people = page.people.filter((person) => eligible(person, accountId, members));
      for (const person of people) found.set(person.user_id, person);
      if (!append) results.replaceChildren(element("h3", null, t("groupSearchResults")));
      results.append(...people.map((person) => personChoice(person, groupPersonLabel(person, t("participant")), "radio")));
      const fresh = page.cursor !== "" && page.cursor !== current.cursor;
      current.cursor = page.cursor;
      if (found.size === 0 && !fresh) results.append(status(t("searchEmpty")));
      if (fresh) {
        results.append(
          button(t("moreResults"), () => void searchPage(current, true), { class: "quiet more-results", "data-action": "more-found" }),
        );
      }
    } catch (failure) {
      if (lookup !== current) return;
      loading.remove();
      results.append(status(t(errorKey(failure, "failed")), true, true));
    }
  };

  const finder = form((values) => {
    if (/** @type {any} */ (surface).busy) return;
    const query = safeText(values.q, addressLimit);
    if (query.length < 2) return;
    lookup = { query, cursor: "" };
    found = new Map();
    results.replaceChildren();
    syncAdd();
    void searchPage(lookup, false);
  }, searchInput, button(t("search"), () => finder.requestSubmit(), { "data-action": "find-member" }));
  finder.classList.add("member-finder");
  finder.setAttribute("aria-label", t("groupFindMember"));

  const picker = form((values) => {
    const userId = identifier(values.member);
    if (!userId) return;
    const person = found.get(userId) ?? contacts.find((contact) => contact.user_id === userId) ?? null;
    if (!person) return;
    if (!found.has(userId) && !workspace.contacts.has(userId)) {
      void refresh({ kind: "conflict", userId });
      return;
    }
    void workspace.performDialog(surface, async () => {
      try {
        await workspace.request("group_member_add", { params: { group_id: group.chat_id }, body: { user_id: userId } });
      } catch (failure) {
        if (failure instanceof GatewayFailure && failure.status === 409) return void refresh({ kind: "conflict", userId });
        if (failure instanceof GatewayFailure && (failure.status === 403 || failure.status === 404)) {
          return void refresh({ kind: "denied", userId });
        }
        throw failure;
      }
      if (found.has(userId)) workspace.rememberPerson(person);
      void refresh({ kind: "added", userId });
    }, { closeOnSuccess: false });
  }, contactList, moreContacts, results, add);
  picker.classList.add("member-picker");
  const syncAdd = () => {
    add.disabled = !picker.querySelector('input[name="member"]:checked');
  };
  picker.addEventListener("change", syncAdd);

  return element("div", { class: "picker-box" }, h3(t("addMember")), finder, picker);
}

/** @param {string} text */
function h3(text) {
  return element("h3", null, text);
}
