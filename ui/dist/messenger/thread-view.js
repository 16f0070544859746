// The conversation column: header, in-chat search bar, the message list of
// the conversation's history window, and the composer of its draft. Drawn
// from the engine's state on every render; it only reads state and calls the
// engine's actions. Message texts and names are set as text, never markup.

import { button, element, icon, status } from "./dom.js";
import { dateLabel, receiptCaption } from "./model.js";
import { acceptFiles } from "../integrations/media.js";

/** The longest composer text. */
export const composerLimit = 12_000;
const searchInputLimit = 254;

/** @typedef {import("./thread.js").Thread} Thread */
/** @typedef {import("./thread.js").Draft} Draft */
/** @typedef {import("./thread.js").HistoryWindow} HistoryWindow */
/** @typedef {import("./thread.js").SearchHit} SearchHit */
/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */
/** @typedef {import("./model.js").MessageRecord} MessageRecord */
/** @typedef {import("./model.js").MessageReference} MessageReference */

/**
 * What the view reads of the workspace beside the engine's needs.
 * @typedef {import("./thread.js").ThreadHost & {
 *   app: {t: (key: string) => string, locale: string},
 *   personName: (userId: string) => string,
 *   renderChatAvatar: (conversation: ConversationRecord) => HTMLElement,
 * }} ViewHost
 */

/**
 * @typedef {object} ViewContext
 * @property {Thread} engine
 * @property {ViewHost} workspace
 * @property {ConversationRecord} conversation
 * @property {HistoryWindow} window
 * @property {(key: string) => string} t
 * @property {string} locale
 */

/**
 * The text searched for, in lower case for the page's language, or empty when not searching.
 * @param {HistoryWindow} window
 * @param {string} locale
 */
function searchNeedle(window, locale) {
  return window.finding && window.search.trim() !== "" ? window.search.toLocaleLowerCase(locale) : "";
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
      day: dateLabel(message.created_at, locale, { day: "numeric", month: "long", year: "numeric" }),
      time: dateLabel(message.created_at, locale, { hour: "2-digit", minute: "2-digit" }),
    };
    dateLabels.set(message, known);
  }
  return known;
}

/**
 * The receipt mark of an own message: "✓" sent, "✓✓" delivered or read, with its caption key.
 * @param {unknown} participants
 * @param {string} accountId
 * @param {number} sequence
 * @returns {{mark: string, key: "read" | "delivered" | "sent"}}
 */
export function receiptMark(participants, accountId, sequence) {
  const key = receiptCaption(participants, accountId, sequence);
  return { mark: key === "sent" ? "✓" : "✓✓", key };
}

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
    window: engine.state(conversation.chat_id),
    t,
    locale: workspace.app.locale,
  };
  const window = view.window;
  return element(
    "section",
    { class: "conversation", "aria-label": workspace.chatName(conversation), "data-chat": conversation.chat_id },
    header(view),
    window.finding && searchBar(view),
    window.error && status(t(window.error), true, true),
    messageList(view),
    element(
      "footer",
      { class: "composer-area" },
      conversation.type === "secret" ? status(t("secretReadOnly"), false, true) : composer(view),
    ),
  );
}

/** @param {ViewContext} view */
function header(view) {
  const { engine, workspace, conversation, window, t } = view;
  const group = conversation.type === "group";
  const description = conversation.description || t(conversation.type);
  return element(
    "header",
    { class: group ? "conversation-head group-conversation-head" : "conversation-head" },
    button(
      t("back"),
      () => {
        engine.cancelRecording();
        workspace.mobileDetail = false;
        workspace.renderApp();
      },
      { class: "mobile-back icon-button quiet", caption: "‹" },
    ),
    workspace.renderChatAvatar(conversation),
    element(
      "div",
      { class: "conversation-title" },
      element("h2", null, workspace.chatName(conversation)),
      element("p", { class: "muted" }, description),
    ),
    element(
      "div",
      { class: "conversation-tools" },
      conversation.type !== "secret" &&
        button(t("findInChat"), () => engine.setSearch(conversation, "", !window.finding), {
          class: "icon-button quiet",
          caption: icon("search"),
          "aria-pressed": window.finding ? "true" : "false",
          "data-action": "find-in-chat",
        }),
      group
        ? button(t("members"), () => engine.showPersonOrDetails(conversation), {
            class: "quiet",
            "data-action": "members",
          })
        : button(t("more"), () => engine.showPersonOrDetails(conversation), {
            class: "icon-button quiet",
            caption: "⋯",
            "data-action": "more",
          }),
    ),
  );
}

/** @param {ViewContext} view */
function searchBar(view) {
  const { engine, conversation, window, t } = view;
  return element(
    "div",
    { class: "thread-search", role: "search" },
    element("input", {
      type: "search",
      value: window.search,
      maxlength: searchInputLimit,
      placeholder: t("findInChat"),
      "aria-label": t("findInChat"),
      "data-focus": "thread-search",
      on: {
        input: (/** @type {Event} */ event) =>
          engine.setSearch(conversation, /** @type {HTMLInputElement} */ (event.target).value, true),
      },
    }),
    button(t("cancel"), () => engine.setSearch(conversation, "", false), { class: "quiet" }),
  );
}

/** @param {ViewContext} view */
function messageList(view) {
  const { engine, workspace, conversation, window, t, locale } = view;
  const needle = searchNeedle(window, locale);
  const messages = visibleMessages(window.messages, needle, locale);
  const shown = needle ? new Set(window.messages.map((message) => message.message_id)) : new Set();
  const hits = needle ? window.searchHits.filter((hit) => !shown.has(hit.message_id)) : [];
  const boundary = needle ? "" : unreadBoundary(window.messages, conversation, workspace.accountId);
  const oldest = window.messages[0]?.sequence ?? 0;

  /** @type {(Node | false | "")[]} */
  const items = [];
  if (window.loaded && !window.end && oldest > 1) {
    items.push(
      button(t(needle ? "searchOlder" : "loadOlder"), () => void engine.load(conversation, window, true), {
        class: "quiet load-older",
        disabled: window.loading,
        "data-action": "load-older",
      }),
    );
  }
  for (const hit of hits) {
    items.push(
      button(
        t("messageJump"),
        () =>
          void engine.jumpTo(conversation, {
            chat_id: hit.chat_id,
            message_id: hit.message_id,
            sequence: hit.sequence,
            reauthorize: true,
          }),
        { class: "search-hit", caption: hit.snippet || t("messageJump"), "data-hit": hit.message_id },
      ),
    );
  }
  if (needle && window.searchMore) {
    items.push(
      button(t("moreResults"), () => void engine.searchMessages(conversation, window, true), {
        class: "quiet",
        disabled: window.searchBusy,
      }),
    );
  }
  let day = "";
  for (const message of messages) {
    const label = labels(message, locale).day;
    if (label && label !== day) {
      day = label;
      items.push(element("p", { class: "day-separator", role: "separator" }, label));
    }
    if (message.message_id === boundary) {
      items.push(element("p", { class: "unread-boundary", role: "separator" }, t("unread")));
    }
    items.push(bubble(view, message, Boolean(needle)));
  }
  if (messages.length === 0 && hits.length === 0) {
    let text = "";
    if (needle && window.searchBusy) text = t("loading");
    else if (needle) text = t("noMatches");
    else if (window.loaded) text = t("noMessages");
    else text = window.error ? t(window.error) : t("loading");
    items.push(
      element(
        "div",
        { class: "thread-empty" },
        status(text, !needle && !window.loaded && Boolean(window.error)),
        !window.loaded &&
          window.error &&
          button(t("retry"), () => void engine.refresh(conversation, false), { class: "quiet" }),
      ),
    );
  }
  if (!window.current) {
    items.push(
      button(t("latestMessages"), () => void engine.refresh(conversation, false), {
        class: "latest-messages",
        "data-action": "latest-messages",
      }),
    );
  }
  const box = element(
    "div",
    {
      class: "thread",
      "data-scroll": `thread-${conversation.chat_id}`,
      "data-searching": needle || window.finding ? "true" : "false",
      on: { scroll: () => void engine.syncReceipts(conversation, window, box) },
    },
    element("div", { class: "thread-items" }, items),
  );
  return box;
}

/**
 * @param {ViewContext} view
 * @param {MessageReference} reference
 * @param {string} key
 */
function quote(view, reference, key) {
  const { engine, conversation, t } = view;
  return button(
    t(key),
    () =>
      void engine.jumpTo(conversation, {
        chat_id: reference.chat_id || conversation.chat_id,
        message_id: reference.message_id,
        sequence: reference.sequence,
      }),
    {
      class: "quote",
      caption: [element("span", { class: "quote-kind" }, t(key)), element("span", null, reference.body_preview || t("attachment"))],
    },
  );
}

/**
 * @param {ViewContext} view
 * @param {MessageRecord} message
 * @param {boolean} searching
 */
function bubble(view, message, searching) {
  const { engine, workspace, conversation, window, t, locale } = view;
  const mine = message.sender_user_id === workspace.accountId;
  const many = conversation.type === "group" || conversation.type === "channel";
  const classes = ["message", mine && "mine", window.highlight === message.message_id && "highlighted"]
    .filter(Boolean)
    .join(" ");
  let text;
  if (message.deleted) text = element("p", { class: "bubble-body muted" }, t("removedMessage"));
  else if (message.secret) text = element("p", { class: "bubble-body muted" }, t("secretMessage"));
  else text = message.body ? element("p", { class: "bubble-body" }, message.body) : null;
  const receipt = mine ? receiptMark(window.participants, workspace.accountId, message.sequence) : null;
  const actions = !message.deleted && !message.secret && conversation.lifecycle_state !== "unverified";
  return element(
    "article",
    {
      id: `desktop-message-${message.message_id}`,
      class: classes,
      "data-overflow": "true",
      "data-message-sequence": String(message.sequence),
    },
    many && !mine && element("p", { class: "sender" }, workspace.personName(message.sender_user_id)),
    message.reply_to && quote(view, message.reply_to, "replyTo"),
    message.forwarded_from && quote(view, message.forwarded_from, "forwarding"),
    text,
    text &&
      !message.deleted &&
      !message.secret &&
      button(t("readFull"), () => engine.showFull(message), {
        class: "quiet read-full",
        hidden: true,
        "data-overflow-button": "true",
      }),
    message.attachments.length > 0 &&
      element(
        "div",
        { class: "attachments" },
        message.attachments.map((attachment) =>
          button(
            t(attachment.kind === "voice" ? "voice" : "attachment"),
            () => void engine.showAttachment(conversation, attachment),
            {
              class: "attachment-chip",
              caption: [
                icon(attachment.kind === "voice" ? "mic" : "attach"),
                element("span", null, t(attachment.kind === "voice" ? "voice" : "attachment")),
              ],
              "data-attachment": attachment.kind,
            },
          ),
        ),
      ),
    element(
      "div",
      { class: "meta" },
      message.edit_version > 0 && !message.deleted && element("span", null, t("editedMessage")),
      element("time", null, labels(message, locale).time),
      receipt &&
        element(
          "span",
          { class: "receipt", title: t(receipt.key), "aria-label": t(receipt.key), "data-receipt": receipt.key },
          receipt.mark,
        ),
      searching &&
        button(
          t("messageJump"),
          () => void engine.jumpTo(conversation, { message_id: message.message_id, sequence: message.sequence }),
          { class: "quiet mini", caption: "↪" },
        ),
      actions &&
        button(t("more"), () => engine.showMessageActions(conversation, message), {
          class: "quiet mini",
          caption: "⋯",
          "data-action": "message-actions",
        }),
    ),
  );
}

/** @param {ViewContext} view */
function composer(view) {
  const { engine, workspace, conversation, t } = view;
  const draft = engine.draft(conversation.chat_id);
  if (!engine.canCompose(conversation, draft)) {
    const state = conversation.lifecycle_state;
    const key = state === "closed" ? "closedChat" : state === "unverified" ? "unverifiedConversation" : "channelReadOnly";
    return status(t(key), false, true);
  }
  const sending = draft.sending;
  const recording = draft.recording !== "";
  const editing = draft.editing !== null;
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
      on: { change: () => engine.chooser(conversation, draft, chooser) },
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
          if (!draft.sending && !draft.recording) void engine.send(conversation, draft);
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
        disabled: sending || recording || editing,
        "data-action": "attach",
      }),
      text,
      button(
        t(recording ? "stopRecording" : "startRecording"),
        (event) => {
          if (event.isTrusted) void engine.toggleRecording(conversation, draft);
        },
        {
          class: recording ? "icon-button recording" : "icon-button quiet",
          caption: icon("mic"),
          "aria-pressed": recording ? "true" : "false",
          disabled: sending || editing,
          "data-action": "record",
        },
      ),
      button(t(sending ? "sending" : action), () => void engine.send(conversation, draft), {
        class: "icon-button primary send",
        caption: icon("send", "➤"),
        disabled: sending || recording,
        "data-action": "send",
      }),
    ),
  );
}
