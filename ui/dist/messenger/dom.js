// Element builders for every view, and the helpers that keep elements across
// renders. Data enters the document only as text nodes: no builder ever
// parses markup.

/** @typedef {Node | string | number | boolean | null | undefined} Leaf */
/** @typedef {Leaf | ReadonlyArray<Leaf | ReadonlyArray<any>>} Child children nest to any depth */
/** @typedef {Record<string, unknown>} Attributes */

/**
 * Flattens children to any depth, skipping undefined, null and false; what
 * is not a node becomes a string, which `append` makes a text node of. A text
 * node the script never held gets no script wrapper: it is freed with its
 * element instead of waiting for the engine to collect a wrapper.
 * @param {Child[]} children
 * @param {(Node | string)[]} out
 * @returns {(Node | string)[]}
 */
function flatten(children, out) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) flatten(child, out);
    else out.push(child instanceof Node ? child : String(child));
  }
  return out;
}

/**
 * A new element. Attributes that are undefined, null or false are skipped;
 * "class" sets the class name, "on" maps event names to listeners, "value"
 * and "checked" set the properties, true gives an empty attribute, anything
 * else is set as text.
 * @param {string} tag
 * @param {Attributes | null} [attributes]
 * @param {...Child} children
 * @returns {HTMLElement}
 */
export function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") {
      node.className = String(value);
    } else if (name === "on") {
      for (const [event, listener] of Object.entries(/** @type {Record<string, EventListener>} */ (value))) {
        node.addEventListener(event, listener);
      }
    } else if (name === "value") {
      /** @type {HTMLInputElement} */ (node).value = String(value);
    } else if (name === "checked") {
      /** @type {HTMLInputElement} */ (node).checked = Boolean(value);
    } else if (value === true) {
      node.setAttribute(name, "");
    } else {
      node.setAttribute(name, String(value));
    }
  }
  node.append(...flatten(children, []));
  return node;
}

/**
 * Brings `kept` to show what `fresh` (built anew for the same place) shows,
 * keeping every element of `kept` whose tag and class stay: an element under
 * the pointer stays, so a click pressed on it before a redraw lands after it,
 * and a focused one keeps its focus. Kept elements keep their own listeners;
 * an element that changes is `fresh`'s own, listeners and all.
 * @param {Element} kept
 * @param {Element} fresh
 */
export function updateInPlace(kept, fresh) {
  if (kept.className !== fresh.className) kept.className = fresh.className;
  for (const name of kept.getAttributeNames()) {
    if (name !== "class" && fresh.getAttribute(name) === null) kept.removeAttribute(name);
  }
  for (const name of fresh.getAttributeNames()) {
    const value = /** @type {string} */ (fresh.getAttribute(name));
    if (name !== "class" && kept.getAttribute(name) !== value) kept.setAttribute(name, value);
  }
  const wanted = [...fresh.childNodes];
  const had = [...kept.childNodes];
  /** @type {ChildNode[]} */
  const children = wanted.map((node, at) => {
    const old = had[at];
    if (!old || old.nodeName !== node.nodeName) return node;
    // Text: its value is what it shows.
    if (node.nodeValue !== null) {
      if (old.nodeValue !== node.nodeValue) old.nodeValue = node.nodeValue;
      return old;
    }
    const same = /** @type {Element} */ (old);
    const next = /** @type {Element} */ (node);
    // A picture of another source is a new picture; its listener belongs to it.
    if (same.className !== next.className || same.getAttribute("src") !== next.getAttribute("src")) return node;
    updateInPlace(same, next);
    return same;
  });
  if (children.some((node, at) => node !== had[at]) || had.length !== children.length) {
    patchChildren(/** @type {HTMLElement} */ (kept), /** @type {HTMLElement[]} */ (children));
  }
}

/**
 * Makes `parent`'s children `wanted` without moving those that stay in the
 * same order, so that they keep their layout and a focused one its focus:
 * what leaves goes first, then what is new goes into its place.
 * @param {HTMLElement} parent
 * @param {HTMLElement[]} wanted
 */
export function patchChildren(parent, wanted) {
  // Most redraws change nothing here: that is found without building anything.
  let same = parent.childNodes.length === wanted.length;
  for (let at = 0, child = parent.firstChild; same && at < wanted.length; at += 1, child = child?.nextSibling ?? null) {
    same = child === wanted[at];
  }
  if (same) return;
  const staying = stayingInOrder(parent, wanted);
  // When nothing stays, one call takes everything out: the engine then
  // detaches the children together rather than one by one.
  if (staying === 0) {
    parent.replaceChildren(...wanted);
    return;
  }
  if (staying > 0) {
    // The usual change (a page put above, messages dropped below): what
    // stays keeps its order, so the children that leave are told by one
    // walk beside the wanted list, with nothing built for it.
    let at = 0;
    for (let child = parent.firstChild; child !== null; ) {
      const next = child.nextSibling;
      at = nextStaying(parent, wanted, at);
      if (at < wanted.length && wanted[at] === child) at += 1;
      else child.remove();
      child = next;
    }
  } else {
    /** @type {Set<Node>} */
    const keep = new Set(wanted);
    for (const child of [...parent.childNodes]) if (!keep.has(child)) child.remove();
  }
  let current = parent.firstChild;
  for (const node of wanted) {
    if (node === current) {
      current = current.nextSibling;
    } else {
      parent.insertBefore(node, current);
    }
  }
}

/**
 * Children given in order. New nodes go in before the child at the current
 * position; trailing leftovers go at finish. A kept child met out of place
 * switches to building a list for `patchChildren`. New nodes given before
 * any child was kept wait: when none is kept at all (a window replaced
 * whole), one call at finish takes every old child out and puts them in.
 */
export class ChildList {
  /** @param {HTMLElement} parent */
  constructor(parent) {
    this.parent = parent;
    /** The parent's child the next node given is compared with. @type {ChildNode | null} */
    this.next = parent.firstChild;
    /** Every node given, once one was a child out of its place. @type {HTMLElement[] | null} */
    this.nodes = null;
    /** Whether a node given was a child in its place already. */
    this.kept = false;
    /** New nodes given while none was kept, not in the parent yet. @type {HTMLElement[] | null} */
    this.waiting = null;
  }

  /** @param {HTMLElement} node */
  add(node) {
    if (this.nodes === null) {
      if (node === this.next) {
        this.putWaiting();
        this.next = node.nextSibling;
        this.kept = true;
        return;
      }
      if (node.parentNode !== this.parent) {
        if (this.kept) this.parent.insertBefore(node, this.next);
        else (this.waiting ??= []).push(node);
        return;
      }
      this.putWaiting();
      this.nodes = this.leading();
    }
    this.nodes.push(node);
  }

  /**
   * The child at the current position when it passes `test`, to be given
   * again in place of a new node; null otherwise, and once a list is being
   * built (the child there may have been given already).
   * @param {(child: HTMLElement) => boolean} test
   */
  reuse(test) {
    const child = /** @type {HTMLElement | null} */ (this.nodes === null ? this.next : null);
    return child !== null && test(child) ? child : null;
  }

  /** Makes the nodes given the parent's children. */
  finish() {
    if (this.nodes !== null) {
      patchChildren(this.parent, this.nodes);
      return;
    }
    if (!this.kept) {
      // Nothing stayed: the engine detaches the old children together rather than one by one.
      if (this.next !== null) this.parent.replaceChildren(...(this.waiting ?? []));
      else if (this.waiting) this.parent.append(...this.waiting);
      this.waiting = null;
      return;
    }
    while (this.next !== null) {
      const child = this.next;
      this.next = child.nextSibling;
      child.remove();
    }
  }

  /** Puts the new nodes given before any was kept in front of the current position. */
  putWaiting() {
    if (this.waiting === null) return;
    for (const node of this.waiting) this.parent.insertBefore(node, this.next);
    this.waiting = null;
  }

  /** The nodes given before the current one while they were put in place: the parent's children before the current position. */
  leading() {
    /** @type {HTMLElement[]} */
    const nodes = [];
    for (let child = this.parent.firstChild; child !== null && child !== this.next; child = child.nextSibling) {
      nodes.push(/** @type {HTMLElement} */ (child));
    }
    return nodes;
  }
}

/**
 * The index in `wanted` of the first node from `at` on that is a child of `parent` already.
 * @param {Node} parent
 * @param {readonly Node[]} wanted
 * @param {number} at
 */
function nextStaying(parent, wanted, at) {
  while (at < wanted.length && wanted[at].parentNode !== parent) at += 1;
  return at;
}

/**
 * How many of `wanted` are children of `parent` already, when they stand in
 * the order `wanted` gives them; -1 when some of them must move.
 * @param {Node} parent
 * @param {readonly Node[]} wanted
 */
function stayingInOrder(parent, wanted) {
  let staying = 0;
  for (const node of wanted) if (node.parentNode === parent) staying += 1;
  let matched = 0;
  let at = 0;
  for (let child = parent.firstChild; child !== null && matched < staying; child = child.nextSibling) {
    at = nextStaying(parent, wanted, at);
    if (wanted[at] === child) {
      at += 1;
      matched += 1;
    }
  }
  return matched === staying ? staying : -1;
}

/**
 * Nodes kept across renders by key, each built again only when one of the
 * inputs it was built from changed (compared with Object.is). A render takes
 * what it shows between `begin` and `end`; `end` drops every key it did not
 * take, so what is kept never outgrows one render's worth.
 * @template T
 */
export class KeptNodes {
  constructor() {
    /** @type {Map<string, {key: string, inputs: readonly unknown[], node: T, pass: number}>} */
    this.entries = new Map();
    this.pass = 0;
    /** Nodes built since the last `begin`. */
    this.built = 0;
  }

  begin() {
    this.pass += 1;
    this.built = 0;
  }

  /**
   * The node kept under `key` when its inputs are the same, else a new one from `build`.
   * A key is taken at most once per render.
   * @param {string} key
   * @param {readonly unknown[]} inputs
   * @param {() => T} build
   * @returns {T}
   */
  take(key, inputs, build) {
    const entry = this.entries.get(key);
    if (entry && entry.pass !== this.pass && sameInputs(entry.inputs, inputs)) {
      entry.pass = this.pass;
      return entry.node;
    }
    const node = build();
    this.built += 1;
    this.entries.set(key, { key, inputs, node, pass: this.pass });
    return node;
  }

  /**
   * Whether `key` was already taken in this render.
   * @param {string} key
   */
  taken(key) {
    return this.entries.get(key)?.pass === this.pass;
  }

  /**
   * Drops every key this render did not take. A dropped node that left the
   * document is emptied: its script wrapper may outlive it until the engine's
   * next full collection, and would keep everything below it alive as long.
   */
  end() {
    for (const entry of this.entries.values()) {
      if (entry.pass === this.pass) continue;
      this.entries.delete(entry.key);
      if (entry.node instanceof Element && !entry.node.isConnected) entry.node.replaceChildren();
    }
  }
}

/**
 * Whether two lists of inputs hold the same values in the same order (compared with Object.is).
 * @param {readonly unknown[]} left
 * @param {readonly unknown[]} right
 * @returns {boolean}
 */
export function sameInputs(left, right) {
  if (left.length !== right.length) return false;
  for (let i = 0; i < left.length; i += 1) if (!Object.is(left[i], right[i])) return false;
  return true;
}

/**
 * A button of type "button" labelled for assistive technology by `label`;
 * `caption` (default: the label) is what it shows. Without a listener its
 * clicks are left to one an ancestor holds.
 * @param {string} label
 * @param {((event: Event) => void) | null} listener
 * @param {Attributes & {caption?: Child}} [attributes]
 * @returns {HTMLButtonElement}
 */
export function button(label, listener, attributes = {}) {
  const { caption = label, ...rest } = attributes;
  return /** @type {HTMLButtonElement} */ (
    element("button", { type: "button", ...rest, "aria-label": label, on: listener && { click: listener } }, caption)
  );
}

/**
 * @param {string} name
 * @param {string} [symbol]
 * @returns {HTMLElement}
 */
export function icon(name, symbol) {
  return element("span", { class: `icon-${name}`, "aria-hidden": "true" }, symbol);
}

/**
 * A status line: an alert for an error, a polite status otherwise.
 * @param {string} text
 * @param {boolean} [error]
 * @param {boolean} [inline]
 * @returns {HTMLElement}
 */
export function status(text, error = false, inline = false) {
  const classes = ["status", error && "error", inline && "inline"].filter(Boolean).join(" ");
  return element("p", { class: classes, role: error ? "alert" : "status" }, text);
}

/**
 * @param {string} caption
 * @param {Node} control
 * @returns {HTMLElement}
 */
export function field(caption, control) {
  return element("label", { class: "field" }, element("span", null, caption), control);
}

/**
 * A form handled in script: its default action is prevented and the action
 * receives the entries (the last value of a repeated name wins) and the form.
 * @param {(values: Record<string, string>, form: HTMLFormElement) => void} action
 * @param {...Child} children
 * @returns {HTMLFormElement}
 */
export function form(action, ...children) {
  const node = /** @type {HTMLFormElement} */ (element("form", { class: "field-list" }, ...children));
  node.addEventListener("submit", (event) => {
    event.preventDefault();
    /** @type {Record<string, string>} */
    const values = {};
    for (const [name, value] of new FormData(node)) {
      if (typeof value === "string") values[name] = value;
    }
    action(values, node);
  });
  return node;
}

/** The brand image, relative to the page. */
export const brandImageSource = "./brand.png";

/**
 * The brand mark: the image and, unless compact, the product name.
 * @param {boolean} [compact]
 * @returns {HTMLElement}
 */
export function brand(compact = false) {
  return element(
    "span",
    { class: compact ? "rail-brand" : "brand" },
    element("img", { class: "brand-image", src: brandImageSource, alt: "", width: 42, height: 42 }),
    !compact && element("span", { class: "brand-title" }, "Тамзо"),
  );
}

/**
 * The initials of a name: the first character of each of its first two words.
 * @param {string} name
 * @returns {string}
 */
function initials(name) {
  const locale = globalThis.document?.documentElement?.lang || undefined;
  const letters = String(name)
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => (Array.from(word)[0] ?? "").toLocaleUpperCase(locale))
    .join("");
  return letters || "•";
}

/**
 * An avatar: initials, or the picture behind an object URL when there is one.
 * @param {string} name
 * @param {unknown} url
 * @param {string} [sizeClass]
 * @returns {HTMLElement}
 */
export function avatar(name, url, sizeClass = "") {
  const holder = element("span", { class: sizeClass ? `avatar ${sizeClass}` : "avatar", "aria-hidden": "true" });
  const text = initials(name);
  if (typeof url === "string" && url.startsWith("blob:")) {
    // The initials take the picture's place in whatever holder it is in by
    // then: a kept row's holder takes in the children of one built anew.
    const picture = element("img", {
      src: url,
      alt: "",
      loading: "lazy",
      on: { error: () => picture.replaceWith(text) },
    });
    holder.append(picture);
  } else {
    holder.append(text);
  }
  return holder;
}
