// A workspace stand-in for the conversation engine, and a small gateway that
// serves conversations of numbered messages the way the service pages them.

import { Thread } from "../../ui/dist/messenger/thread.js";
import { conversationRecord } from "../../ui/dist/messenger/model.js";

export const me = "usr_me";
export const peer = "usr_peer";

/**
 * @param {string} chat_id
 * @param {object} [fields]
 */
export function conversation(chat_id, fields = {}) {
  return conversationRecord({
    chat_id,
    type: "direct",
    participant_a_user_id: me,
    participant_b_user_id: peer,
    lifecycle_state: "active",
    ...fields,
  });
}

/** Message `n` of a conversation; odd ones come from the peer. */
export function message(chat_id, n, fields = {}) {
  return {
    message_id: `msg_${chat_id}_${n}`,
    chat_id,
    sender_user_id: n % 2 ? peer : me,
    sequence: n,
    body: `text ${n}`,
    created_at: "2026-12-14T10:00:00Z",
    updated_at: "2026-12-14T10:00:00Z",
    edit_version: 0,
    ...fields,
  };
}

/**
 * A deferred promise, to hold an answer until the test lets it go.
 * @returns {{promise: Promise<any>, resolve: (value?: any) => void, reject: (error: any) => void}}
 */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Lets every settled promise run its continuations. */
export async function settle() {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

/**
 * A gateway of `lengths` (chat id to message count) answering history,
 * context and receipt operations; `answer(operation, options)` may answer
 * first (anything but undefined wins; a thrown failure is the answer).
 */
export function gatewayOf(lengths, answer = () => undefined) {
  const calls = [];
  const request = async (operation, options = {}) => {
    calls.push({ operation, ...options });
    const own = await answer(operation, options);
    if (own !== undefined) return own;
    const chat = options.params?.chat_id;
    const count = lengths[chat] ?? 0;
    const range = (from, to) => {
      const out = [];
      for (let n = Math.max(1, from); n <= Math.min(count, to); n += 1) out.push(message(chat, n));
      return out;
    };
    switch (operation) {
      case "message_list": {
        const before = options.query.before_sequence ?? count + 1;
        return { messages: range(before - options.query.limit, before - 1).reverse() };
      }
      case "message_context": {
        const around = options.query.around_sequence;
        return { messages: range(around - options.query.before, around + options.query.after) };
      }
      case "receipts_summary":
        return { participants: [{ user_id: me, read_seq: 0, delivered_seq: 0 }] };
      default:
        return {};
    }
  };
  return { calls, request };
}

/**
 * An engine with its stand-in workspace.
 * @param {{chats?: object[], request?: Function, environment?: object}} options
 */
export function engine({ chats = [], request = async () => ({}), environment = {} } = {}) {
  const view = { attentive: true, scroll: null, focused: [], revealed: [] };
  const dialogs = [];
  const workspace = {
    current: true,
    accountId: me,
    chats: new Map(chats.map((chat) => [chat.chat_id, chat])),
    feedback: "",
    mobileDetail: true,
    dialogs: new Set(),
    app: { t: (key) => key },
    renders: 0,
    removed: [],
    selected: [],
    listLoads: 0,
    realtime: { context() {} },
    request: (operation, options) => request(operation, options),
    renderApp() {
      this.renders += 1;
    },
    removeChat(id) {
      this.removed.push(id);
      this.chats.delete(id);
      thread.forget(id);
    },
    loadPerson() {},
    selectChat(chat) {
      this.selected.push(chat.chat_id);
      this.chats.set(chat.chat_id, chat);
      thread.select(chat);
    },
    async loadChats() {
      this.listLoads += 1;
      return true;
    },
    sortedChats() {
      return [...this.chats.values()];
    },
    chatName: (chat) => chat.name || chat.chat_id,
    dialog(title) {
      const closing = [];
      const dialog = {
        open: true,
        isConnected: true,
        addEventListener: (name, listener) => closing.push(listener),
      };
      const body = globalThis.document
        ? globalThis.document.createElement("div")
        : { append: (...nodes) => surface.texts.push(...nodes) };
      const surface = {
        title,
        texts: [],
        body,
        dialog,
        close() {
          dialog.open = false;
          closing.forEach((listener) => listener());
        },
      };
      if (globalThis.document) surface.texts = body.children;
      dialogs.push(surface);
      return surface;
    },
    confirm() {},
  };
  const thread = new Thread(workspace, {
    attentive: () => view.attentive,
    scrollBox: () => view.scroll,
    focus: (name) => view.focused.push(name),
    reveal: (id) => view.revealed.push(id),
    ...environment,
  });
  return { thread, workspace, view, dialogs };
}

/** A scroll container on screen, `below` pixels above its end. */
export function scrolled(below = 0, displayed = true) {
  return {
    isConnected: true,
    checkVisibility: () => displayed,
    scrollHeight: 1000,
    scrollTop: 1000 - 400 - below,
    clientHeight: 400,
  };
}

/** Just enough of a document for the element builders: nodes that keep their tag, attributes and children. */
export function installFakeDocument() {
  class FakeNode {
    constructor(tag, text = "") {
      this.tag = tag;
      this.text = text;
      this.attributes = {};
      this.dataset = {};
      this.children = [];
      this.listeners = {};
      this.style = {};
      /** Nodes made by this document so far: a render that keeps its elements makes few. */
      made.count += 1;
    }
    setAttribute(name, value) {
      this.attributes[name] = value;
    }
    removeAttribute(name) {
      delete this.attributes[name];
    }
    getAttributeNames() {
      return Object.keys(this.attributes);
    }
    /** Like the DOM's: "#text" for a text node, the tag in capitals for an element. */
    get nodeName() {
      return this.tag.startsWith("#") ? this.tag : this.tag.toUpperCase();
    }
    /** A text node's text, null for an element. */
    get nodeValue() {
      return this.tag === "#text" ? this.text : null;
    }
    set nodeValue(text) {
      if (this.tag === "#text") this.text = String(text);
    }
    getAttribute(name) {
      return Object.hasOwn(this.attributes, name) ? String(this.attributes[name]) : null;
    }
    /** This node or its nearest ancestor matching "tag[attribute]" (the only form the views use), else null. */
    closest(selector) {
      const [, tag, attribute] = /^(\w+)\[([\w-]+)\]$/.exec(selector) ?? [];
      for (let node = this; node; node = node.parent) {
        if (node.tag === tag && Object.hasOwn(node.attributes, attribute)) return node;
      }
      return null;
    }
    addEventListener(name, listener) {
      this.listeners[name] = listener;
    }
    get childNodes() {
      return this.children;
    }
    get parentNode() {
      return this.parent ?? null;
    }
    get firstChild() {
      return this.children[0] ?? null;
    }
    get nextSibling() {
      const siblings = this.parent?.children ?? [];
      return siblings[siblings.indexOf(this) + 1] ?? null;
    }
    get isConnected() {
      return this.parent ? this.parent.isConnected : false;
    }
    /** Like the DOM's: a node added somewhere leaves the parent it had; a fragment gives its children. */
    insertBefore(node, reference) {
      if (node.tag === "#fragment") {
        for (const child of [...node.children]) this.insertBefore(child, reference);
        return node;
      }
      node.remove();
      const at = reference ? this.children.indexOf(reference) : -1;
      if (at < 0) this.children.push(node);
      else this.children.splice(at, 0, node);
      node.parent = this;
      return node;
    }
    /** Like the DOM's, strings become text nodes. */
    append(...nodes) {
      for (const node of nodes) this.insertBefore(asNode(node), null);
    }
    prepend(...nodes) {
      for (const node of nodes.reverse()) this.insertBefore(asNode(node), this.firstChild);
    }
    before(...nodes) {
      for (const node of nodes) this.parent.insertBefore(asNode(node), this);
    }
    get lastElementChild() {
      return this.children.findLast((node) => node.tag !== "#text") ?? null;
    }
    get firstElementChild() {
      return this.children.find((node) => node.tag !== "#text") ?? null;
    }
    get childElementCount() {
      return this.children.filter((node) => node.tag !== "#text").length;
    }
    /** A text node's text. */
    get data() {
      return this.text;
    }
    set data(text) {
      this.text = String(text);
    }
    set textContent(text) {
      this.replaceChildren(...(text === "" ? [] : [String(text)]));
    }
    /** Like the DOM's for the elements the page copies: attributes (the class and `hidden` among them) copied; listeners and other properties not. */
    cloneNode(deep = false) {
      const copy = new FakeNode(this.tag, this.text);
      for (const name of ["className", "hidden"]) {
        if (Object.hasOwn(this, name)) copy[name] = this[name];
      }
      copy.attributes = { ...this.attributes };
      copy.dataset = { ...this.dataset };
      if (deep) copy.append(...this.children.map((child) => child.cloneNode(true)));
      return copy;
    }
    replaceChildren(...nodes) {
      for (const node of [...this.children]) node.remove();
      this.append(...nodes);
    }
    remove() {
      if (this.parent) this.parent.children = this.parent.children.filter((node) => node !== this);
      this.parent = null;
    }
    /** The first node below this one with that tag name (the only selector the views use on their own parts). */
    querySelector(tag) {
      return this.findAll((node) => node.tag === tag)[0] ?? null;
    }
    /** Every node below this one that passes the test, in document order. */
    findAll(test) {
      return this.children.flatMap((child) => [...(test(child) ? [child] : []), ...child.findAll(test)]);
    }
    get textContent() {
      return this.text + this.children.map((child) => child.textContent).join("");
    }
  }
  /** @param {FakeNode | string} node */
  const asNode = (node) => (node instanceof FakeNode ? node : new FakeNode("#text", String(node)));
  const made = installFakeDocument.made;
  made.count = 0;
  globalThis.Node = FakeNode;
  globalThis.Element = FakeNode;
  globalThis.document = {
    createElement: (tag) => new FakeNode(tag),
    createTextNode: (text) => new FakeNode("#text", text),
    createDocumentFragment: () => new FakeNode("#fragment"),
  };
  return () => {
    delete globalThis.Node;
    delete globalThis.Element;
    delete globalThis.document;
  };
}

/** FileReader as the web view has it, for the upload's Base64 step. */
export function installFileReader() {
  globalThis.FileReader = class {
    readAsDataURL(blob) {
      blob.arrayBuffer().then((bytes) => {
        this.result = `data:${blob.type};base64,${Buffer.from(bytes).toString("base64")}`;
        this.onload?.();
      }, () => this.onerror?.());
    }
  };
  return () => delete globalThis.FileReader;
}

/** How many nodes the fake document has made since it was installed. */
installFakeDocument.made = { count: 0 };
