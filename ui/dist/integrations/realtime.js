// The page's end of the native side's pushed messages: a channel that hands
// every message to its reader exactly once and in sending order, whatever
// order the frames arrive in, and one queue that keeps the realtime commands
// in the order the page issued them. `RealtimeConnection` follows the native
// side's epochs, applies live events and reports the desktop context.

import { GatewayFailure, desktopInvoke } from "../messenger/bridge.js";
import { identifier, sameContent, sequence } from "../messenger/model.js";

/** Frames held ahead of the next expected index; a frame further ahead is dropped. */
export const pendingLimit = 256;

/**
 * @typedef {object} ChannelHandle
 * @property {string} argument the value to send as a command's channel argument
 * @property {() => void} close
 */

/** The tail of the realtime command queue; never rejects. @type {Promise<unknown>} */
let commandQueue = Promise.resolve();

/**
 * Runs `step` after every step queued before it, whether those succeeded or
 * failed, and answers the step's own promise.
 * @template T
 * @param {() => T | Promise<T>} step
 * @returns {Promise<T>}
 */
export function serialized(step) {
  const run = commandQueue.then(() => step());
  commandQueue = run.catch(() => undefined);
  return run;
}

/**
 * Registers a frame handler with the host and answers its handle, or null
 * when the host offers no callback registration.
 * @param {(message: unknown) => void} read
 * @returns {ChannelHandle | null}
 */
export function channel(read) {
  /** @type {any} */
  const scope = globalThis;
  const host = scope.__HOST_INTERNALS__;
  if (typeof host?.addCallback !== "function") return null;

  /** @type {Map<number, unknown>} */
  const held = new Map();
  let next = 0;
  let last = -1;
  let closed = false;
  /** @type {unknown} */
  let id;

  const close = () => {
    if (closed) return;
    closed = true;
    held.clear();
    if (typeof host.removeCallback === "function") host.removeCallback(id);
  };

  /** @param {unknown} frame */
  const receive = (frame) => {
    if (closed || typeof frame !== "object" || frame === null) return;
    const { index, end, message } = /** @type {{index?: unknown, end?: unknown, message?: unknown}} */ (frame);
    if (typeof index !== "number" || !Number.isSafeInteger(index)) return;
    if (index < next || index >= next + pendingLimit) return;
    if (end === true) {
      last = index;
    } else {
      held.set(index, message);
    }
    while (!closed && held.has(next)) {
      const ready = held.get(next);
      held.delete(next);
      next += 1;
      try {
        read(ready);
      } catch (error) {
        // A failing reader must not stop the delivery of the messages after it.
        console.error(error);
      }
    }
    if (last === next) close();
  };

  id = host.addCallback(receive);
  return { close, argument: `__CHANNEL__:${id}` };
}

/** Pause before an epoch acknowledgement is tried again, in milliseconds. */
export const acknowledgeRetryMs = 1400;
/** Live events within this many milliseconds share one list refresh. */
export const eventRefreshMs = 260;
/** Windows wider than this show the conversation beside the list. */
export const narrowLayoutPx = 690;

const eventTypes = Object.freeze([
  "conversation.removed",
  "conversation.closed",
  "message.created",
  "message.updated",
  "message.deleted",
  "receipt.updated",
]);

/** @typedef {import("../messenger/model.js").ConversationRecord} ConversationRecord */

/**
 * What the page shows, as the native side is told.
 * @typedef {object} DesktopContext
 * @property {string | null} active_chat_id
 * @property {boolean} voice_allowed
 * @property {boolean} notifications_enabled
 * @property {boolean} dialog_open
 */

/**
 * What the realtime client needs of its workspace.
 * @typedef {object} RealtimeHost
 * @property {boolean} current
 * @property {string} realm
 * @property {string} accountId
 * @property {Map<string, ConversationRecord>} chats
 * @property {string} tab
 * @property {boolean} mobileDetail
 * @property {Set<unknown>} dialogs
 * @property {{notifications: boolean}} settings
 * @property {{closeWorkspace: (notice?: string) => void}} app
 * @property {import("../messenger/thread.js").Thread} thread
 * @property {() => void} revalidateMembership
 * @property {(periodic: boolean) => Promise<boolean>} refresh
 * @property {(chatId: string) => void} removeChat
 * @property {(conversation: ConversationRecord) => void} markClosed
 * @property {(conversation: ConversationRecord) => void} selectChat
 * @property {() => void} renderApp
 */

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
function isRecord(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The page's end of the realtime road, one per workspace. */
export class RealtimeConnection {
  /**
   * @param {RealtimeHost} workspace
   * @param {{width: () => number}} [environment] the window's width, for what counts as shown
   */
  constructor(workspace, environment = { width: () => globalThis.innerWidth ?? 0 }) {
    this.workspace = workspace;
    this.environment = environment;
    this.epoch = 0;
    this.order = 0;
    this.connected = false;
    /** @type {ChannelHandle | null} */
    this.ipc = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.retry = null;
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.refreshTimer = null;
    /** The context last reported, or null when the next one must be. @type {DesktopContext | null} */
    this.lastContext = null;
  }

  /** Subscribes through `realtime_start`; without a channel or on failure the page polls. */
  start() {
    return serialized(async () => {
      if (!this.workspace.current || this.ipc) return;
      const ipc = channel((message) => this.receive(message));
      if (!ipc) return;
      this.ipc = ipc;
      try {
        await desktopInvoke("realtime_start", { onEvent: ipc.argument });
        this.context();
      } catch {
        ipc.close();
        if (this.ipc === ipc) this.ipc = null;
      }
    });
  }

  /** @param {unknown} message one pushed message, in channel order */
  receive(message) {
    const workspace = this.workspace;
    if (!workspace.current || !isRecord(message)) return;
    if (message.realm !== workspace.realm || message.account_id !== workspace.accountId) return;
    const kind = message.kind;
    if (kind === "status") {
      const state = message.state;
      this.connected = state === "connected";
      if (state === "signed_out") workspace.app.closeWorkspace("sessionEnded");
      return;
    }
    const epoch = sequence(message.epoch);
    if (epoch === 0 || epoch < this.epoch) return;
    if (kind === "reconcile") {
      if (epoch === this.epoch) return;
      this.epoch = epoch;
      this.order = 0;
      this.connected = false;
      workspace.revalidateMembership();
      void this.reconcile(epoch);
      return;
    }
    if (epoch !== this.epoch) return;
    if (kind === "event") {
      const order = sequence(message.order);
      if (order === 0 || order <= this.order) return;
      this.order = order;
      if (isRecord(message.event)) this.onEvent(message.event);
    } else if (kind === "notification_open") {
      void this.openNotification(message);
    }
  }

  /**
   * Refreshes the workspace for a new epoch, then acknowledges it.
   * @param {number} epoch
   */
  async reconcile(epoch) {
    const still = () => this.workspace.current && this.epoch === epoch;
    if (!still()) return;
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    const complete = await this.workspace.refresh(false);
    if (!still()) return;
    if (!complete) {
      this.retryReconcile(epoch);
      return;
    }
    try {
      await desktopInvoke("realtime_ready", { epoch });
    } catch (failure) {
      const movedOn = failure instanceof GatewayFailure && failure.code === "realtime_scope_changed";
      if (!movedOn && still()) this.retryReconcile(epoch);
    }
  }

  /** @param {number} epoch */
  retryReconcile(epoch) {
    this.retry = setTimeout(() => {
      this.retry = null;
      void this.reconcile(epoch);
    }, acknowledgeRetryMs);
  }

  /** @param {Record<string, any>} event a gateway event */
  onEvent(event) {
    const workspace = this.workspace;
    const chatId = identifier(event.chat_id);
    const type = event.type;
    if (!chatId || !eventTypes.includes(type)) return;
    const conversation = workspace.chats.get(chatId);
    if (type === "conversation.removed") {
      workspace.removeChat(chatId);
      workspace.renderApp();
    } else if (type === "conversation.closed") {
      if (conversation) workspace.markClosed(conversation);
      workspace.renderApp();
    } else if (conversation) {
      workspace.thread.applyRealtime(conversation, event);
    }
    if (this.refreshTimer === null) {
      this.refreshTimer = setTimeout(() => {
        this.refreshTimer = null;
        void this.workspace.refresh(true);
      }, eventRefreshMs);
    }
  }

  /**
   * Opens the conversation of a clicked notification at its message.
   * @param {Record<string, any>} message
   */
  async openNotification(message) {
    const chatId = identifier(message.chat_id);
    const messageId = identifier(message.message_id);
    const around = sequence(message.around_sequence);
    if (!chatId || !messageId || around === 0) return;
    const epoch = this.epoch;
    const workspace = this.workspace;
    await workspace.refresh(false);
    if (!workspace.current || this.epoch !== epoch) return;
    const conversation = workspace.chats.get(chatId);
    if (!conversation || conversation.type === "secret") return;
    workspace.selectChat(conversation);
    await workspace.thread.jumpTo(conversation, {
      chat_id: chatId,
      message_id: messageId,
      sequence: around,
      reauthorize: true,
    });
  }

  /**
   * The desktop context of what the page shows now.
   * @returns {DesktopContext}
   */
  desktopContext() {
    const workspace = this.workspace;
    const thread = workspace.thread;
    const shown =
      workspace.tab !== "settings" && (workspace.mobileDetail || this.environment.width() > narrowLayoutPx);
    const active = shown && thread.chatId ? workspace.chats.get(thread.chatId) : undefined;
    const draft = active ? thread.drafts.get(active.chat_id) : undefined;
    return {
      active_chat_id: active ? active.chat_id : null,
      voice_allowed: Boolean(active && draft && thread.canCompose(active, draft)),
      notifications_enabled: workspace.settings.notifications === true,
      dialog_open: workspace.dialogs.size > 0,
    };
  }

  /**
   * Tells the native side what the page shows, when that changed since the
   * last report. It runs after every render: the context is compared where
   * it is, not written out to be compared.
   */
  context() {
    if (!this.ipc || !this.workspace.current) return;
    const context = this.desktopContext();
    const last = this.lastContext;
    if (last !== null && sameContent(last, context)) return;
    this.lastContext = context;
    void serialized(async () => {
      if (!this.workspace.current) return;
      try {
        await desktopInvoke("native_set_context", { context });
      } catch {
        if (this.lastContext === context) this.lastContext = null;
      }
    });
  }

  stop() {
    if (this.retry !== null) clearTimeout(this.retry);
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
    this.retry = null;
    this.refreshTimer = null;
    this.ipc?.close();
    this.ipc = null;
    void serialized(() => desktopInvoke("realtime_stop").catch(() => undefined));
  }
}
