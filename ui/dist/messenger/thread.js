// The conversation engine's selection: which conversation is open. The
// history, drafts and receipts of a conversation are not loaded yet, so an
// open conversation shows its header above an empty column.

/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */
/** @typedef {import("./model.js").MessageRecord} MessageRecord */

/**
 * What the engine needs of its workspace.
 * @typedef {object} ThreadHost
 * @property {boolean} current
 * @property {boolean} mobileDetail
 * @property {Set<HTMLDialogElement>} dialogs
 * @property {() => void} renderApp
 */

export class Thread {
  /** @param {ThreadHost} workspace */
  constructor(workspace) {
    this.workspace = workspace;
    this.chatId = "";
    this.jumpTarget = "";
    this.prepending = false;
  }

  /** @param {ConversationRecord} conversation */
  select(conversation) {
    this.chatId = conversation.chat_id;
    this.workspace.renderApp();
  }

  /** @param {string} chatId */
  forget(chatId) {
    if (chatId !== this.chatId) return;
    this.chatId = "";
    this.workspace.mobileDetail = false;
    for (const dialog of [...this.workspace.dialogs]) dialog.close();
  }

  /**
   * The newest loaded message of a conversation, for the list's preview.
   * @param {string} _chatId
   * @returns {MessageRecord | null}
   */
  lastMessage(_chatId) {
    return null;
  }

  /**
   * @param {ConversationRecord} _conversation
   * @param {boolean} _periodic
   * @returns {Promise<boolean>} whether the open conversation is up to date
   */
  refresh(_conversation, _periodic) {
    return Promise.resolve(true);
  }

  invalidateHistory() {}

  afterRender() {}

  /** @returns {boolean} whether a recording was running */
  cancelRecording() {
    return false;
  }

  /** @param {ConversationRecord | null | undefined} _conversation */
  checkActiveRecording(_conversation) {}

  dispose() {
    this.chatId = "";
    this.jumpTarget = "";
  }
}
