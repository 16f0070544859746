import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { ChildList, KeptNodes, element, patchChildren } from "../../ui/dist/messenger/dom.js";
import { installFakeDocument } from "./thread-fixture.mjs";

test("kept nodes: the same node while every input is the same, a new one when any changed", () => {
  const shared = { id: 1 };
  const cases = [
    ["same text and record", ["a", shared, 1], ["a", shared, 1], true],
    ["text changed", ["a", shared, 1], ["b", shared, 1], false],
    ["an equal record that is another object", ["a", shared], ["a", { id: 1 }], false],
    ["one input more", ["a"], ["a", false], false],
    ["NaN stays NaN", [NaN], [NaN], true],
    ["0 and -0 differ", [0], [-0], false],
  ];
  for (const [name, first, second, same] of cases) {
    const kept = new KeptNodes();
    let made = 0;
    const build = () => ({ made: ++made });
    kept.begin();
    const one = kept.take("k", first, build);
    kept.end();
    kept.begin();
    const two = kept.take("k", second, build);
    kept.end();
    assert.equal(one === two, same, name);
    assert.equal(kept.built, same ? 0 : 1, name);
  }
});

test("kept nodes: a render drops the keys it did not take, and a key taken twice in one render is built twice", () => {
  const kept = new KeptNodes();
  const build = (name) => () => ({ name });
  kept.begin();
  const first = kept.take("a", [], build("a"));
  kept.take("b", [], build("b"));
  kept.end();
  assert.deepEqual([...kept.entries.keys()], ["a", "b"]);

  kept.begin();
  assert.equal(kept.take("a", [], build("a")), first);
  kept.end();
  assert.deepEqual([...kept.entries.keys()], ["a"], "what a render leaves out is not kept for later");

  kept.begin();
  const again = kept.take("a", [], build("a"));
  const twice = kept.take("a", [], build("a"));
  kept.end();
  assert.equal(again, first);
  assert.notEqual(twice, first, "one node never stands in two places of the same render");
  assert.equal(kept.built, 1);
});

let undo = () => {};
before(() => {
  undo = installFakeDocument();
});
after(() => undo());

test("kept nodes: a dropped node that left the document is emptied, any other keeps its children", () => {
  const page = document.createElement("div");
  Object.defineProperty(page, "isConnected", { value: true });
  const kept = new KeptNodes();
  const build = (name) => () => element("p", null, element("span", null, name));
  kept.begin();
  const taken = kept.take("taken", [], build("taken"));
  const left = kept.take("left", [], build("left"));
  const shown = kept.take("shown", [], build("shown"));
  kept.end();
  page.append(taken, shown);
  kept.begin();
  kept.take("taken", [], build("taken"));
  kept.end();
  const children = (node) => node.children.map((child) => child.textContent);
  assert.deepEqual(children(taken), ["taken"], "taken again");
  assert.deepEqual(children(shown), ["shown"], "dropped but still in the document");
  assert.deepEqual(children(left), [], "dropped and out of the document");
  assert.deepEqual([...kept.entries.keys()], ["taken"]);
});

test("patching children keeps the nodes that stay in order where they are", () => {
  const cases = [
    // [name, children before, wanted, nodes expected to be moved or inserted]
    ["nothing changed", "abcd", "abcd", ""],
    ["older ones in front", "cd", "abcd", "ab"],
    ["newest appended, oldest gone", "abcd", "bcde", "e"],
    ["one in the middle replaced", "abcd", "abxd", "x"],
    ["emptied", "abc", "", ""],
    ["from nothing", "", "ab", "ab"],
    ["nothing stays", "ab", "cd", "cd"],
    ["one moved to the front", "abcd", "dabc", "d"],
    ["two swapped", "abcd", "acbd", "c"],
    ["one moved up, others gone or new", "abcd", "dbx", "dx"],
  ];
  for (const [name, initial, wanted, moved] of cases) {
    const nodes = new Map([..."abcdex"].map((key) => [key, Object.assign(document.createElement("p"), { key })]));
    const parent = document.createElement("div");
    parent.append(...[...initial].map((key) => nodes.get(key)), document.createTextNode("stray text"));
    const inserted = [];
    const insertBefore = parent.insertBefore.bind(parent);
    parent.insertBefore = (node, reference) => {
      inserted.push(node.key);
      return insertBefore(node, reference);
    };
    patchChildren(parent, [...wanted].map((key) => nodes.get(key)));
    assert.equal(parent.childNodes.map((node) => node.key ?? "#").join(""), wanted, name);
    assert.equal(inserted.join(""), moved, name);
    for (const key of initial) {
      if (!wanted.includes(key)) assert.equal(nodes.get(key).parent, null, `${name}: ${key} left`);
    }
  }
});

test("a child list given one node at a time ends as the children patched at once, and builds a list only for a child out of its place", () => {
  const cases = [
    // [name, children before, given, whether a list of them is built, nodes inserted,
    //  whether the old children went out in one call]
    ["nothing changed", "abcd", "abcd", false, "", false],
    ["one more at the end", "abc", "abcd", false, "d", false],
    ["the last ones gone", "abcd", "ab", false, "", false],
    ["older ones in front, newest gone", "cde", "abcd", false, "ab", false],
    ["new ones among those kept", "bd", "abcdx", false, "acx", false],
    ["emptied", "abc", "", false, "", true],
    ["replaced whole", "abc", "dx", false, "dx", true],
    ["a new one, then a child out of its place", "abc", "xc", true, "x", false],
    ["nothing before, nothing given", "", "", false, "", false],
    ["from nothing", "", "ab", false, "ab", false],
    ["one in the middle replaced", "abcd", "abxd", true, "x", false],
    ["the first one gone", "abcd", "bcd", true, "", false],
    ["two swapped", "abcd", "acbd", true, "c", false],
  ];
  for (const [name, initial, given, built, inserted, oneCall] of cases) {
    const nodes = new Map([..."abcdex"].map((key) => [key, Object.assign(document.createElement("p"), { key })]));
    const parent = document.createElement("div");
    parent.append(...[...initial].map((key) => nodes.get(key)));
    // Every node put in the parent (the fake's append and replaceChildren insert one by one), and each replacing call.
    const calls = [];
    let replaced = 0;
    const watch = (method, seen) => {
      const original = parent[method].bind(parent);
      parent[method] = (...args) => {
        seen(...args);
        return original(...args);
      };
    };
    watch("insertBefore", (node) => calls.push(node.key));
    watch("replaceChildren", () => (replaced += 1));
    const list = new ChildList(parent);
    for (const key of given) list.add(nodes.get(key));
    list.finish();
    assert.equal(parent.childNodes.map((node) => node.key).join(""), given, name);
    assert.equal(list.nodes !== null, built, `${name}: list built`);
    assert.equal(calls.join(""), inserted, `${name}: inserted`);
    assert.equal(replaced, oneCall ? 1 : 0, `${name}: out in one call`);
    for (const key of initial) {
      if (!given.includes(key)) assert.equal(nodes.get(key).parent, null, `${name}: ${key} left`);
    }
  }
});

test("a child list hands back the child at its position for reuse, and none once it builds a list", () => {
  const [s, a, b] = ["s", "a", "b"].map((key) => Object.assign(document.createElement("p"), { key, className: key === "s" ? "spacer" : "row" }));
  const parent = document.createElement("div");
  parent.append(s, a, b);
  const spacer = (child) => child.className === "spacer";
  const list = new ChildList(parent);
  assert.equal(list.reuse(spacer), s, "the spacer in place");
  list.add(s);
  assert.equal(list.reuse(spacer), null, "a row in place");
  list.add(b);
  // b was out of place: the child at the position may be given later, so it is not handed out.
  assert.equal(list.reuse(() => true), null, "while a list is built");
  list.add(a);
  list.finish();
  assert.deepEqual(parent.childNodes.map((node) => node.key), ["s", "b", "a"]);
});
