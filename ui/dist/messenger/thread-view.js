// The conversation column: the header of the open conversation above its
// (not yet loaded) history, or a hint when none is open.

import { button, element, icon } from "./dom.js";

/** @typedef {import("./thread.js").Thread} Thread */
/** @typedef {import("./model.js").ConversationRecord} ConversationRecord */

/**
 * What the view reads of the workspace.
 * @typedef {object} ViewHost
 * @property {{t: (key: string) => string}} app
 * @property {boolean} mobileDetail
 * @property {() => void} renderApp
 * @property {(conversation: ConversationRecord) => string} chatName
 * @property {(conversation: ConversationRecord, sizeClass?: string) => HTMLElement} renderChatAvatar
 * @property {(conversation: ConversationRecord) => void} showConversationOptions
 */

/**
 * @param {Thread} engine
 * @param {ConversationRecord | null} conversation
 * @returns {HTMLElement}
 */
export function renderConversation(engine, conversation) {
  const workspace = /** @type {ViewHost} */ (/** @type {unknown} */ (engine.workspace));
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
  const back = () => {
    engine.cancelRecording();
    workspace.mobileDetail = false;
    workspace.renderApp();
  };
  return element(
    "section",
    { class: "conversation", "aria-label": workspace.chatName(conversation), "data-chat": conversation.chat_id },
    element(
      "header",
      { class: conversation.type === "group" ? "conversation-head group-conversation-head" : "conversation-head" },
      button(t("back"), back, { caption: "‹", class: "icon-button quiet mobile-back" }),
      workspace.renderChatAvatar(conversation, "head"),
      element(
        "div",
        { class: "conversation-title" },
        element("h2", null, workspace.chatName(conversation)),
        element("p", { class: "muted" }, conversation.description || t(conversation.type)),
      ),
      element(
        "div",
        { class: "conversation-tools" },
        conversation.type === "group"
          ? button(t("members"), () => workspace.showConversationOptions(conversation), { "data-action": "members" })
          : button(t("more"), () => workspace.showConversationOptions(conversation), {
              caption: "⋯",
              class: "icon-button quiet",
              "data-action": "more",
            }),
      ),
    ),
    element("div", { class: "thread", "data-scroll": `thread-${conversation.chat_id}`, "data-searching": "false" }),
  );
}
