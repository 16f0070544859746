// The root of the page: learns the desktop status, shows the sign-in card or
// the signed-in workspace, restores a remembered session, watches the
// gateway's health, applies theme and language, signs out, and redraws the
// whole page from its state after every change.

import * as auth from "./auth.js";
import { GatewayFailure, desktopInvoke, desktopStatus, gateway } from "./bridge.js";
import { brandImageSource } from "./dom.js";
import { isObject } from "./model.js";
import { copy } from "./text.js";

/** Milliseconds between two connection checks. */
export const updateInterval = 8000;
/** The longest time without a complete workspace refresh, in milliseconds. */
export const catchupInterval = 90_000;
/** A scroll container this close to its end counts as at the bottom, in pixels. */
const bottomSlack = 35;

const themeKey = "tamzo.desktop.theme";
const localeKey = "tamzo.desktop.locale";

/** @typedef {import("./bridge.js").SessionRecord} SessionRecord */
/** @typedef {import("./workspace.js").Workspace} Workspace */
/** @typedef {import("./auth.js").AuthRecord} AuthRecord */
/** @typedef {import("./auth.js").AuthView} AuthView */

/**
 * @typedef {object} ScrollMark
 * @property {number} top
 * @property {number} height
 * @property {boolean} bottom
 * @property {{id: string, offset: number} | null} anchor a thread's first message and where it stands in the box's content
 */

/**
 * @param {Element | null} node
 * @returns {node is HTMLInputElement | HTMLTextAreaElement}
 */
function hasSelection(node) {
  return node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement;
}

/**
 * Whether a message text is longer than its box shows.
 * @param {Element} body
 */
function isCut(body) {
  return body instanceof HTMLElement && body.scrollHeight > body.clientHeight + 1;
}

/**
 * Where a scroll container stands, or null while it is not displayed: a
 * hidden box measures zero everywhere and would pass for one at its bottom.
 * @param {HTMLElement} box
 * @returns {ScrollMark | null}
 */
function measureScroll(box) {
  // Asked without making a list of its rectangles: every redraw measures its boxes.
  if (!box.checkVisibility()) return null;
  const bottom = box.scrollHeight - box.scrollTop - box.clientHeight < bottomSlack;
  const first = box.classList.contains("thread") ? box.querySelector("article[id]") : null;
  const anchor = first ? { id: first.id, offset: contentOffset(box, first) } : null;
  return { top: box.scrollTop, height: box.scrollHeight, bottom, anchor };
}

/**
 * Where an element stands in a scroll container's content, in pixels from its top, wherever the box is scrolled.
 * @param {HTMLElement} box
 * @param {Element} node
 */
function contentOffset(box, node) {
  return node.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
}

/**
 * How much history was put above what a box showed when `mark` was taken:
 * how far the message then drawn first has moved down. The box's growth
 * would understate it when the window dropped as many newer messages at its
 * bottom meanwhile; it serves when that message is gone.
 * @param {HTMLElement} box
 * @param {ScrollMark} mark
 */
function growthAbove(box, mark) {
  const anchor = mark.anchor ? document.getElementById(mark.anchor.id) : null;
  if (mark.anchor && anchor && box.contains(anchor)) return contentOffset(box, anchor) - mark.anchor.offset;
  return box.scrollHeight - mark.height;
}

/** @type {typeof import("./workspace.js").Workspace | null} */
let WorkspaceClass = null;
/** @type {Promise<void> | null} */
let workspaceLoad = null;

/**
 * Loads the signed-in workspace and every module it draws with. The sign-in
 * card needs none of them, so the page imports them on first need instead of
 * making the card wait for them; a failed load is tried again next time.
 * @returns {Promise<void>}
 */
export function loadWorkspace() {
  workspaceLoad ??= import("./workspace.js").then(
    (module) => {
      WorkspaceClass = module.Workspace;
    },
    (error) => {
      workspaceLoad = null;
      throw error;
    },
  );
  return workspaceLoad;
}

export class DesktopApp {
  /** @param {HTMLElement} root */
  constructor(root) {
    const html = document.documentElement;
    /** @type {HTMLElement} */
    this.root = root;
    /** @type {"light" | "dark"} */
    this.theme = html.dataset.theme === "dark" ? "dark" : "light";
    /** @type {"ru" | "en"} */
    this.locale = html.lang === "en" ? "en" : "ru";
    this.t = copy(this.locale);
    this.configured = false;
    this.started = false;
    this.offline = false;
    this.realm = "";
    /** @type {Workspace | null} */
    this.workspace = null;
    /** @type {AuthRecord} */
    this.auth = auth.newAuth();
    this.renderVersion = 0;
    /**
     * The scroll marks of a render whose frame has not come yet: the boxes it
     * drew are not positioned, so the next render keeps these marks.
     * @type {Map<string, ScrollMark> | null}
     */
    this.unplacedScrolls = null;
    /**
     * Where each scroll container stood when last seen displayed: a box
     * hidden by the narrow layout, or one whose content a resize has
     * reflowed, goes back to this.
     * @type {Map<string, ScrollMark>}
     */
    this.scrollMarks = new Map();
    /** The texts whose read-full button shows. @type {Set<Element>} */
    this.cutTexts = new Set();
    /**
     * Every message text in the page, as the page changes: read every
     * frame, a live list makes no new list of hundreds of elements each time.
     */
    this.bubbleBodies = root.getElementsByClassName("bubble-body");
    this.restoring = false;
    this.refreshing = false;
    /** @type {AuthRecord | null} */
    this.renderedAuth = null;
    /** @type {AuthView | null} */
    this.renderedAuthView = null;
  }

  /** Learns where the page stands, draws it, and starts watching the gateway. */
  async start() {
    try {
      const asked = desktopInvoke("desktop_status");
      // The card shows the brand image: loaded and decoded while the status
      // is on its way, it is drawn with the card's first frame, not in a
      // later one.
      const brandImage = new Image();
      brandImage.src = brandImageSource;
      void brandImage.decode().catch(() => {});
      const status = desktopStatus(await asked);
      this.configured = status.configured;
      this.realm = status.realm;
      if (status.session) await this.openWorkspace(status.session);
    } catch {
      this.configured = false;
    }
    this.started = true;
    this.render();
    // A frame after the one that draws the card, the workspace loads in the
    // background, so that a sign-in finds it ready.
    requestAnimationFrame(() => requestAnimationFrame(() => void loadWorkspace().catch(() => {})));
    await this.restoreIfIdle();
    void this.refreshConnection(false);

    window.addEventListener("focus", () => void this.refreshConnection(true));
    window.addEventListener("online", () => void this.refreshConnection(true));
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") void this.refreshConnection(true);
    });
    window.addEventListener("blur", () => {
      const thread = /** @type {any} */ (this.workspace)?.thread;
      if (thread?.cancelRecording?.()) this.render();
    });
    // Scroll events do not bubble; the root sees them while capturing.
    this.root.addEventListener("scroll", (event) => this.noteScroll(event.target), { capture: true, passive: true });
    window.addEventListener("resize", () => {
      this.measureOverflow();
      // A narrower window makes the messages taller without moving the scroll
      // position, and a box shown again at the width break starts at its top.
      if (!this.unplacedScrolls) this.placeScrolls(this.scrollMarks, false);
      const realtime = /** @type {any} */ (this.workspace)?.realtime;
      realtime?.context?.();
    });
    setInterval(() => void this.refreshConnection(false), updateInterval);
  }

  /** Brings back a remembered session while the sign-in card waits idle on "login". */
  async restoreIfIdle() {
    const record = this.auth;
    if (!this.configured || this.workspace || record.busy || record.view !== "login" || this.restoring) return;
    this.restoring = true;
    try {
      const status = desktopStatus(await desktopInvoke("restore_session"));
      // Loaded before the checks, so that nothing can change between them and the opening.
      if (status.session) await loadWorkspace();
      const idle = record === this.auth && !record.busy && record.view === "login" && !this.workspace;
      if (idle && status.session && status.realm === this.realm) this.openWorkspace(status.session);
    } catch {
      // A failed restore leaves the card; a later check after an offline period tries again.
    } finally {
      this.restoring = false;
    }
  }

  /**
   * Checks the gateway's health; with a workspace open, refreshes it when the
   * realtime channel cannot be trusted to have kept it current.
   * @param {boolean} forced
   */
  async refreshConnection(forced) {
    if (!this.configured || this.refreshing) return;
    this.refreshing = true;
    const wasOffline = this.offline;
    try {
      await gateway("health");
      this.offline = false;
    } catch {
      this.offline = true;
    }
    try {
      if (!this.offline) {
        const workspace = this.workspace;
        if (workspace) {
          const realtime = /** @type {any} */ (workspace).realtime;
          const stale = Date.now() - workspace.lastRefresh >= catchupInterval;
          if (forced || wasOffline || realtime?.connected !== true || stale) await workspace.refresh(true);
        } else if (wasOffline) {
          await this.restoreIfIdle();
        }
      }
    } catch {
      // A workspace refresh keeps its own error state.
    } finally {
      this.refreshing = false;
      if (this.offline !== wasOffline) this.render();
    }
  }

  /**
   * Shows the workspace of a session of this page's realm: at once when its
   * modules are loaded, else once they are (the returned promise).
   * @param {SessionRecord | null} session
   * @returns {void | Promise<void>}
   */
  openWorkspace(session) {
    if (!this.realm || !session) throw new GatewayFailure("gateway_unavailable");
    if (!WorkspaceClass) return loadWorkspace().then(() => this.openWorkspace(session));
    this.workspace?.dispose();
    this.auth = auth.newAuth();
    const workspace = new WorkspaceClass(this, session, this.realm);
    this.workspace = workspace;
    this.render();
    void workspace.initialize();
  }

  /**
   * Ends the workspace and shows a fresh sign-in card.
   * @param {string} [notice] a catalogue key
   */
  closeWorkspace(notice = "") {
    const old = this.workspace;
    this.workspace = null;
    old?.dispose();
    this.auth = auth.newAuth(notice);
    this.render();
  }

  /**
   * Signs out: the card is on screen at once, the gateway's answer only adds a notice.
   * @param {Workspace} workspace
   */
  async logout(workspace) {
    if (workspace !== this.workspace) return;
    this.closeWorkspace();
    const record = this.auth;
    record.busy = true;
    this.render();
    try {
      const answer = await gateway("logout");
      // 204 answers null; 202 says the server may still hold the session.
      if (record === this.auth && isObject(answer) && answer.revocation_confirmed === false) {
        record.notice = "logoutRemoteUnknown";
      }
    } catch {
      if (record === this.auth) record.error = "logoutStatusUnknown";
    } finally {
      if (record === this.auth) {
        record.busy = false;
        this.render();
      }
    }
  }

  /**
   * Applies a theme and a language, each only when valid, and keeps them for this run.
   * @param {unknown} theme
   * @param {unknown} locale
   */
  applyAppearance(theme, locale) {
    if (theme === "light" || theme === "dark") this.theme = theme;
    if (locale === "ru" || locale === "en") this.locale = locale;
    const html = document.documentElement;
    html.dataset.theme = this.theme;
    html.lang = this.locale;
    this.t = copy(this.locale);
    try {
      localStorage.setItem(themeKey, this.theme);
      localStorage.setItem(localeKey, this.locale);
    } catch {
      // Without storage the choice holds until the page closes.
    }
  }

  /** @param {unknown} theme */
  setTheme(theme) {
    this.applyAppearance(theme, this.locale);
    this.render();
  }

  /** @param {unknown} locale */
  setLocale(locale) {
    this.applyAppearance(this.theme, locale);
    this.render();
  }

  /**
   * Where a scroll container of the page stands, in pixels from its top:
   * during a render, the position that render keeps for it.
   * @param {string} name its data-scroll
   */
  scrollOffset(name) {
    const mark = this.unplacedScrolls?.get(name);
    if (mark) return mark.top;
    // Asked on every scroll of the conversation list: one look-up, no list of every scroll container.
    const box = this.root.querySelector(`[data-scroll="${CSS.escape(name)}"]`);
    return box instanceof HTMLElement ? box.scrollTop : 0;
  }

  /** Shows each message's read-full button only when its text is cut. */
  measureOverflow() {
    // All are measured before anything changes, so that layout is worked out
    // once, and only a button whose state changes is touched (or even looked
    // up: the script then holds none of the others, which are freed with
    // their message): after a redraw that kept its bubbles, this frame
    // changes nothing, and makes nothing either. A button starts hidden.
    // Texts are told apart by their own element, which is new with every
    // text drawn: a message's element may show another message later, with
    // its button hidden again.
    const bodies = this.bubbleBodies;
    const before = this.cutTexts;
    /** @type {Element[] | null} */
    let changed = null;
    let cut = 0;
    for (let at = 0; at < bodies.length; at += 1) {
      const body = bodies[at];
      const over = isCut(body);
      if (over) cut += 1;
      if (over !== before.has(body)) (changed ??= []).push(body);
    }
    // Every text cut before still is (and in the page), and no other is.
    if (changed === null && cut === before.size) return;
    // The measure above told each text's state: cut before and not changed, or changed.
    /** @type {Set<Element>} */
    const now = new Set();
    for (let at = 0; at < bodies.length; at += 1) if (before.has(bodies[at])) now.add(bodies[at]);
    for (const body of changed ?? []) if (!now.delete(body)) now.add(body);
    this.cutTexts = now;
    for (const body of changed ?? []) {
      const more = body.parentElement?.querySelector("[data-overflow-button]");
      if (more instanceof HTMLElement) more.hidden = !now.has(body);
    }
  }

  /**
   * Remembers where a scroll container the user (or the page) moved stands.
   * @param {EventTarget | null} target
   */
  noteScroll(target) {
    // Until a render's frame has placed its boxes, their positions are not the user's.
    if (this.unplacedScrolls || !(target instanceof HTMLElement) || !target.dataset.scroll) return;
    const mark = measureScroll(target);
    if (mark) this.scrollMarks.set(target.dataset.scroll, mark);
  }

  /**
   * Puts every scroll container where its mark says: a conversation thread
   * that was at its bottom (or is new) follows its newest message, unless it
   * is searching or a jump is pending; any other remembered box gets its old
   * position back, plus the height that older history added above it.
   * Then remembers where each one stands.
   * @param {Map<string, ScrollMark>} marks
   * @param {boolean} prepending
   */
  placeScrolls(marks, prepending) {
    /** @type {any} */
    const current = this.workspace;
    const jumpPending = Boolean(current?.jumpTarget);
    /** @type {{box: HTMLElement, name: string}[]} */
    const boxes = [];
    for (const box of this.root.querySelectorAll("[data-scroll]")) {
      if (box instanceof HTMLElement && box.dataset.scroll) boxes.push({ box, name: box.dataset.scroll });
    }
    for (const { box, name } of boxes) {
      const mark = marks.get(name);
      const follows =
        box.classList.contains("thread") && box.dataset.searching !== "true" && !jumpPending && (!mark || mark.bottom);
      if (follows) {
        box.scrollTop = box.scrollHeight;
      } else if (mark) {
        const growth = prepending ? growthAbove(box, mark) : 0;
        box.scrollTop = mark.top + Math.max(0, growth);
      }
    }
    /** @type {Map<string, ScrollMark>} */
    const placed = new Map();
    for (const { box, name } of boxes) {
      const mark = measureScroll(box) ?? marks.get(name);
      if (mark) placed.set(name, mark);
    }
    this.scrollMarks = placed;
  }

  /** Redraws the page from its state, keeping focus, caret, scroll positions and typed sign-in fields. */
  render() {
    this.renderVersion += 1;
    const version = this.renderVersion;
    const root = this.root;

    const active = document.activeElement;
    /** @type {{name: string, start: number | null, end: number | null} | null} */
    let focus = null;
    if (active instanceof HTMLElement && root.contains(active) && active.dataset.focus) {
      focus = { name: active.dataset.focus, start: null, end: null };
      if (hasSelection(active)) {
        try {
          focus.start = active.selectionStart;
          focus.end = active.selectionEnd;
        } catch {
          // Inputs without a caret (e-mail, checkboxes) keep only their focus.
        }
      }
    }

    // Typed sign-in values stay while the same idle card view is redrawn. A
    // busy card and one showing an error start empty: the password sent (or
    // refused) is not left in the page.
    /** @type {Map<string, {value: string, checked: boolean, checkbox: boolean}>} */
    const kept = new Map();
    const record = this.auth;
    const idle = !record.busy && !record.error;
    if (!this.workspace && idle && this.renderedAuth === record && this.renderedAuthView === record.view) {
      for (const input of root.querySelectorAll("form input[name]")) {
        if (!(input instanceof HTMLInputElement)) continue;
        const checkbox = input.type === "checkbox";
        kept.set(input.name, { value: input.value, checked: input.checked, checkbox });
      }
    }

    /** @type {Map<string, ScrollMark>} */
    const scrolls = this.unplacedScrolls ?? new Map();
    if (!this.unplacedScrolls) {
      for (const box of root.querySelectorAll("[data-scroll]")) {
        if (!(box instanceof HTMLElement) || !box.dataset.scroll) continue;
        const mark = measureScroll(box) ?? this.scrollMarks.get(box.dataset.scroll);
        if (mark) scrolls.set(box.dataset.scroll, mark);
      }
    }
    this.unplacedScrolls = scrolls;

    const workspace = this.workspace;
    if (workspace) {
      // The workspace keeps its element (and the parts its views keep) across renders.
      const view = workspace.render();
      if (root.firstChild !== view || root.childNodes.length !== 1) root.replaceChildren(view);
      this.renderedAuth = null;
      this.renderedAuthView = null;
    } else {
      root.replaceChildren(auth.renderAuth(this));
      this.renderedAuth = this.auth;
      this.renderedAuthView = this.auth.view;
    }

    for (const input of root.querySelectorAll("form input[name]")) {
      if (!(input instanceof HTMLInputElement)) continue;
      const value = kept.get(input.name);
      if (!value) continue;
      if (input.type === "checkbox") {
        if (value.checkbox) input.checked = value.checked;
      } else if (!value.checkbox) {
        input.value = value.value;
      }
    }

    root.setAttribute("aria-busy", "false");

    // A focused element the render kept in the page needs nothing: it is
    // not looked for among every element that takes the focus.
    const stays = active === document.activeElement && root.contains(active);
    if (focus && !stays) {
      const target = [...root.querySelectorAll("[data-focus]")].find(
        (node) => node instanceof HTMLElement && node.dataset.focus === focus.name,
      );
      // A kept element that still has focus is left alone: focusing it again
      // or setting its selection would cut off an input method's composition.
      if (target instanceof HTMLElement && target !== document.activeElement) {
        target.focus({ preventScroll: true });
        if (hasSelection(target) && focus.start !== null && focus.end !== null) {
          try {
            target.setSelectionRange(focus.start, focus.end);
          } catch {
            // The new element takes no selection.
          }
        }
      }
    }

    requestAnimationFrame(() => {
      if (version !== this.renderVersion) return;
      this.unplacedScrolls = null;
      /** @type {any} */
      const current = this.workspace;
      // Read-full buttons change the heights, so they are settled before scrolling.
      this.measureOverflow();
      this.placeScrolls(scrolls, Boolean(current?.prepending));
      current?.afterRender?.();
    });
  }
}

const root = globalThis.document?.getElementById("app");
if (root) void new DesktopApp(root).start();
