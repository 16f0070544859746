// The conversation engine: one bounded history window per recently viewed
// conversation (latest and older pages, detached windows around a jumped-to
// message, in-chat search, receipts by watermark, live events), and the
// writing side (one draft per conversation, sending with an idempotency key
// and uploads a retry reuses, message actions, attachments, voice).
// Every asynchronous step checks on return that its workspace, window,
// draft, search or dialog is still the current one and drops the answer
// otherwise.

import { GatewayFailure, desktopInvoke, errorKey } from "./bridge.js";
import { button, element, status } from "./dom.js";
import {
  addressLimit,
  canWrite,
  cleanFilename,
  clientId,
  deliveredUpTo,
  failedWith,
  highlighted,
  identifier,
  jumpLanded,
  loadStarted,
  mergeMessages,
  messageRecord,
  noAttachments,
  pageLanded,
  participantsLanded,
  peerID,
  readUpTo,
  rows,
  searchDelay,
  searchReset,
  sequence,
} from "./model.js";
import { decodeMedia, inspectFile, uploadMedia } from "../integrations/media.js";
import { serialized } from "../integrations/realtime.js";

/** Messages per history page. */
export const pageSize = 45;
/** History windows kept, least recently used dropped first. */
export const cacheThreads = 10;
/** In-chat search hits per page. */
export const searchLimit = 20;
/** Messages asked for on each side of a jumped-to message. */
export const jumpContext = 20;
/** Attachments per draft. */
export const maxAttachments = 8;
/** The longest voice recording, in milliseconds. */
export const maxRecordingMillis = 120_000;
/** The conversation counts as read only this close to its bottom, in pixels. */
const readSlack = 36;
/** Senders looked up after every load, counted from the newest message. */
const senderLookback = 12;
const snippetLimit = 500;
const closedStates = Object.freeze(["closed", "removed", "unverified"]);

/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */
/** @typedef {import("./model.js").MessageRecord} MessageRecord */
/** @typedef {import("./model.js").PersonRecord} PersonRecord */
/** @typedef {import("./bridge.js").GatewayOptions} GatewayOptions */
/** @typedef {import("../integrations/media.js").AcceptedFile} AcceptedFile */
/** @typedef {import("../integrations/media.js").UploadedAttachment} UploadedAttachment */

/**
 * @typedef {object} Participant
 * @property {string} user_id
 * @property {number} read_seq
 * @property {number} delivered_seq
 */

/**
 * @typedef {object} SearchHit
 * @property {string} chat_id
 * @property {string} message_id
 * @property {number} sequence
 * @property {string} snippet
 */

/**
 * @typedef {object} HistoryWindow
 * @property {MessageRecord[]} messages sorted by sequence, at most 240
 * @property {Participant[]} participants
 * @property {boolean} loading
 * @property {boolean} loaded
 * @property {boolean} end no older messages exist
 * @property {number} before sequence of the oldest loaded message
 * @property {boolean} current the window ends with the newest messages
 * @property {string} error catalogue key
 * @property {number} receiptDelivered
 * @property {number} receiptRead
 * @property {boolean} receiptBusy
 * @property {number} jump
 * @property {number} revision
 * @property {boolean} finding
 * @property {string} search
 * @property {SearchHit[]} searchHits
 * @property {number} searchOffset
 * @property {boolean} searchMore
 * @property {boolean} searchBusy
 * @property {number} searchRevision
 * @property {string} highlight
 */

/**
 * @typedef {object} MessageReferenceTarget
 * @property {string} [chat_id]
 * @property {string} message_id
 * @property {number} [sequence]
 * @property {boolean} [reauthorize]
 */

/**
 * @typedef {object} Draft
 * @property {string} body
 * @property {AcceptedFile[]} attachments
 * @property {MessageRecord | null} reply
 * @property {MessageRecord | null} forward
 * @property {MessageRecord | null} editing
 * @property {boolean} sending
 * @property {string} key
 * @property {string} error
 * @property {string} recording
 */

/** @typedef {"reply" | "forward" | "editing"} DraftContext */

/**
 * @typedef {object} DialogSurface
 * @property {HTMLElement} body
 * @property {() => void} close
 * @property {HTMLDialogElement} dialog
 */

/**
 * What the engine needs of its workspace.
 * @typedef {object} ThreadHost
 * @property {boolean} current
 * @property {string} accountId
 * @property {Map<string, ConversationRecord>} chats
 * @property {string} feedback
 * @property {boolean} [revalidating] the list is being reloaded after a new realtime epoch
 * @property {boolean} mobileDetail
 * @property {Set<HTMLDialogElement>} dialogs
 * @property {{t: (key: string) => string}} app
 * @property {(operation: string, options?: GatewayOptions) => Promise<any>} request
 * @property {() => void} renderApp
 * @property {(chatId: string) => void} removeChat
 * @property {(userId: string) => unknown} loadPerson
 * @property {(conversation: ConversationRecord) => void} selectChat
 * @property {(append: boolean) => Promise<boolean>} loadChats
 * @property {() => ConversationRecord[]} sortedChats
 * @property {(conversation: ConversationRecord) => string} chatName
 * @property {(title: string) => DialogSurface} dialog
 * @property {(messageKey: string, buttonKey: string, step: () => Promise<void>) => void} confirm
 * @property {(userId: string) => PersonRecord | null | undefined} person
 * @property {(person: PersonRecord) => void} showPerson the person dialog
 * @property {(conversation: ConversationRecord) => void} showConversationOptions
 * @property {{context: () => void}} realtime reports the screen to the native side
 */

/**
 * What the engine reads of the document; tests give their own.
 * @typedef {object} ThreadEnvironment
 * @property {() => boolean} attentive the document is visible and has the focus
 * @property {(chatId: string) => Element | null} scrollBox the conversation's scroll container
 * @property {(name: string) => void} focus focuses the element of that data-focus
 * @property {(messageId: string) => void} reveal scrolls a message to the centre of the view
 */

/** @type {ThreadEnvironment} */
const documentEnvironment = {
  attentive: () => document.visibilityState === "visible" && document.hasFocus(),
  // Asked after every render: one look-up, no list of every scroll container.
  scrollBox: (chatId) => document.querySelector(`.thread[data-scroll="thread-${CSS.escape(chatId)}"]`),
  focus: (name) => {
    const target = [...document.querySelectorAll("[data-focus]")].find(
      (node) => node instanceof HTMLElement && node.dataset.focus === name,
    );
    if (target instanceof HTMLElement) target.focus();
  },
  reveal: (messageId) => {
    document.getElementById(`desktop-message-${messageId}`)?.scrollIntoView({ block: "center" });
  },
};

/**
 * Cuts a text to `limit` UTF-16 units without leaving half of a surrogate pair.
 * @param {string} text
 * @param {number} limit
 */
function cut(text, limit) {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

/** @returns {HistoryWindow} */
export function newState() {
  return {
    messages: [],
    participants: [],
    loading: false,
    loaded: false,
    end: false,
    before: 0,
    current: true,
    error: "",
    receiptDelivered: 0,
    receiptRead: 0,
    receiptBusy: false,
    jump: 0,
    revision: 0,
    ...searchReset(0),
    highlight: "",
  };
}

/**
 * What a view draws for a conversation without a window: nothing loaded yet.
 * Shared, so it is frozen; only the engine makes and changes real windows.
 */
const noWindow = /** @type {HistoryWindow} */ (Object.freeze(newState()));

/** @returns {Draft} */
export function newDraft() {
  return {
    body: "",
    attachments: [],
    reply: null,
    forward: null,
    editing: null,
    sending: false,
    key: "",
    error: "",
    recording: "",
  };
}

/** A fresh idempotency key: "desktop_" and 32 lowercase hexadecimal digits. */
export function idempotencyKey() {
  return clientId("desktop_");
}

/**
 * The message records of an answer.
 * @param {unknown} answer
 * @param {ConversationRecord} conversation
 * @returns {MessageRecord[]}
 */
function readMessages(answer, conversation) {
  /** @type {MessageRecord[]} */
  const records = [];
  for (const row of rows(answer, "messages")) {
    const record = messageRecord(row, conversation);
    if (record) records.push(record);
  }
  return records;
}

/**
 * The receipt participants of a "receipts_summary" answer.
 * @param {unknown} answer
 * @returns {Participant[]}
 */
export function readParticipants(answer) {
  return rows(answer, "participants")
    .filter((row) => typeof row === "object" && row !== null && identifier(row.user_id))
    .map((row) => ({
      user_id: identifier(row.user_id),
      read_seq: sequence(row.read_seq),
      delivered_seq: sequence(row.delivered_seq),
    }));
}

/**
 * The hits of a "message_search" answer that belong to the conversation.
 * @param {unknown} answer
 * @param {string} chatId
 * @returns {SearchHit[]}
 */
export function readHits(answer, chatId) {
  /** @type {SearchHit[]} */
  const hits = [];
  for (const row of rows(answer, "hits")) {
    if (typeof row !== "object" || row === null || row.chat_id !== chatId) continue;
    const message_id = identifier(row.message_id);
    const at = sequence(row.sequence);
    if (!message_id || at < 1) continue;
    const snippet = typeof row.snippet === "string" ? cut(row.snippet, snippetLimit) : "";
    hits.push({ chat_id: chatId, message_id, sequence: at, snippet });
  }
  return hits;
}

/**
 * Shown hits followed by new ones, each message once.
 * @param {SearchHit[]} shown
 * @param {SearchHit[]} incoming
 */
export function mergeHits(shown, incoming) {
  const known = new Set(shown.map((hit) => hit.message_id));
  return [...shown, ...incoming.filter((hit) => !known.has(hit.message_id))];
}

/**
 * Whether the window's content differs from what it held: another count,
 * another message at any position (id, edit, deletion, update time, body),
 * or other receipt participants.
 * @param {MessageRecord[]} before
 * @param {MessageRecord[]} after
 * @param {Participant[]} participantsBefore
 * @param {Participant[]} participantsAfter
 */
export function historyChanged(before, after, participantsBefore, participantsAfter) {
  if (before.length !== after.length) return true;
  for (let i = 0; i < after.length; i += 1) {
    const a = before[i];
    const b = after[i];
    if (
      a.message_id !== b.message_id ||
      a.edit_version !== b.edit_version ||
      a.deleted !== b.deleted ||
      a.updated_at !== b.updated_at ||
      a.body !== b.body
    ) {
      return true;
    }
  }
  return JSON.stringify(participantsBefore) !== JSON.stringify(participantsAfter);
}

/**
 * A message shown as removed: no body, attachments or references.
 * @param {MessageRecord} message
 * @returns {MessageRecord}
 */
export function markDeleted(message) {
  return { ...message, deleted: true, body: "", attachments: noAttachments, reply_to: null, forwarded_from: null };
}

/**
 * The sequence of the newest message from someone else that is not deleted, or 0.
 * @param {MessageRecord[]} messages
 * @param {string} accountId
 */
export function receiptWatermark(messages, accountId) {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = messages[i];
    if (message.sender_user_id !== accountId && !message.deleted) return message.sequence;
  }
  return 0;
}

/**
 * @typedef {object} ReceiptView
 * @property {boolean} attentive the document is visible and focused
 * @property {boolean} displayed the scroll container is on screen
 * @property {number} below pixels below the visible part of the scroll container
 */

/**
 * Which receipts are due for a window: delivery whenever a newer incoming
 * message is there; reading only while the newest one can be seen.
 * @param {HistoryWindow} win
 * @param {ConversationRecord} conversation
 * @param {string} accountId
 * @param {() => ReceiptView} view how the document stands; asked only when
 *   the window has something to mark read, as it reads the layout
 * @returns {{watermark: number, deliver: boolean, read: boolean}}
 */
export function receiptsDue(win, conversation, accountId, view) {
  const watermark = receiptWatermark(win.messages, accountId);
  let delivered = 0;
  let read = 0;
  for (const participant of win.participants) {
    if (participant.user_id !== accountId) continue;
    delivered = participant.delivered_seq;
    read = participant.read_seq;
    break;
  }
  const unread =
    !win.finding &&
    win.current &&
    watermark > win.receiptRead &&
    watermark > conversation.read_sequence &&
    watermark > read;
  const seen = unread ? view() : null;
  return {
    watermark,
    deliver: watermark > win.receiptDelivered && watermark > delivered,
    read: seen !== null && seen.attentive && seen.displayed && seen.below < readSlack,
  };
}

/**
 * How a scroll container stands, for the read receipt.
 * @param {Element | null} scroll
 * @returns {{displayed: boolean, below: number}}
 */
function scrollView(scroll) {
  // Out of the document counts as not displayed too.
  if (!scroll || !scroll.checkVisibility()) return { displayed: false, below: 0 };
  return { displayed: true, below: scroll.scrollHeight - scroll.scrollTop - scroll.clientHeight };
}

/**
 * Whether the account may write in the conversation with this draft: as a
 * writer, or as anyone replying to a post of an open channel.
 * @param {ConversationRecord | null | undefined} conversation
 * @param {Draft | null | undefined} draft
 * @param {string} accountId
 */
export function canCompose(conversation, draft, accountId) {
  if (!conversation) return false;
  if (canWrite(conversation, accountId)) return true;
  return (
    conversation.type === "channel" && Boolean(draft?.reply) && !closedStates.includes(conversation.lifecycle_state)
  );
}

/**
 * Whether a message may be replied to.
 * @param {ConversationRecord} conversation
 * @param {MessageRecord} message
 * @param {string} accountId
 */
export function canReply(conversation, message, accountId) {
  if (message.deleted || message.secret) return false;
  if (conversation.type === "channel") return !closedStates.includes(conversation.lifecycle_state);
  return canWrite(conversation, accountId);
}

/**
 * Whether the draft holds something to send: a non-blank body, an attachment or a forward.
 * @param {Draft} draft
 */
export function hasContent(draft) {
  return draft.body.trim() !== "" || draft.attachments.length > 0 || draft.forward !== null;
}

/**
 * The gateway operation and options that send a draft.
 * @param {ConversationRecord} conversation
 * @param {Draft} draft
 * @param {UploadedAttachment[]} assets
 * @returns {[string, GatewayOptions]}
 */
export function sendRequest(conversation, draft, assets) {
  const chat_id = conversation.chat_id;
  if (draft.editing) {
    return ["message_edit", { params: { chat_id, message_id: draft.editing.message_id }, body: { body: draft.body } }];
  }
  const attachments = assets.map((asset) => ({ media_id: asset.media_id, kind: asset.kind }));
  const body = { body: draft.body, idempotency_key: draft.key, attachments };
  if (conversation.type === "channel") {
    if (draft.reply) {
      const post = draft.reply.root_post_id || draft.reply.message_id;
      return ["channel_comment", { params: { channel_id: chat_id, message_id: post }, body }];
    }
    return ["channel_post", { params: { channel_id: chat_id }, body }];
  }
  /** @type {Record<string, unknown>} */
  const message = { ...body };
  if (draft.reply) message.reply_to_message_id = draft.reply.message_id;
  if (draft.forward) {
    message.forward_from_chat_id = draft.forward.chat_id;
    message.forward_from_message_id = draft.forward.message_id;
  }
  return ["message_send", { params: { chat_id }, body: message }];
}

/**
 * The voice attachment of a `microphone_stop` answer: WAV audio of 1 to
 * 120000 ms; anything else fails with `microphone_unavailable`.
 * @param {unknown} answer
 * @returns {AcceptedFile}
 */
export function voiceAttachment(answer) {
  /** @type {Blob} */
  let blob;
  try {
    blob = decodeMedia(answer);
  } catch {
    throw new GatewayFailure("microphone_unavailable");
  }
  const duration = typeof answer === "object" && answer !== null ? /** @type {any} */ (answer).duration_millis : 0;
  const length = sequence(duration);
  if (blob.type !== "audio/wav" || blob.size < 1 || length < 1 || length > maxRecordingMillis) {
    throw new GatewayFailure("microphone_unavailable");
  }
  return {
    blob,
    kind: "voice",
    mime: "audio/wav",
    name: "voice",
    // The service files voice as "opus" whatever the upload's own type.
    metadata: { duration_millis: length, codec: "opus" },
  };
}

export class Thread {
  /**
   * @param {ThreadHost} workspace
   * @param {ThreadEnvironment} [environment]
   */
  constructor(workspace, environment = documentEnvironment) {
    this.workspace = workspace;
    this.environment = environment;
    this.chatId = "";
    /** @type {Map<string, HistoryWindow>} */
    this.windows = new Map();
    /** @type {Map<string, Draft>} */
    this.drafts = new Map();
    this.jumpTarget = "";
    this.prepending = false;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.searchTimer = null;
    this.voiceRevision = 0;
    this.voicePending = false;
  }

  render() {
    this.workspace.renderApp();
  }

  /** Draws the next part of a page of older history that the view lands over several frames, keeping what the user sees in place. */
  continueLanding() {
    this.prepending = true;
    this.render();
  }

  /** @param {string} key */
  t(key) {
    return this.workspace.app.t(key);
  }

  /**
   * The window a view draws for a conversation. Reading changes nothing:
   * windows are made and kept by `use`, when a conversation is selected and
   * when the engine works on the selected one.
   * @param {string} chatId
   * @returns {HistoryWindow}
   */
  windowOf(chatId) {
    return this.windows.get(chatId) ?? noWindow;
  }

  /**
   * Marks a conversation's window used now: made when missing and moved to
   * the most recently used end; past the limit the least recently used one
   * is dropped.
   * @param {string} chatId
   */
  use(chatId) {
    const win = this.windows.get(chatId) ?? newState();
    this.windows.delete(chatId);
    this.windows.set(chatId, win);
    while (this.windows.size > cacheThreads) {
      const oldest = this.windows.keys().next().value;
      if (oldest === undefined) break;
      const dropped = this.windows.get(oldest);
      if (dropped) dropped.revision += 1;
      this.windows.delete(oldest);
    }
    return win;
  }

  /**
   * The draft a view draws for a conversation, if it has one. Reading
   * changes nothing: drafts are made by `draft`, which selecting a
   * conversation and the engine's own writing steps call, so the selected
   * conversation always has one.
   * @param {string} chatId
   * @returns {Draft | undefined}
   */
  draftOf(chatId) {
    return this.drafts.get(chatId);
  }

  /**
   * The draft of a conversation, made when missing. Never called while
   * drawing: the page is drawn from state and changes none.
   * @param {string} chatId
   */
  draft(chatId) {
    let draft = this.drafts.get(chatId);
    if (!draft) {
      draft = newDraft();
      this.drafts.set(chatId, draft);
    }
    return draft;
  }

  /**
   * Whether an answer for this window still matters: the workspace is
   * current, the conversation is listed and the window is the one stored.
   * @param {string} chatId
   * @param {HistoryWindow} win
   */
  live(chatId, win) {
    return this.workspace.current && this.workspace.chats.has(chatId) && this.windows.get(chatId) === win;
  }

  /** Leaves the conversation for the list on a narrow window. */
  back() {
    this.cancelRecording();
    this.workspace.mobileDetail = false;
    this.render();
  }

  /** Stops a pending in-chat search; the window it belonged to is no longer busy. */
  cancelSearch() {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const win = this.windows.get(this.chatId);
    if (win) win.searchBusy = false;
  }

  /** @param {ConversationRecord} conversation */
  select(conversation) {
    this.use(conversation.chat_id);
    this.draft(conversation.chat_id);
    if (conversation.chat_id !== this.chatId) {
      this.cancelSearch();
      this.cancelRecording();
      this.chatId = conversation.chat_id;
      this.jumpTarget = "";
      this.prepending = false;
    }
    this.render();
    void this.refresh(conversation, false);
  }

  /** @param {string} chatId */
  forget(chatId) {
    const win = this.windows.get(chatId);
    if (win) win.revision += 1;
    this.windows.delete(chatId);
    if (chatId === this.chatId) {
      this.cancelSearch();
      this.cancelRecording();
      this.chatId = "";
      this.jumpTarget = "";
      this.workspace.mobileDetail = false;
      for (const dialog of [...this.workspace.dialogs]) dialog.close();
    }
    this.dropDraft(chatId);
  }

  /**
   * Forgets a draft; a recording it still holds would otherwise go on capturing with nothing on screen to stop it.
   * @param {string} chatId
   */
  dropDraft(chatId) {
    const draft = this.drafts.get(chatId);
    this.drafts.delete(chatId);
    if (!draft?.recording) return;
    const id = draft.recording;
    draft.recording = "";
    this.disarmRecording(id);
  }

  /**
   * The newest message of a current window, for the list's preview.
   * @param {string} chatId
   * @returns {MessageRecord | null}
   */
  lastMessage(chatId) {
    const win = this.windows.get(chatId);
    return win?.current ? (win.messages.at(-1) ?? null) : null;
  }

  /**
   * @param {ConversationRecord} conversation
   * @param {boolean} periodic
   * @returns {Promise<boolean>} whether the selected conversation is up to date
   */
  refresh(conversation, periodic) {
    if (conversation.chat_id !== this.chatId) return Promise.resolve(true);
    const win = this.use(conversation.chat_id);
    if (periodic && !win.current) return Promise.resolve(true);
    return this.load(conversation, win, false);
  }

  /**
   * Loads the latest page, or the page before the oldest loaded message.
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   * @param {boolean} older
   * @returns {Promise<boolean>}
   */
  async load(conversation, win, older) {
    if (win.loading || (older && win.end)) return false;
    const chatId = conversation.chat_id;
    const workspace = this.workspace;
    const hadError = win.error !== "";
    Object.assign(win, loadStarted(win));
    if (!win.loaded || older) this.render();
    const revision = win.revision;
    const still = () => this.live(chatId, win) && win.revision === revision;
    // Set once the window has been drawn idle: an older page then needs no second drawing.
    let drawnIdle = false;
    /** @type {Promise<unknown>} */
    const receipts =
      older || conversation.type === "secret"
        ? Promise.resolve(null)
        : workspace.request("receipts_summary", { params: { chat_id: chatId } }).catch(() => null);
    try {
      /** @type {Record<string, unknown>} */
      const query = { limit: pageSize };
      if (older && win.before > 0) query.before_sequence = win.before;
      const answer = await workspace.request("message_list", { params: { chat_id: chatId }, query });
      if (!still()) return false;
      const records = readMessages(answer, conversation);
      const firstLoad = !win.loaded;
      // A detached window that the latest page replaces counts as empty.
      const previous = older || win.current ? win.messages : [];
      Object.assign(win, pageLanded(win, records, older, pageSize));
      const merged = win.messages;
      if (older && records.length > 0 && this.chatId === chatId) this.prepending = true;

      const summary = await receipts;
      if (!still()) return false;
      const participants = summary ? readParticipants(summary) : win.participants;
      const changed =
        firstLoad || older || hadError || historyChanged(previous, merged, win.participants, participants);
      Object.assign(win, participantsLanded(win, participants));
      for (let i = Math.max(0, merged.length - senderLookback); i < merged.length; i += 1) {
        if (merged[i].sender_user_id) workspace.loadPerson(merged[i].sender_user_id);
      }
      // The open conversation is drawn again even when nothing changed: a
      // render made meanwhile drew its older-history button disabled.
      if (changed || this.chatId === chatId) {
        this.render();
        drawnIdle = true;
      }
      const scroll = this.environment.scrollBox(chatId);
      if (scroll) this.syncReceipts(conversation, win, scroll);
      return true;
    } catch (failure) {
      win.loading = false;
      if (this.live(chatId, win)) {
        const gone = failure instanceof GatewayFailure && (failure.status === 403 || failure.status === 404);
        if (gone) {
          workspace.removeChat(chatId);
          workspace.feedback = "denied";
        } else {
          Object.assign(win, failedWith(win, errorKey(failure, "failed")));
        }
        this.render();
        drawnIdle = true;
      }
      return false;
    } finally {
      win.loading = false;
      if (older && !drawnIdle && this.live(chatId, win)) this.render();
    }
  }

  /** A new realtime epoch: every window is dropped and every answer in flight for one is stale. */
  invalidateHistory() {
    this.cancelRecording();
    for (const win of this.windows.values()) win.revision += 1;
    this.windows.clear();
  }

  /**
   * Applies a live message event to the conversation's window.
   * @param {ConversationRecord} conversation
   * @param {Record<string, any>} event
   */
  applyRealtime(conversation, event) {
    const win = this.windows.get(conversation.chat_id);
    const type = event.type;
    if (!win || conversation.type === "secret" || type === "receipt.updated") return;
    if (type === "message.created" && !win.current) return;
    win.revision += 1;
    const messageId = identifier(event.message_id);
    win.searchHits = win.searchHits.filter((hit) => hit.message_id !== messageId);
    const known = win.messages.find((message) => message.message_id === messageId);
    if ((type === "message.updated" || type === "message.deleted") && !known) return;
    let source = event;
    if (known && type === "message.updated") {
      // Update events carry what changed, not the references or attachments.
      source = {
        ...event,
        reply_to: known.reply_to,
        forwarded_from: known.forwarded_from,
        attachments: known.attachments,
        created_at: known.created_at,
        root_post_id: known.root_post_id,
      };
    }
    let record = messageRecord(source, conversation);
    if (!record) return;
    if (known && record.sequence === 0) record = { ...record, sequence: known.sequence };
    if (type === "message.deleted") record = markDeleted(record);
    win.messages = mergeMessages(win.messages, [record], "latest");
    this.render();
  }

  /**
   * Opens, changes or closes the in-chat search.
   * @param {ConversationRecord} conversation
   * @param {string} text
   * @param {boolean} open
   */
  setSearch(conversation, text, open) {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    const win = this.use(conversation.chat_id);
    Object.assign(win, searchReset(win.searchRevision + 1, open, text));
    if (open && text.trim() !== "" && conversation.type !== "secret") {
      win.searchBusy = true;
      this.searchTimer = setTimeout(() => {
        this.searchTimer = null;
        void this.searchMessages(conversation, win, false);
      }, searchDelay);
    }
    this.render();
    if (open) this.environment.focus("thread-search");
  }

  /**
   * Asks the gateway for hits of the search, the first page or the next.
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   * @param {boolean} append
   */
  async searchMessages(conversation, win, append) {
    const chatId = conversation.chat_id;
    if (!this.live(chatId, win) || !win.finding) return;
    const searchRevision = win.searchRevision;
    const revision = win.revision;
    const sameSearch = () => this.live(chatId, win) && win.searchRevision === searchRevision;
    const offset = append ? win.searchOffset : 0;
    win.searchBusy = true;
    if (append) this.render();
    try {
      const answer = await this.workspace.request("message_search", {
        query: { q: cut(win.search, addressLimit), chat_id: chatId, limit: searchLimit, offset },
      });
      if (!sameSearch() || win.revision !== revision) return;
      const received = rows(answer, "hits").length;
      const hits = readHits(answer, chatId);
      win.searchHits = append ? mergeHits(win.searchHits, hits) : hits;
      win.searchOffset = offset + received;
      const total = sequence(typeof answer === "object" && answer !== null ? answer.estimated_total_hits : 0);
      win.searchMore = received === searchLimit && total > win.searchOffset;
    } catch (failure) {
      // The conversation goes from the list, which says enough; a search that
      // failed otherwise just finds nothing more. Once removed it is no longer
      // live, so it is drawn gone here rather than below.
      if (sameSearch() && failure instanceof GatewayFailure && failure.status === 403) {
        this.workspace.removeChat(chatId);
        this.render();
      }
    } finally {
      if (sameSearch()) {
        win.searchBusy = false;
        this.render();
      }
    }
  }

  /**
   * Shows a message: highlighted when on screen, else fetched with its
   * surroundings into a detached window.
   * @param {ConversationRecord} conversation
   * @param {MessageReferenceTarget} reference
   */
  async jumpTo(conversation, reference) {
    const workspace = this.workspace;
    const chatId = conversation.chat_id;
    const win = this.use(chatId);
    win.jump += 1;
    const jump = win.jump;
    const revision = win.revision;
    const elsewhere = identifier(reference.chat_id);
    if (elsewhere && elsewhere !== chatId) {
      const other = workspace.chats.get(elsewhere);
      if (other) {
        workspace.selectChat(other);
        void this.jumpTo(other, reference);
      } else {
        workspace.feedback = "linkUnavailable";
      }
      this.render();
      return;
    }
    if (!this.live(chatId, win) || this.chatId !== chatId) return;
    const messageId = identifier(reference.message_id);
    if (!reference.reauthorize && win.messages.some((message) => message.message_id === messageId)) {
      this.highlight(win, messageId);
      return;
    }
    const around = sequence(reference.sequence);
    if (around < 1) {
      Object.assign(win, failedWith(win, "linkUnavailable"));
      this.render();
      return;
    }
    try {
      const answer = await workspace.request("message_context", {
        params: { chat_id: chatId },
        query: { around_sequence: around, before: jumpContext, after: jumpContext },
      });
      if (!this.live(chatId, win) || this.chatId !== chatId || win.jump !== jump) return;
      if (win.revision !== revision) throw new GatewayFailure("message_unavailable");
      const landed = jumpLanded(win, readMessages(answer, conversation), messageId, around);
      if (!landed) throw new GatewayFailure("message_unavailable");
      this.show(win, landed);
    } catch (failure) {
      if (this.live(chatId, win) && win.jump === jump) {
        Object.assign(win, failedWith(win, errorKey(failure, "linkUnavailable")));
        this.render();
      }
    }
  }

  /**
   * Closes the search and marks the message to be drawn highlighted and scrolled to.
   * @param {HistoryWindow} win
   * @param {string} messageId
   */
  highlight(win, messageId) {
    this.show(win, highlighted(win, messageId));
  }

  /**
   * Applies a window that highlights a message, and draws it scrolled to it.
   * @param {HistoryWindow} win
   * @param {HistoryWindow} next
   */
  show(win, next) {
    if (win.finding && !next.finding) {
      // The search it closes has no request to make any more.
      if (this.searchTimer !== null) clearTimeout(this.searchTimer);
      this.searchTimer = null;
    }
    Object.assign(win, next);
    this.jumpTarget = next.highlight;
    this.render();
  }

  /** After a render: scroll to a jump target, then send receipts when the conversation is on screen. */
  afterRender() {
    if (this.jumpTarget) this.environment.reveal(this.jumpTarget);
    this.jumpTarget = "";
    this.prepending = false;
    const conversation = this.workspace.chats.get(this.chatId);
    const win = this.windows.get(this.chatId);
    const scroll = this.chatId ? this.environment.scrollBox(this.chatId) : null;
    if (conversation && win && scroll) this.syncReceipts(conversation, win, scroll);
  }

  /**
   * Sends the delivery and read receipts that are due, one call at a time.
   * It runs after every render and scroll, and mostly nothing is due: that
   * is found out at once, and only a receipt to send starts a call.
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   * @param {Element | null} scroll
   */
  syncReceipts(conversation, win, scroll) {
    if (!this.receiptsReady(conversation, win) || win.receiptBusy) return;
    const due = this.receiptsDueNow(conversation, win, scroll);
    if (due.deliver || due.read) void this.sendReceipts(conversation, win, scroll, due);
  }

  /**
   * Whether receipts may go for the window: it is the selected conversation's, loaded and not secret.
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   */
  receiptsReady(conversation, win) {
    const chatId = conversation.chat_id;
    return this.live(chatId, win) && this.chatId === chatId && win.loaded && conversation.type !== "secret";
  }

  /**
   * The receipts due for the window as the list and the document stand now.
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   * @param {Element | null} scroll
   */
  receiptsDueNow(conversation, win, scroll) {
    const workspace = this.workspace;
    const record = workspace.chats.get(conversation.chat_id) ?? conversation;
    return receiptsDue(win, record, workspace.accountId, () => ({
      attentive: this.environment.attentive(),
      ...scrollView(scroll),
    }));
  }

  /**
   * @param {ConversationRecord} conversation
   * @param {HistoryWindow} win
   * @param {Element | null} scroll
   * @param {{watermark: number, deliver: boolean, read: boolean}} first what was due when it began
   */
  async sendReceipts(conversation, win, scroll, first) {
    const chatId = conversation.chat_id;
    const workspace = this.workspace;
    const watermark = first.watermark;
    const body = { sequence: watermark };
    win.receiptBusy = true;
    try {
      if (first.deliver) {
        await workspace.request("receipt_receive", { params: { chat_id: chatId }, body });
        Object.assign(win, deliveredUpTo(win, watermark));
      }
      if (
        first.read &&
        this.receiptsReady(conversation, win) &&
        this.receiptsDueNow(conversation, win, scroll).read
      ) {
        await workspace.request("receipt_read", { params: { chat_id: chatId }, body });
        Object.assign(win, readUpTo(win, watermark));
        const record = workspace.chats.get(chatId);
        const newest = win.messages.at(-1)?.sequence ?? 0;
        if (record && record.latest_sequence <= newest) {
          workspace.chats.set(chatId, {
            ...record,
            read_sequence: Math.max(record.read_sequence, watermark),
            unread_count: 0,
          });
          this.render();
        }
      }
    } catch {
      // The next render, load or scroll tries again.
    } finally {
      win.receiptBusy = false;
    }
  }

  // ---- writing ----

  /**
   * @param {ConversationRecord | null | undefined} conversation
   * @param {Draft | null | undefined} draft
   */
  canCompose(conversation, draft) {
    return canCompose(conversation, draft, this.workspace.accountId);
  }

  /**
   * @param {ConversationRecord} conversation
   * @param {MessageRecord} message
   */
  canReply(conversation, message) {
    return canReply(conversation, message, this.workspace.accountId);
  }

  /**
   * Changes a draft; every change makes the next send a new message.
   * @param {Draft} draft
   * @param {Partial<Draft>} changes
   */
  updateDraft(draft, changes) {
    Object.assign(draft, changes);
    draft.key = "";
    draft.error = "";
  }

  /**
   * Starts a reply, a forward or an edit in the conversation's draft.
   * @param {ConversationRecord} conversation
   * @param {MessageRecord} message
   * @param {DraftContext} kind
   */
  prepareDraft(conversation, message, kind) {
    const draft = this.draft(conversation.chat_id);
    if (draft.sending) return;
    // An edit sends its text alone, so it never shares the draft with what
    // another send would carry: whichever came first stays, and the user is told.
    const refused =
      kind === "editing"
        ? draft.body !== "" || draft.attachments.length > 0 || draft.reply !== null || draft.forward !== null
        : draft.editing !== null;
    if (refused) {
      const surface = this.workspace.dialog(this.t(kind === "editing" ? "edit" : kind));
      surface.body.append(status(this.t("draftExists"), true));
      return;
    }
    if (kind === "editing") this.updateDraft(draft, { editing: message, body: message.body });
    else this.updateDraft(draft, { [kind]: message });
    this.render();
    this.focusComposer();
  }

  focusComposer() {
    this.environment.focus("composer");
  }

  /**
   * @param {Draft} draft
   * @param {DraftContext} kind
   */
  clearDraftContext(draft, kind) {
    this.updateDraft(draft, kind === "editing" ? { editing: null, body: "" } : { [kind]: null });
    this.render();
  }

  /**
   * Adds a chosen file, or sets the error `fileRejected` (the key stays).
   * @param {Draft} draft
   * @param {Blob & {name?: unknown}} file
   * @returns {boolean}
   */
  addFile(draft, file) {
    const accepted = inspectFile(file);
    if (!accepted || draft.attachments.length >= maxAttachments) {
      draft.error = "fileRejected";
      return false;
    }
    this.updateDraft(draft, { attachments: [...draft.attachments, accepted] });
    return true;
  }

  /**
   * Takes the files of the composer's chooser, then empties it so the same file can be chosen again.
   * @param {ConversationRecord} conversation
   * @param {Draft} draft
   * @param {HTMLInputElement} input
   */
  chooser(conversation, draft, input) {
    const files = [...(input.files ?? [])];
    input.value = "";
    const chatId = conversation.chat_id;
    if (!this.workspace.current || this.chatId !== chatId) return;
    if (!this.canCompose(this.workspace.chats.get(chatId), draft)) return;
    for (const file of files) this.addFile(draft, file);
    this.render();
  }

  /**
   * Sends the draft: uploads first (reusing those of an earlier attempt), then the message.
   * @param {ConversationRecord} conversation
   * @param {Draft} draft
   */
  async send(conversation, draft) {
    const workspace = this.workspace;
    const chatId = conversation.chat_id;
    // Judged by the list's record: one being confirmed again after a new
    // epoch is not listed, and its draft waits rather than failing.
    if (!workspace.current || !this.canCompose(workspace.chats.get(chatId), draft)) return;
    // An arm in flight would land on this draft while it is sent and dropped, and nothing would stop that capture.
    if (draft.sending || draft.recording || this.voicePending || !hasContent(draft)) return;
    // A new epoch may clear the list while this is in flight: the draft then
    // stays judged by the record it was started on, and the gateway decides.
    const record = () => workspace.chats.get(chatId) ?? (workspace.revalidating ? conversation : undefined);
    const verify = () => {
      if (!workspace.current || this.drafts.get(chatId) !== draft || !this.canCompose(record(), draft)) {
        throw new GatewayFailure("forbidden", 403);
      }
    };
    if (!draft.key) draft.key = idempotencyKey();
    draft.sending = true;
    draft.error = "";
    this.render();
    try {
      /** @type {UploadedAttachment[]} */
      const assets = [];
      for (const attachment of draft.attachments) {
        verify();
        if (!attachment.asset) {
          attachment.asset = await uploadMedia((operation, options) => workspace.request(operation, options), attachment, verify);
        }
        assets.push(attachment.asset);
      }
      verify();
      const answer = await this.sendBody(workspace.chats.get(chatId) ?? conversation, draft, assets);
      const listed = record();
      if (!listed || this.drafts.get(chatId) !== draft) return;
      const sent = messageRecord(answer, listed);
      const win = this.windows.get(chatId);
      if (win) {
        win.revision += 1;
        if (sent && win.current) win.messages = mergeMessages(win.messages, [sent], "latest");
      }
      this.dropDraft(chatId);
      if (this.chatId === chatId) {
        // The open conversation goes on with an empty draft of its own.
        this.draft(chatId);
        if (win && !win.current) void this.refresh(listed, false);
        this.render();
        this.focusComposer();
      }
      void workspace.loadChats(false);
    } catch (failure) {
      draft.error = errorKey(failure, "failed");
    } finally {
      draft.sending = false;
      this.render();
    }
  }

  /**
   * @param {ConversationRecord} conversation
   * @param {Draft} draft
   * @param {UploadedAttachment[]} assets
   */
  sendBody(conversation, draft, assets) {
    const [operation, options] = sendRequest(conversation, draft, assets);
    return this.workspace.request(operation, options);
  }

  /**
   * The reply, forward, edit and remove choices for a message.
   * @param {ConversationRecord} conversation
   * @param {MessageRecord} message
   */
  showMessageActions(conversation, message) {
    const workspace = this.workspace;
    const chatId = conversation.chat_id;
    const listed = workspace.chats.get(chatId);
    if (!listed || listed.lifecycle_state === "unverified") return;
    const surface = workspace.dialog(this.t("message"));
    const own = message.sender_user_id === workspace.accountId;
    /**
     * @param {string} key
     * @param {() => void} action
     * @param {string} [kind]
     */
    const choice = (key, action, kind = "") =>
      button(
        this.t(key),
        () => {
          surface.close();
          action();
        },
        { class: kind, "data-action": key },
      );
    surface.body.append(
      element(
        "div",
        { class: "dialog-actions" },
        this.canReply(listed, message) && choice("reply", () => this.prepareDraft(listed, message, "reply")),
        choice("forward", () => this.showForward(message)),
        own && canWrite(listed, workspace.accountId) && choice("edit", () => this.prepareDraft(listed, message, "editing")),
        own &&
          choice(
            "remove",
            () =>
              workspace.confirm("removeMessagePrompt", "remove", async () => {
                const answer = await workspace.request("message_delete", {
                  params: { chat_id: chatId, message_id: message.message_id },
                });
                const record = workspace.chats.get(chatId);
                if (!record) return;
                const win = this.windows.get(chatId);
                if (win) {
                  win.revision += 1;
                  const removed = messageRecord(answer, record) ?? markDeleted(message);
                  win.messages = mergeMessages(win.messages, [removed], "latest");
                }
                this.render();
              }),
            "danger",
          ),
      ),
    );
  }

  /**
   * Offers the conversations a message can be forwarded to.
   * @param {MessageRecord} message
   */
  showForward(message) {
    const workspace = this.workspace;
    const surface = workspace.dialog(this.t("chooseTarget"));
    const targets = workspace
      .sortedChats()
      .filter((chat) => chat.type !== "channel" && canWrite(chat, workspace.accountId));
    if (targets.length === 0) {
      surface.body.append(status(this.t("noChats")));
      return;
    }
    surface.body.append(
      element(
        "div",
        { class: "dialog-actions forward-targets" },
        targets.map((chat) =>
          button(workspace.chatName(chat), () => {
            surface.close();
            if (!workspace.current) return;
            workspace.selectChat(chat);
            this.prepareDraft(chat, message, "forward");
          }),
        ),
      ),
    );
  }

  /**
   * The header's action: the peer of a direct conversation, else the conversation's options.
   * @param {ConversationRecord} conversation
   */
  showPersonOrDetails(conversation) {
    const workspace = this.workspace;
    const peer = conversation.type === "direct" ? peerID(conversation, workspace.accountId) : "";
    const person = peer ? workspace.person(peer) : null;
    if (person) workspace.showPerson(person);
    else workspace.showConversationOptions(conversation);
  }

  /** @param {MessageRecord} message */
  showFull(message) {
    const surface = this.workspace.dialog(this.t("message"));
    surface.body.append(element("p", { class: "full-text" }, message.body));
  }

  /**
   * Shows an attachment: its name, a save button, and for photos, videos
   * and voice the content itself.
   * @param {ConversationRecord} conversation
   * @param {{media_id: string, kind: string}} attachment
   */
  async showAttachment(conversation, attachment) {
    const workspace = this.workspace;
    const voice = attachment.kind === "voice";
    const fallback = voice ? "voice" : "attachment";
    const surface = workspace.dialog(this.t(fallback));
    /** @type {string[]} */
    const urls = [];
    surface.dialog.addEventListener("close", () => urls.forEach((url) => URL.revokeObjectURL(url)));
    const pending = status(this.t("loading"));
    surface.body.append(pending);
    const open = () => workspace.current && surface.dialog.isConnected && surface.dialog.open;
    const query = { conversation_id: conversation.chat_id, purpose: "message_attachment" };
    const params = { asset_id: attachment.media_id };
    try {
      const metadata = await workspace.request("media_metadata", { params, query });
      if (!open()) return;
      const name = cleanFilename(metadata?.filename, this.t(fallback));
      const saving = { busy: false };
      const result = element("div", { class: "attachment-saved" });
      pending.remove();
      surface.body.append(
        element("p", { class: "attachment-name" }, name),
        button(
          this.t("downloadFile"),
          () => void this.saveAttachment(surface, conversation, attachment, name, result, saving),
          { class: "primary", "data-action": "save-attachment" },
        ),
        result,
      );
      if (attachment.kind === "file") return;
      const content = await workspace.request(attachment.kind === "photo" ? "media_preview" : "media_fetch", {
        params,
        query,
      });
      if (!open()) return;
      const blob = decodeMedia(content);
      const prefix = attachment.kind === "photo" ? "image/" : attachment.kind === "video" ? "video/" : "audio/";
      if (!blob.type.startsWith(prefix)) throw new Error("unexpected media type");
      const url = URL.createObjectURL(blob);
      urls.push(url);
      const media =
        attachment.kind === "photo"
          ? element("img", { class: "dialog-media", src: url, alt: name })
          : element(attachment.kind === "video" ? "video" : "audio", {
              class: "dialog-media",
              src: url,
              controls: true,
              preload: "metadata",
            });
      surface.body.prepend(media);
    } catch (failure) {
      if (workspace.current && surface.dialog.open) {
        pending.remove();
        surface.body.append(status(this.t(errorKey(failure, "fileUnavailable")), true));
      }
    }
  }

  /**
   * Saves an attachment into Downloads, then offers to open the saved file.
   * @param {DialogSurface} surface
   * @param {ConversationRecord} conversation
   * @param {{media_id: string}} attachment
   * @param {string} filename
   * @param {HTMLElement} [result] where the outcome is shown
   * @param {{busy: boolean}} [saving] the dialog's one-save-at-a-time mark
   */
  async saveAttachment(surface, conversation, attachment, filename, result = surface.body, saving = { busy: false }) {
    const workspace = this.workspace;
    if (saving.busy || !workspace.current) return;
    saving.busy = true;
    const open = () => workspace.current && surface.dialog.open;
    try {
      const answer = await desktopInvoke("save_attachment", {
        attachment: { asset_id: attachment.media_id, conversation_id: conversation.chat_id, filename },
      });
      if (!open()) return;
      const saveId = identifier(answer?.save_id);
      if (!saveId) throw new GatewayFailure("invalid_asset");
      const shown = cleanFilename(answer?.filename, filename);
      const outcome = element("div", { class: "attachment-outcome" });
      result.replaceChildren(
        element("p", { class: "attachment-name", "data-saved": "true" }, shown),
        button(
          this.t("openFile"),
          () => {
            if (!workspace.current) return;
            desktopInvoke("open_saved_attachment", { saveId }).catch(() => {
              if (surface.dialog.open) outcome.replaceChildren(status(this.t("fileUnavailable"), true));
            });
          },
          { "data-action": "open-attachment" },
        ),
        outcome,
      );
    } catch (failure) {
      if (open()) result.replaceChildren(status(this.t(errorKey(failure, "fileUnavailable")), true));
    } finally {
      saving.busy = false;
    }
  }

  /**
   * The microphone button: arms a recording, or stops it and adds the voice attachment.
   * @param {ConversationRecord} conversation
   * @param {Draft} draft
   */
  async toggleRecording(conversation, draft) {
    const workspace = this.workspace;
    const chatId = conversation.chat_id;
    const revision = this.voiceRevision;
    const counts = () =>
      workspace.current &&
      this.voiceRevision === revision &&
      this.chatId === chatId &&
      this.drafts.get(chatId) === draft;
    if (this.voicePending || draft.sending || !counts() || !this.canCompose(workspace.chats.get(chatId), draft)) return;
    if (draft.attachments.length >= maxAttachments) return;
    this.voicePending = true;
    // Drawn at once, so that the send button and Enter stay inactive until the arm has answered.
    this.render();
    let id = draft.recording;
    let next = "";
    try {
      if (id) {
        const clip = voiceAttachment(await desktopInvoke("microphone_stop", { recordingId: id }));
        if (counts()) this.updateDraft(draft, { attachments: [...draft.attachments, clip] });
      } else {
        // The render's own report waits for its animation frame, which a
        // busy machine delays past the click: the screen the user clicked on
        // is reported now, and the arm queued behind it, so that the native
        // side judges the arm by that screen.
        workspace.realtime.context();
        const answer = await serialized(() => desktopInvoke("microphone_arm", { chatId }));
        id = identifier(answer?.recording_id);
        if (!id) throw new GatewayFailure("microphone_unavailable");
        next = id;
      }
    } catch {
      if (counts()) draft.error = "microphoneUnavailable";
    } finally {
      // Only a draft still waiting for this arm takes the recording; any other answer is released below.
      draft.recording = counts() && !draft.sending ? next : "";
      this.voicePending = false;
      if (!draft.recording && id) this.disarmRecording(id);
      this.render();
    }
  }

  /**
   * Ends any recording of the selected conversation; answers whether one was running or pending.
   * @returns {boolean}
   */
  cancelRecording() {
    this.voiceRevision += 1;
    const draft = this.chatId ? this.drafts.get(this.chatId) : undefined;
    const id = draft?.recording ?? "";
    const active = id !== "" || this.voicePending;
    if (draft) draft.recording = "";
    if (id) this.disarmRecording(id);
    return active;
  }

  /** @param {string} recordingId */
  disarmRecording(recordingId) {
    desktopInvoke("microphone_disarm", { recordingId }).catch(() => undefined);
  }

  /**
   * Before a render: a recording ends when its conversation no longer allows composing.
   * @param {ConversationRecord | null | undefined} conversation the selected conversation
   */
  checkActiveRecording(conversation) {
    const draft = this.chatId ? this.drafts.get(this.chatId) : undefined;
    if (!draft?.recording && !this.voicePending) return;
    if (!conversation || !draft || !this.canCompose(conversation, draft)) this.cancelRecording();
  }

  dispose() {
    this.cancelSearch();
    this.cancelRecording();
    for (const win of this.windows.values()) win.revision += 1;
    this.windows.clear();
    for (const chatId of [...this.drafts.keys()]) this.dropDraft(chatId);
    this.chatId = "";
    this.jumpTarget = "";
  }
}
