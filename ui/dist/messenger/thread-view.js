// The conversation column: header, in-chat search bar, the message list of
// the conversation's history window, and the composer of its draft. Drawn
// from the engine's state on every render; it only reads state and calls the
// engine's actions. Message texts and names are set as text, never markup.

import { ChildList, KeptNodes, button, element, icon, patchChildren, status } from "./dom.js";
import {
  MAX_CACHED_MESSAGES,
  addressLimit,
  conversationRecord,
  dateLabel,
  formatLocale,
  messageRecord,
  peerID,
  publicName,
  receiptKey,
  receiptPeers,
  timeOfDay,
} from "./model.js";
import { newDraft, newState } from "./thread.js";
import { acceptFiles } from "../integrations/media.js";

/** The longest composer text. */
export const composerLimit = 12_000;

/** @typedef {import("./thread.js").Thread} Thread */
/** @typedef {import("./thread.js").Draft} Draft */
/** @typedef {import("./thread.js").HistoryWindow} HistoryWindow */
/** @typedef {import("./thread.js").SearchHit} SearchHit */
/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */
/** @typedef {import("./model.js").MessageRecord} MessageRecord */

/**
 * What the view reads of the workspace beside the engine's needs.
 * @typedef {import("./thread.js").ThreadHost & {
 *   app: {t: (key: string) => string, locale: string},
 *   personName: (userId: string) => string,
 *   renderChatAvatar: (conversation: ConversationRecord) => HTMLElement,
 *   person: (userId: string) => {user_id: string} | null | undefined,
 *   avatars: Map<string, string>,
 * }} ViewHost
 */

/**
 * @typedef {object} ViewContext
 * @property {Thread} engine
 * @property {ViewHost} workspace
 * @property {ConversationRecord} conversation
 * @property {HistoryWindow} win
 * @property {(key: string) => string} t
 * @property {string} locale
 */

/**
 * The text searched for, in lower case for the page's language, or empty when not searching.
 * @param {HistoryWindow} win
 * @param {string} locale
 */
function searchNeedle(win, locale) {
  return win.finding && win.search.trim() !== "" ? win.search.toLocaleLowerCase(locale) : "";
}

/**
 * The messages shown: while searching, those not deleted whose body holds the text.
 * @param {MessageRecord[]} messages
 * @param {string} needle lower-case search text, empty for all
 * @param {string} locale
 */
export function visibleMessages(messages, needle, locale) {
  if (!needle) return messages;
  return messages.filter((message) => !message.deleted && message.body.toLocaleLowerCase(locale).includes(needle));
}

/**
 * The id of the first unread message from others, or empty: drawn once,
 * only while the list counts unread messages.
 * @param {MessageRecord[]} messages
 * @param {ConversationRecord} conversation
 * @param {string} accountId
 */
export function unreadBoundary(messages, conversation, accountId) {
  if (conversation.unread_count < 1) return "";
  const first = messages.find(
    (message) =>
      message.sequence > conversation.read_sequence && message.sender_user_id !== accountId && !message.deleted,
  );
  return first ? first.message_id : "";
}

/**
 * Bubbles of a page of older history, or of a conversation just opened, drawn
 * per frame: they land over a few frames, each of them drawn well within one,
 * rather than in one long one.
 */
export const landingBudget = 10;

/**
 * The index of the first message to draw. A conversation that had no message
 * drawn yet (just opened) lands from its newest message upwards, and a page of
 * older history put above the message drawn first lands from that message
 * upwards, `budget` messages per render that continues the landing; any other
 * render while messages are still held back keeps the top where it is, so that
 * nothing moves above what the user sees without its height being added to
 * the scroll position.
 * @param {readonly MessageRecord[]} messages
 * @param {string} firstDrawn the id of the message drawn first by the last render, or empty
 * @param {boolean} continues older history was just put above, and the scroll position will take in its height
 * @param {boolean} underway the last render held messages back
 * @param {number} budget
 * @returns {number}
 */
export function landingStart(messages, firstDrawn, continues, underway, budget) {
  if (!firstDrawn) return Math.max(0, messages.length - budget);
  if (!continues && !underway) return 0;
  const at = messages.findIndex((message) => message.message_id === firstDrawn);
  if (at <= 0) return 0;
  return continues ? Math.max(0, at - budget) : at;
}

/** How a day separator and a bubble's time show a date. @type {Intl.DateTimeFormatOptions} */
const dayFormat = Object.freeze({ day: "numeric", month: "long", year: "numeric" });

/**
 * The day and time labels of each message record, per language: records stay
 * the same objects while a window holds them, and formatting a date costs
 * more than drawing its bubble. Dropped with the records.
 * @type {WeakMap<MessageRecord, {locale: string, day: string, time: string}>}
 */
const dateLabels = new WeakMap();

/**
 * @param {MessageRecord} message
 * @param {string} locale
 */
function labels(message, locale) {
  let known = dateLabels.get(message);
  if (!known || known.locale !== locale) {
    known = {
      locale,
      day: dateLabel(message.created_at, locale, dayFormat),
      time: dateLabel(message.created_at, locale, timeOfDay),
    };
    dateLabels.set(message, known);
  }
  return known;
}

/**
 * The receipt mark of an own message from its caption key: "✓" sent, "✓✓" delivered or read.
 * @param {"read" | "delivered" | "sent"} key
 */
export function receiptMark(key) {
  return key === "sent" ? "✓" : "✓✓";
}

/**
 * The open conversation's column, kept across renders while the same
 * conversation stays open: its section, scroll box and list stay in the
 * document, and each part (header, bubble, composer...) is built again only
 * when what it shows changed, so that layout, focus, scroll position and a
 * press held across a redraw survive. Listeners read `view`, the latest
 * render's context, so that a kept element acts on the state of now.
 * @typedef {object} Column
 * @property {string} chatId
 * @property {HTMLElement} section
 * @property {HTMLElement} box the scroll container
 * @property {HTMLElement} items
 * @property {HTMLElement} footer
 * @property {KeptNodes<HTMLElement>} kept
 * @property {Map<string, KeptBubble>} bubbles the bubbles kept, by message id
 * @property {number} pass counts renders, to tell which bubbles the last one drew
 * @property {ViewContext} view
 * @property {string} firstDrawn the message drawn first by the last render, or empty
 * @property {number} withheld older messages of the window not drawn yet (a page still landing)
 * @property {boolean} drewDetached the last render drew a window away from the latest messages
 * @property {boolean} landing the next part of a landing page is scheduled
 * @property {HTMLElement | null} findToggle the header's search toggle
 * @property {{locale: string, node: HTMLElement} | null} search the search bar, kept while closed
 * @property {HTMLInputElement | null} searchInput the search bar's text field
 * @property {{participants: unknown[], peers: BubbleRound["peers"]} | null} receipts the other
 *   participants' receipts, with the window's participants they were read from
 */

/** @type {WeakMap<Thread, Column>} */
const columns = new WeakMap();

/**
 * The conversation column, or the empty view when nothing is selected.
 * @param {Thread} engine
 * @param {ConversationRecord | null | undefined} conversation
 * @returns {HTMLElement}
 */
export function renderConversation(engine, conversation) {
  const workspace = /** @type {ViewHost} */ (engine.workspace);
  const t = workspace.app.t;
  if (!conversation) {
    retireColumn(columns.get(engine));
    columns.delete(engine);
    return element(
      "section",
      { class: "conversation empty-conversation", "aria-label": t("chats") },
      icon("chats"),
      element("h2", null, t("emptyTitle")),
      element("p", { class: "muted" }, t("emptyHint")),
    );
  }
  /** @type {ViewContext} */
  const view = {
    engine,
    workspace,
    conversation,
    win: engine.windowOf(conversation.chat_id),
    t,
    locale: workspace.app.locale,
  };
  const column = columnOf(engine, view);
  const { section, box, items, footer, kept } = column;
  const win = view.win;
  kept.begin();
  column.pass += 1;
  section.setAttribute("aria-label", workspace.chatName(conversation));
  const needle = searchNeedle(win, view.locale);
  box.dataset.searching = needle || win.finding ? "true" : "false";
  const list = new ChildList(items);
  messageItems(column, needle, list);
  list.finish();
  dropBubbles(column);
  const writing =
    conversation.type === "secret"
      ? kept.take("secret", [view.locale], () => status(t("secretReadOnly"), false, true))
      : composer(column);
  patchChildren(footer, writing ? [writing] : []);
  /** @type {(HTMLElement | false | "")[]} */
  const parts = [
    header(column),
    win.finding && searchBar(column),
    win.error && kept.take("error", [view.locale, win.error], () => status(t(win.error), true, true)),
    box,
    footer,
  ];
  patchChildren(section, /** @type {HTMLElement[]} */ (parts.filter(Boolean)));
  kept.end();
  return section;
}

/**
 * Draws a sample conversation column nobody sees, a little after each frame:
 * its header and composer, the date formatters, then bubbles of every kind,
 * each a part at a time. The engine works out the style of the column's rules
 * and loads the fonts of its texts the first time they are used: about 20 ms
 * of style for the column's frame and as much layout for its first page of
 * bubbles, which the first conversation opened would otherwise spend in its
 * own frames. Stops as soon as a conversation is drawn, or when cancelled; the
 * empty stage is taken out of the page only when cancelled.
 * @param {Thread} engine
 * @returns {() => void} cancels what is left and takes the stage out
 */
export function rehearseColumn(engine) {
  const workspace = /** @type {ViewHost} */ (engine.workspace);
  const stage = element("div", { class: "rehearsal", "aria-hidden": "true", inert: true });
  const column = sampleColumn(engine, workspace);
  const { section, box, items, footer } = column;
  /** A part may give parts to run next. @type {(() => (() => void)[] | void)[]} */
  const parts = [
    () => {
      patchChildren(section, [box, footer]);
      stage.append(section);
      document.body.append(stage);
    },
    () => unveil(header(column), (node) => section.prepend(node)),
    () => unveil(buildComposer(column, newDraft()), (node) => footer.append(node)),
    // The date formatters that bubbles use, and what the first one made loads
    // of the engine's locale data, a part each: a date formatter made first
    // loads the locale's plural and number data too, 10-30 ms in one part;
    // made after a plural rule and a number format, each its own part, it
    // takes about 2 ms, the number format 7-10 and the plural rule 2.
    () => void Intl.DateTimeFormat.supportedLocalesOf(["ru-RU", "en-GB"]),
    () => void new Intl.PluralRules(formatLocale(workspace.app.locale)).select(1),
    () => void new Intl.NumberFormat(formatLocale(workspace.app.locale)).format(1),
    () => void dateLabel(new Date().toISOString(), workspace.app.locale, dayFormat),
    () => void dateLabel(new Date().toISOString(), workspace.app.locale, timeOfDay),
  ];
  for (let index = 0; index < sampleKinds; index += 1) {
    const item = () => sampleItem(column, index);
    parts.push(() => unveil(item(), (node) => items.append(node)));
  }
  let cancelled = false;
  const finish = () => {
    cancelled = true;
    parts.length = 0;
    // The caller keeps this function: nothing of the sample stays behind it.
    for (const node of [stage, section, box, items, footer]) node.replaceChildren();
    column.kept.begin();
    column.kept.end();
    column.findToggle = null;
  };
  const next = () => {
    if (cancelled) return;
    const part = parts.shift();
    // The empty stage stays until cancelled: taking it out of the page made
    // the next frame 25-35 ms late here (not in style or layout, which the
    // part forced at once), while emptying it costs nothing measurable.
    if (!part || columns.has(engine)) return finish();
    const more = part();
    if (more) parts.unshift(...more);
    // Style and layout now, in this part's own task.
    void stage.offsetHeight;
    afterFrame(next);
  };
  afterFrame(next);
  return () => {
    finish();
    stage.remove();
  };
}

/**
 * Parts that show `node` a child at a time, going down while it holds a
 * single element (texts beside it stay in place): the first part puts it in
 * place with `place`.
 * @param {HTMLElement} node
 * @param {(node: HTMLElement) => void} place
 * @returns {(() => void)[]}
 */
function unveil(node, place) {
  let parent = node;
  while (parent.childElementCount === 1 && parent.firstElementChild && parent.firstElementChild.childNodes.length > 0) {
    parent = /** @type {HTMLElement} */ (parent.firstElementChild);
  }
  const children = [...parent.childNodes];
  parent.replaceChildren();
  return [() => place(node), ...children.map((child) => () => void parent.append(child))];
}

/** Letters, digits and signs of both languages, so that the glyphs a conversation shows are loaded. */
const sampleText = "Ёё Жж Щщ Яя Aa Qq Zz 0123456789 .,:;!?«»—…";

/**
 * A column showing a sample group conversation, built as a real one is.
 * @param {Thread} engine
 * @param {ViewHost} workspace
 * @returns {Column}
 */
function sampleColumn(engine, workspace) {
  const conversation = /** @type {ConversationRecord} */ (
    conversationRecord({ chat_id: "sample", type: "group", name: sampleText, description: sampleText })
  );
  const win = newState();
  win.loaded = true;
  const items = element("div", { class: "thread-items" }, status(workspace.app.t("loading")));
  const box = element("div", { class: "thread" }, items);
  const view = { engine, workspace, conversation, win, t: workspace.app.t, locale: workspace.app.locale };
  return newColumn("", element("section", { class: "conversation" }), box, items, view);
}

/**
 * A column's record around its section, scroll box and list, with nothing drawn yet.
 * @param {string} chatId
 * @param {HTMLElement} section
 * @param {HTMLElement} box
 * @param {HTMLElement} items
 * @param {ViewContext} view
 * @returns {Column}
 */
function newColumn(chatId, section, box, items, view) {
  return {
    chatId,
    section,
    box,
    items,
    footer: element("footer", { class: "composer-area" }),
    kept: new KeptNodes(),
    bubbles: new Map(),
    pass: 0,
    view,
    firstDrawn: "",
    withheld: 0,
    drewDetached: false,
    landing: false,
    findToggle: null,
    search: null,
    searchInput: null,
    receipts: null,
  };
}

/** The sample items: the list's buttons and separators, then bubbles of every kind. */
const sampleKinds = 8;

/**
 * One item of the sample list: with `index` 0 the list's buttons and
 * separators, then a bubble of each kind a conversation shows.
 * @param {Column} column
 * @param {number} index
 * @returns {HTMLElement}
 */
function sampleItem(column, index) {
  const { workspace, conversation, t } = column.view;
  if (index === 0) {
    return element(
      "div",
      { class: "thread-items" },
      button(t("loadOlder"), null, { class: "quiet load-older" }),
      element("p", { class: "day-separator", role: "separator" }, sampleText),
      element("p", { class: "unread-boundary", role: "separator" }, t("unread")),
      button(t("latestMessages"), null, { class: "latest-messages" }),
    );
  }
  const other = "sample";
  const reference = { message_id: "sample", sequence: 1, body_preview: sampleText };
  const kinds = [
    { sender_user_id: other },
    { sender_user_id: workspace.accountId },
    { sender_user_id: other, reply_to: reference, edit_version: 1 },
    { sender_user_id: workspace.accountId, forwarded_from: reference },
    { sender_user_id: other, attachments: [{ media_id: "sample", kind: "file" }, { media_id: "voice", kind: "voice" }] },
    { sender_user_id: other, deleted: true },
    { sender_user_id: other },
  ];
  const kind = kinds[(index - 1) % kinds.length];
  const record = { message_id: `sample${index}`, sequence: index, body: sampleText, created_at: new Date().toISOString(), ...kind };
  const message = /** @type {MessageRecord} */ (messageRecord(record, conversation));
  const mine = message.sender_user_id === workspace.accountId;
  const shown = {
    mine,
    sender: mine ? "" : sampleText,
    highlighted: index === sampleKinds - 1,
    receipt: /** @type {Receipt} */ (mine ? "read" : ""),
    actions: true,
    searching: index === 1,
  };
  const node = buildBubble(column, message, shown);
  // Nothing outside the sample may ever find it by its id.
  node.removeAttribute("id");
  return node;
}

/**
 * The column of this conversation, made when another one (or none) was drawn last.
 * @param {Thread} engine
 * @param {ViewContext} view
 * @returns {Column}
 */
function columnOf(engine, view) {
  const chatId = view.conversation.chat_id;
  const known = columns.get(engine);
  if (known && known.chatId === chatId) {
    known.view = view;
    return known;
  }
  retireColumn(known);
  const items = element("div", { class: "thread-items" });
  const box = element("div", { class: "thread", "data-scroll": `thread-${chatId}` }, items);
  const column = newColumn(chatId, element("section", { class: "conversation", "data-chat": chatId }), box, items, view);
  items.addEventListener("click", (event) => bubbleClick(column, event));
  box.addEventListener("scroll", () => {
    const { conversation, win } = column.view;
    engine.syncReceipts(conversation, win, box);
  });
  columns.set(engine, column);
  return column;
}

/** @param {Column} column */
function header(column) {
  const { engine, workspace, conversation, win, t, locale } = column.view;
  const group = conversation.type === "group";
  const peer = workspace.person(peerID(conversation, workspace.accountId));
  const inputs = [
    locale,
    conversation.type,
    conversation.name,
    workspace.chatName(conversation),
    conversation.description,
    // The avatar shows the initials of the peer (or a group's first other
    // member) as `renderChatAvatar` names them; the name, not the record, so
    // that a profile read again unchanged keeps the header and a press on it.
    publicName(peer, conversation.name || t("participant")),
    peer ? (workspace.avatars.get(peer.user_id) ?? "") : "",
  ];
  const node = column.kept.take("header", inputs, () => {
    const now = () => column.view;
    const find =
      conversation.type !== "secret" &&
      button(t("findInChat"), () => engine.setSearch(now().conversation, "", !now().win.finding), {
        class: "icon-button quiet",
        caption: icon("search"),
        "aria-pressed": win.finding ? "true" : "false",
        "data-action": "find-in-chat",
      });
    column.findToggle = find || null;
    return element(
      "header",
      { class: group ? "conversation-head group-conversation-head" : "conversation-head" },
      button(
        t("back"),
        () => engine.back(),
        { class: "mobile-back icon-button quiet", caption: "‹" },
      ),
      workspace.renderChatAvatar(conversation),
      element(
        "div",
        { class: "conversation-title" },
        element("h2", null, workspace.chatName(conversation)),
        element("p", { class: "muted" }, conversation.description || t(conversation.type)),
      ),
      element(
        "div",
        { class: "conversation-tools" },
        find,
        group
          ? button(t("members"), () => engine.showPersonOrDetails(now().conversation), {
              class: "quiet",
              "data-action": "members",
            })
          : button(t("more"), () => engine.showPersonOrDetails(now().conversation), {
              class: "icon-button quiet",
              caption: "⋯",
              "data-action": "more",
            }),
      ),
    );
  });
  // Opening and closing the search only presses the toggle: the header stays.
  const pressed = win.finding ? "true" : "false";
  if (column.findToggle && column.findToggle.getAttribute("aria-pressed") !== pressed) {
    column.findToggle.setAttribute("aria-pressed", pressed);
  }
  return node;
}

/**
 * The in-chat search bar, built when the search first opens and kept while
 * the column lives, closed too: opening the search again builds nothing.
 * @param {Column} column
 */
function searchBar(column) {
  const { win, locale } = column.view;
  if (column.search?.locale !== locale) column.search = { locale, node: buildSearchBar(column) };
  // What the user types is the search text already; only a change made by the page is written back.
  const input = column.searchInput;
  if (input && input.value !== win.search) input.value = win.search;
  return column.search.node;
}

/** @param {Column} column */
function buildSearchBar(column) {
  const { engine, win, t } = column.view;
  const input = /** @type {HTMLInputElement} */ (
    element("input", {
      type: "search",
      value: win.search,
      maxlength: addressLimit,
      placeholder: t("findInChat"),
      "aria-label": t("findInChat"),
      "data-focus": "thread-search",
      on: {
        input: (/** @type {Event} */ event) =>
          engine.setSearch(column.view.conversation, /** @type {HTMLInputElement} */ (event.target).value, true),
      },
    })
  );
  column.searchInput = input;
  return element(
    "div",
    { class: "thread-search", role: "search" },
    input,
    button(t("cancel"), () => engine.setSearch(column.view.conversation, "", false), { class: "quiet" }),
  );
}

/**
 * Gives `list` the list's items in order: the older-history button, search
 * hits, day separators, the unread boundary and the bubbles, each kept while
 * unchanged. A redraw that keeps them all makes no list of them.
 * @param {Column} column
 * @param {string} needle
 * @param {ChildList} list
 */
function messageItems(column, needle, list) {
  const { engine, workspace, conversation, win, t, locale } = column.view;
  const kept = column.kept;
  const visible = visibleMessages(win.messages, needle, locale);
  // A search or a jump shows everything at once: what it looks for may be among the messages held back.
  const whole = needle !== "" || engine.jumpTarget !== "";
  // Back to the latest messages from a window away from them: what was drawn
  // is gone, and the latest page lands from its newest message as on opening.
  const replaced =
    column.drewDetached && win.current && !visible.some((message) => message.message_id === column.firstDrawn);
  column.drewDetached = !win.current;
  const firstDrawn = replaced ? "" : column.firstDrawn;
  const start = whole ? 0 : landingStart(visible, firstDrawn, engine.prepending, column.withheld > 0, landingBudget);
  column.withheld = start;
  column.firstDrawn = visible[start]?.message_id ?? "";
  if (start > 0) landNext(column);
  const hits = needle ? hitsBeyond(win) : noHits;
  const boundary = needle ? "" : unreadBoundary(win.messages, conversation, workspace.accountId);
  const oldest = win.messages[0]?.sequence ?? 0;
  const now = () => column.view;
  /** @type {BubbleRound} */
  const round = {
    peers: otherReceipts(column, win.participants, workspace.accountId),
    names: new Map(),
    searching: Boolean(needle),
  };

  // While a page is still landing, the older-history button waits above it.
  if (win.loaded && !win.end && oldest > 1 && start === 0) {
    const key = needle ? "searchOlder" : "loadOlder";
    list.add(
      kept.take("older", [locale, key, win.loading], () =>
        button(t(key), () => void engine.load(now().conversation, now().win, true), {
          class: "quiet load-older",
          disabled: win.loading,
          "data-action": "load-older",
        }),
      ),
    );
  }
  for (const hit of hits) {
    list.add(
      kept.take(`hit:${hit.message_id}`, [locale, hit.chat_id, hit.sequence, hit.snippet], () =>
        button(
          t("messageJump"),
          () =>
            void engine.jumpTo(now().conversation, {
              chat_id: hit.chat_id,
              message_id: hit.message_id,
              sequence: hit.sequence,
              reauthorize: true,
            }),
          { class: "search-hit", caption: hit.snippet || t("messageJump"), "data-hit": hit.message_id },
        ),
      ),
    );
  }
  if (needle && win.searchMore) {
    list.add(
      kept.take("more", [locale, win.searchBusy], () =>
        button(t("moreResults"), () => void engine.searchMessages(now().conversation, now().win, true), {
          class: "quiet",
          disabled: win.searchBusy,
        }),
      ),
    );
  }
  // Nothing in this loop's body is captured by a closure: the engine would
  // make a scope object for every message of every render.
  let day = "";
  for (let at = start; at < visible.length; at += 1) {
    const message = visible[at];
    const label = labels(message, locale).day;
    if (label && label !== day) {
      day = label;
      list.add(daySeparator(kept, label, message));
    }
    if (message.message_id === boundary) list.add(unreadSeparator(column));
    list.add(bubble(column, message, round));
  }
  if (visible.length === 0 && hits.length === 0) {
    let text = "";
    if (needle && win.searchBusy) text = t("loading");
    else if (needle) text = t("noMatches");
    else if (win.loaded) text = t("noMessages");
    else text = win.error ? t(win.error) : t("loading");
    const failed = !needle && !win.loaded && Boolean(win.error);
    list.add(
      kept.take("empty", [text, failed, win.loaded, Boolean(win.error)], () =>
        element(
          "div",
          { class: "thread-empty" },
          status(text, failed),
          !win.loaded &&
            win.error &&
            button(t("retry"), () => void engine.refresh(now().conversation, false), { class: "quiet" }),
        ),
      ),
    );
  }
  if (!win.current) {
    list.add(
      kept.take("latest", [locale], () =>
        button(t("latestMessages"), () => void engine.refresh(now().conversation, false), {
          class: "latest-messages",
          "data-action": "latest-messages",
        }),
      ),
    );
  }
}

/** @type {readonly SearchHit[]} */
const noHits = Object.freeze([]);

/**
 * The search hits among messages the window does not hold.
 * @param {HistoryWindow} win
 */
function hitsBeyond(win) {
  const held = new Set(win.messages.map((message) => message.message_id));
  return win.searchHits.filter((hit) => !held.has(hit.message_id));
}

/**
 * The other participants' receipts, read again only when the window's
 * participants change: a new answer replaces them whole.
 * @param {Column} column
 * @param {unknown[]} participants
 * @param {string} accountId
 */
function otherReceipts(column, participants, accountId) {
  if (column.receipts?.participants !== participants) {
    column.receipts = { participants, peers: lowestReceipts(receiptPeers(participants, accountId)) };
  }
  return column.receipts.peers;
}

/**
 * The other participants' receipts as one peer holding the lowest read and
 * delivered sequence of them all (none when there is no other): an own
 * message's receipt compares with those two alone, so each bubble drawn
 * compares with one peer however large the group.
 * @param {{read: number, delivered: number}[]} peers
 */
function lowestReceipts(peers) {
  if (peers.length === 0) return peers;
  let read = Infinity;
  let delivered = Infinity;
  for (const peer of peers) {
    read = Math.min(read, peer.read);
    delivered = Math.min(delivered, peer.delivered);
  }
  return [{ read, delivered }];
}

/**
 * The separator above the first message of a day, kept by its label: when
 * older messages of the same day land above, the same separator goes up with
 * them, and the kept children around it stay in place. A label met again in
 * one render (order and dates disagree) is keyed by the message under it too,
 * so that neither separator is built again on the next render.
 * @param {KeptNodes<HTMLElement>} kept
 * @param {string} label
 * @param {MessageRecord} message the first message under the separator
 */
function daySeparator(kept, label, message) {
  let key = `day:${label}`;
  if (kept.taken(key)) key = `${key}:${message.message_id}`;
  return kept.take(key, noInputs, () => element("p", { class: "day-separator", role: "separator" }, label));
}

/** Inputs of a part whose key tells all it shows. @type {readonly unknown[]} */
const noInputs = Object.freeze([]);

/** @param {Column} column */
function unreadSeparator(column) {
  const { t, locale } = column.view;
  return column.kept.take("unread", [locale], () =>
    element("p", { class: "unread-boundary", role: "separator" }, t("unread")),
  );
}

/**
 * Draws the next part of a landing page once the frame that shows this part
 * has put its scroll position in place.
 * @param {Column} column
 */
function landNext(column) {
  if (column.landing) return;
  column.landing = true;
  const engine = column.view.engine;
  afterFrame(() => {
    column.landing = false;
    if (columns.get(engine) === column && column.withheld > 0) engine.continueLanding();
  });
}

/**
 * Runs `callback` right after the next frame, once that frame's animation
 * callbacks (where the page puts scroll positions in place) have run and it
 * is shown: a task queued there runs after the frame.
 * @param {() => void} callback
 */
function afterFrame(callback) {
  requestAnimationFrame(() => setTimeout(callback, 0));
}

/**
 * A button of a bubble: its clicks are handled once for the whole list (`bubbleClick`).
 * @param {string} label
 * @param {string} kind
 * @param {import("./dom.js").Attributes & {caption?: import("./dom.js").Child}} [attributes]
 */
function bubbleButton(label, kind, attributes = {}) {
  return button(label, null, { ...attributes, "data-bubble": kind });
}

/**
 * A click on one of the bubbles' buttons, acting on the message as the window holds it now.
 * @param {Column} column
 * @param {Event} event
 */
function bubbleClick(column, event) {
  const control = event.target instanceof Element ? event.target.closest("button[data-bubble]") : null;
  const article = control?.closest("article[data-message-id]");
  if (!control || !article) return;
  const { engine, conversation, win } = column.view;
  const id = article.getAttribute("data-message-id");
  const message = win.messages.find((held) => held.message_id === id);
  if (!message) return;
  const kind = control.getAttribute("data-bubble");
  if (kind === "replyTo" || kind === "forwarding") {
    const reference = kind === "replyTo" ? message.reply_to : message.forwarded_from;
    if (!reference) return;
    void engine.jumpTo(conversation, {
      chat_id: reference.chat_id || conversation.chat_id,
      message_id: reference.message_id,
      sequence: reference.sequence,
    });
  } else if (kind === "read-full") {
    engine.showFull(message);
  } else if (kind === "attachment") {
    const attachment = message.attachments[Number(control.getAttribute("data-index"))];
    if (attachment) void engine.showAttachment(conversation, attachment);
  } else if (kind === "jump") {
    void engine.jumpTo(conversation, { message_id: message.message_id, sequence: message.sequence });
  } else if (kind === "actions") {
    engine.showMessageActions(conversation, message);
  }
}

/**
 * What every bubble of one render shares: the other participants' receipts,
 * the senders' names as drawn, and whether the list is searched.
 * @typedef {object} BubbleRound
 * @property {{read: number, delivered: number}[]} peers the other participants' lowest receipts (`lowestReceipts`)
 * @property {Map<string, string>} names
 * @property {boolean} searching
 */

/**
 * A bubble kept across renders with what it was drawn from. Compared field
 * by field, so that a render that keeps it makes nothing for it.
 * @typedef {object} KeptBubble
 * @property {string} id the message's id
 * @property {MessageRecord | null} message null once dropped
 * @property {string} locale
 * @property {number} marks what is drawn around the text (`bubbleMarks`)
 * @property {string} sender
 * @property {HTMLElement | null} node null once dropped
 * @property {number} pass
 */

/** Bits of a bubble's marks: the receipt takes two. */
const bubbleMarks = Object.freeze({ mine: 1, many: 2, actions: 4, highlighted: 8, searching: 16 });
const receiptMarks = Object.freeze({ "": 0, sent: 32, delivered: 64, read: 96 });

/**
 * A message's bubble, kept while its record (the same object while its content stays the same) and
 * everything drawn around it stay the same.
 * @param {Column} column
 * @param {MessageRecord} message
 * @param {BubbleRound} round
 */
function bubble(column, message, round) {
  const { workspace, conversation, win, locale } = column.view;
  const mine = message.sender_user_id === workspace.accountId;
  const many = conversation.type === "group" || conversation.type === "channel";
  const receipt = mine ? receiptKey(round.peers, message.sequence) : "";
  const actions = !message.deleted && !message.secret && conversation.lifecycle_state !== "unverified";
  let sender = "";
  if (many && !mine) {
    sender = round.names.get(message.sender_user_id) ?? workspace.personName(message.sender_user_id);
    round.names.set(message.sender_user_id, sender);
  }
  const highlighted = win.highlight === message.message_id;
  const marks =
    (mine ? bubbleMarks.mine : 0) |
    (many ? bubbleMarks.many : 0) |
    (actions ? bubbleMarks.actions : 0) |
    (highlighted ? bubbleMarks.highlighted : 0) |
    (round.searching ? bubbleMarks.searching : 0) |
    receiptMarks[receipt];
  const kept = column.bubbles.get(message.message_id);
  if (
    kept &&
    kept.pass !== column.pass &&
    kept.message === message &&
    kept.node !== null &&
    kept.locale === locale &&
    kept.marks === marks &&
    kept.sender === sender
  ) {
    kept.pass = column.pass;
    return kept.node;
  }
  const node = buildBubble(column, message, { mine, sender, highlighted, receipt, actions, searching: round.searching });
  column.kept.built += 1;
  if (kept) {
    if (kept.node) leftBubbles.push(kept.node);
    Object.assign(kept, { message, locale, marks, sender, node, pass: column.pass });
  } else {
    column.bubbles.set(message.message_id, { id: message.message_id, message, locale, marks, sender, node, pass: column.pass });
  }
  return node;
}

/**
 * Forgets the bubbles the last render did not draw, and recycles every bubble
 * element the render left behind once out of the list (`recycleBubble`).
 * A forgotten entry lets go of its record and element: once it lived through
 * one of the engine's young collections it may stay in the heap, with
 * everything it points to, until the next full one, which a long scroll may
 * not bring for many thousands of messages.
 * @param {Column} column
 */
function dropBubbles(column) {
  for (const kept of column.bubbles.values()) {
    if (kept.pass === column.pass) continue;
    column.bubbles.delete(kept.id);
    if (kept.node) leftBubbles.push(kept.node);
    kept.message = null;
    kept.node = null;
  }
  for (const node of leftBubbles) {
    if (node.parentNode !== column.items) recycleBubble(node);
  }
  leftBubbles.length = 0;
}

/** Bubble nodes this render left behind: dropped ones, and older nodes of bubbles drawn again. @type {HTMLElement[]} */
const leftBubbles = [];

/**
 * Emptied bubble elements out of the page, each drawn again as the next new
 * bubble: at most a window's worth wait.
 * @type {HTMLElement[]}
 */
const spareBubbles = [];

/**
 * Empties a bubble element that left its list and keeps it for the next
 * bubble to be drawn. The script holds every bubble element, and an element
 * it held lives until the engine collects its wrapper: for one that lived
 * through a collection, the next full one, which a long scroll may not bring
 * for many thousands of messages. Emptied, it holds none of its message's
 * content (its attributes stay until it is drawn again, each set anew then);
 * drawn again, it is never garbage at all.
 * @param {HTMLElement} node
 */
function recycleBubble(node) {
  // The text's paragraph has a wrapper of its own once the read-full measure
  // looked at it, and outlives the bubble as long: it keeps no text either.
  node.querySelector(".bubble-body")?.replaceChildren();
  node.replaceChildren();
  if (!node.parentNode && spareBubbles.length < MAX_CACHED_MESSAGES) spareBubbles.push(node);
}

/**
 * Recycles the bubbles of a column no longer drawn (another conversation, or
 * none, is): the script may hold the old column, and so its bubbles, until
 * the engine's next full collection.
 * @param {Column | undefined} column
 */
function retireColumn(column) {
  if (!column) return;
  // Out of the list in one call (the column's own list, drawn no more), then each emptied.
  column.items.replaceChildren();
  for (const kept of column.bubbles.values()) {
    if (kept.node) recycleBubble(kept.node);
    kept.message = null;
    kept.node = null;
  }
  column.bubbles.clear();
}

/**
 * A bubble's parts that stay the same for many messages, with slots for the
 * texts that change from one to the next (those of its shape only).
 * @typedef {object} BubbleTemplate
 * @property {DocumentFragment} content what a bubble element holds
 * @property {HTMLElement | null} sender the sender's name
 * @property {HTMLElement | null} reply the reply quote's preview
 * @property {HTMLElement | null} forward the forwarded quote's preview
 * @property {HTMLElement | null} body the text's paragraph
 * @property {Text} time the meta line's time
 */

/**
 * Bits of a bubble's shape, the parts its template holds: a number, so that
 * finding the template of a bubble makes no key. The receipt takes the two
 * bits above them (`receiptShapes`).
 */
const shapeBits = Object.freeze({
  sender: 1,
  reply: 2,
  forward: 4,
  plain: 8,
  muted: 16,
  edited: 32,
  searching: 64,
  actions: 128,
  notice: 256,
});
/** A shape's receipt, by its two bits from the 10th up (`shape >> receiptShift`). */
const receiptShift = 9;
const receiptShapes = Object.freeze(/** @type {const} */ (["", "sent", "delivered", "read"]));
/** @typedef {typeof receiptShapes[number]} Receipt an own message's receipt, "" on others' */

/**
 * Bubble templates by language, then shape. What a bubble shows is a deep copy
 * of its template's content, so the script holds none of its parts: they are
 * freed with the bubble's content, instead of living as long as a script
 * wrapper of each (until the engine's next full collection after the bubble
 * was dropped).
 * @type {Map<string, Map<number, BubbleTemplate>>}
 */
const bubbleTemplates = new Map();

/**
 * @param {(key: string) => string} t
 * @param {string} locale
 * @param {number} shape bits of `shapeBits` and a receipt of `receiptShapes`
 * @returns {BubbleTemplate}
 */
function bubbleTemplate(t, locale, shape) {
  let templates = bubbleTemplates.get(locale);
  if (!templates) {
    templates = new Map();
    bubbleTemplates.set(locale, templates);
  }
  let template = templates.get(shape);
  if (template) return template;
  template = buildTemplate(t, shape);
  templates.set(shape, template);
  return template;
}

/**
 * @param {(key: string) => string} t
 * @param {number} shape
 * @returns {BubbleTemplate}
 */
function buildTemplate(t, shape) {
  const has = (/** @type {number} */ bit) => (shape & bit) !== 0;
  const sender = has(shapeBits.sender) ? element("p", { class: "sender" }) : null;
  const reply = has(shapeBits.reply) ? element("span") : null;
  const forward = has(shapeBits.forward) ? element("span") : null;
  // A notice stands in for a text that cannot be shown: it reads plainly,
  // and has nothing more to read in full.
  const body = has(shapeBits.plain | shapeBits.muted | shapeBits.notice)
    ? element("p", { class: has(shapeBits.muted) ? "bubble-body muted" : "bubble-body" })
    : null;
  const time = document.createTextNode("");
  const receipt = receiptShapes[shape >> receiptShift];
  /** @param {"replyTo" | "forwarding"} kind @param {HTMLElement} preview */
  const quote = (kind, preview) =>
    bubbleButton(t(kind), kind, { class: "quote", caption: [element("span", { class: "quote-kind" }, t(kind)), preview] });
  const content = document.createDocumentFragment();
  content.append(
    ...[
      sender,
      reply && quote("replyTo", reply),
      forward && quote("forwarding", forward),
      body,
      has(shapeBits.plain) &&
        bubbleButton(t("readFull"), "read-full", {
          class: "quiet read-full",
          hidden: true,
          "data-overflow-button": "true",
        }),
      element(
        "div",
        { class: "meta" },
        has(shapeBits.edited) && element("span", null, t("editedMessage")),
        // The time is the line's own text, not an element of its own: a page of older bubbles lands with fewer elements to build, style and lay out.
        time,
        receipt &&
          element(
            "span",
            { class: "receipt", title: t(receipt), "aria-label": t(receipt), "data-receipt": receipt },
            receiptMark(receipt),
          ),
        has(shapeBits.searching) && bubbleButton(t("messageJump"), "jump", { class: "quiet mini", caption: "↪" }),
        has(shapeBits.actions) &&
          bubbleButton(t("more"), "actions", {
            class: "quiet mini",
            caption: "⋯",
            "data-action": "message-actions",
          }),
      ),
    ].filter((part) => part instanceof Node),
  );
  return { content, sender, reply, forward, body, time };
}

/**
 * Writes a bubble's texts into the slots its template has.
 * @param {BubbleTemplate} template
 * @param {string} sender
 * @param {string} reply
 * @param {string} forward
 * @param {string} body
 * @param {string} time
 */
function fillTemplate(template, sender, reply, forward, body, time) {
  if (template.sender) template.sender.textContent = sender;
  if (template.reply) template.reply.textContent = reply;
  if (template.forward) template.forward.textContent = forward;
  if (template.body) template.body.textContent = body;
  template.time.data = time;
}

/**
 * A new bubble element, marked as one whose text the read-full measure looks
 * at. The mark never changes, so it is set once here and a recycled element
 * keeps it: a bubble drawn again does no work for it.
 * @returns {HTMLElement}
 */
function newBubble() {
  const node = document.createElement("article");
  node.setAttribute("data-overflow", "true");
  return node;
}

/**
 * @param {Column} column
 * @param {MessageRecord} message
 * @param {{mine: boolean, sender: string, highlighted: boolean, receipt: Receipt, actions: boolean, searching: boolean}} shown
 */
function buildBubble(column, message, shown) {
  const { t, locale } = column.view;
  /** @type {"" | "plain" | "muted" | "notice"} */
  let kind = "plain";
  let text = message.body;
  if (message.deleted) [kind, text] = ["muted", t("removedMessage")];
  else if (message.secret) [kind, text] = ["notice", t("secretMessage")];
  else if (!message.body) kind = "";
  const shape =
    (shown.sender !== "" ? shapeBits.sender : 0) |
    (message.reply_to ? shapeBits.reply : 0) |
    (message.forwarded_from ? shapeBits.forward : 0) |
    (kind === "" ? 0 : shapeBits[kind]) |
    (message.edit_version > 0 && !message.deleted ? shapeBits.edited : 0) |
    (shown.searching ? shapeBits.searching : 0) |
    (shown.actions ? shapeBits.actions : 0) |
    (receiptShapes.indexOf(shown.receipt) << receiptShift);
  const template = bubbleTemplate(t, locale, shape);
  // The message's own texts go into the template, which is then copied whole.
  const reply = message.reply_to ? message.reply_to.body_preview || t("attachment") : "";
  const forward = message.forwarded_from ? message.forwarded_from.body_preview || t("attachment") : "";
  fillTemplate(template, shown.sender, reply, forward, text, labels(message, locale).time);
  const content = template.content.cloneNode(true);
  // The template keeps no message's text once copied.
  fillTemplate(template, "", "", "", "", "");
  const node = spareBubbles.pop() ?? newBubble();
  // A recycled element had these same attributes, each set again here.
  node.className = `message${shown.mine ? " mine" : ""}${shown.highlighted ? " highlighted" : ""}`;
  node.setAttribute("id", `desktop-message-${message.message_id}`);
  node.setAttribute("data-message-id", message.message_id);
  node.setAttribute("data-message-sequence", String(message.sequence));
  node.append(content);
  if (message.attachments.length > 0) {
    node.lastElementChild?.before(
      element(
        "div",
        { class: "attachments" },
        message.attachments.map((attachment, index) =>
          bubbleButton(t(attachment.kind === "voice" ? "voice" : "attachment"), "attachment", {
            class: "attachment-chip",
            "data-index": index,
            caption: [
              icon(attachment.kind === "voice" ? "mic" : "attach"),
              element("span", null, t(attachment.kind === "voice" ? "voice" : "attachment")),
            ],
            "data-attachment": attachment.kind,
          }),
        ),
      ),
    );
  }
  return node;
}

/**
 * The composer, kept while its draft's state stays the same; the text the user
 * types lives in the draft already, so only a change made by the page is written back.
 * @param {Column} column
 * @returns {HTMLElement | null}
 */
function composer(column) {
  const { engine, conversation, t, locale } = column.view;
  const draft = engine.draftOf(conversation.chat_id);
  if (!engine.canCompose(conversation, draft)) {
    const state = conversation.lifecycle_state;
    const key = state === "closed" ? "closedChat" : state === "unverified" ? "unverifiedConversation" : "channelReadOnly";
    return column.kept.take("composer-closed", [locale, key], () => status(t(key), false, true));
  }
  // Selecting a conversation makes its draft: one drawn without being
  // selected has nothing to write into, and drawing makes nothing.
  if (!draft) return null;
  const inputs = [
    locale,
    conversation.type,
    confirming(column),
    draft,
    draft.sending,
    draft.recording !== "",
    engine.voicePending,
    draft.editing,
    draft.reply,
    draft.forward,
    draft.attachments,
    draft.attachments.length,
    draft.error,
  ];
  const node = column.kept.take("composer", inputs, () => buildComposer(column, draft));
  const text = node.querySelector("textarea");
  if (text && text.value !== draft.body) text.value = draft.body;
  return node;
}

/**
 * The column shows a conversation that the list no longer holds: its
 * membership is being confirmed again after a new realtime epoch. The
 * sample column (no chat id) is drawn as a usable one.
 * @param {Column} column
 */
function confirming(column) {
  return column.chatId !== "" && !column.view.workspace.chats.has(column.chatId);
}

/**
 * @param {Column} column
 * @param {Draft} draft
 */
function buildComposer(column, draft) {
  const { engine, workspace, conversation, t } = column.view;
  const now = () => column.view.conversation;
  const sending = draft.sending;
  const recording = draft.recording !== "";
  // While the microphone is starting nothing may be sent: its answer would land on a draft already gone.
  const arming = engine.voicePending;
  const editing = draft.editing !== null;
  // Typing goes on while the conversation is confirmed again; what would
  // act on it waits for the list to hold it.
  const waiting = confirming(column);
  /** @type {[keyof Draft & ("reply" | "forward" | "editing"), string][]} */
  const contexts = [
    ["reply", "replyTo"],
    ["forward", "forwarding"],
    ["editing", "editing"],
  ];
  const chooser = /** @type {HTMLInputElement} */ (
    element("input", {
      type: "file",
      accept: acceptFiles,
      multiple: true,
      hidden: true,
      "data-role": "file-chooser",
      on: { change: () => engine.chooser(now(), draft, chooser) },
    })
  );
  const text = /** @type {HTMLTextAreaElement} */ (
    element("textarea", {
      rows: 1,
      maxlength: composerLimit,
      value: draft.body,
      placeholder: t("message"),
      "aria-label": t("message"),
      "data-focus": "composer",
      disabled: sending || recording,
      on: {
        input: () => engine.updateDraft(draft, { body: text.value }),
        keydown: (/** @type {KeyboardEvent} */ event) => {
          if (event.key !== "Enter" || event.shiftKey || event.isComposing || event.keyCode === 229) return;
          event.preventDefault();
          if (!draft.sending && !draft.recording && !engine.voicePending && !confirming(column)) {
            void engine.send(now(), draft);
          }
        },
      },
    })
  );
  let action = "send";
  if (editing) action = "save";
  else if (conversation.type === "channel") action = draft.reply ? "publishReply" : "publish";
  return element(
    "div",
    { class: "composer" },
    contexts.map(([field, key]) => {
      const message = draft[field];
      if (!message) return null;
      return element(
        "div",
        { class: "composer-context" },
        element("span", { class: "context-text" }, t(key), " · ", message.body || t("attachment")),
        button(t("cancel"), () => engine.clearDraftContext(draft, field), {
          class: "quiet mini",
          caption: "×",
          disabled: sending,
        }),
      );
    }),
    draft.attachments.map((attachment, index) =>
      element(
        "div",
        { class: "composer-context composer-file" },
        element("span", { class: "context-text" }, attachment.kind === "voice" ? t("voice") : attachment.name),
        button(
          t("removeFile"),
          () => {
            engine.updateDraft(draft, { attachments: draft.attachments.filter((_, at) => at !== index) });
            workspace.renderApp();
          },
          { class: "quiet mini", caption: "×", disabled: sending },
        ),
      ),
    ),
    draft.error && status(t(draft.error), true, true),
    recording &&
      element(
        "div",
        { class: "recording-status", role: "status" },
        element("span", { class: "recording-dot", "aria-hidden": "true" }),
        element("span", null, t("recording")),
        button(
          t("cancel"),
          () => {
            if (engine.cancelRecording()) workspace.renderApp();
          },
          { class: "quiet mini", "data-action": "cancel-recording" },
        ),
      ),
    element(
      "div",
      { class: "composer-row" },
      chooser,
      button(t("chooseFile"), () => chooser.click(), {
        class: "icon-button quiet",
        caption: icon("attach"),
        disabled: sending || recording || editing || waiting,
        "data-action": "attach",
      }),
      text,
      button(
        t(recording ? "stopRecording" : "startRecording"),
        (event) => {
          if (event.isTrusted) void engine.toggleRecording(now(), draft);
        },
        {
          class: recording ? "icon-button recording" : "icon-button quiet",
          caption: icon("mic"),
          "aria-pressed": recording ? "true" : "false",
          disabled: sending || editing || waiting,
          "data-action": "record",
        },
      ),
      button(t(sending ? "sending" : action), () => void engine.send(now(), draft), {
        class: "icon-button primary send",
        caption: icon("send", "➤"),
        disabled: sending || recording || arming || waiting,
        "data-action": "send",
      }),
    ),
  );
}
