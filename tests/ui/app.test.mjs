import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { DesktopApp } from "../../ui/dist/messenger/app.js";

before(() => {
  globalThis.HTMLElement = class {};
  globalThis.document = { documentElement: { dataset: {}, lang: "en" } };
});
after(() => {
  delete globalThis.HTMLElement;
  delete globalThis.document;
});

/** A message text, cut or not, beside its read-full button; counts the look-ups of the button. */
function text(name) {
  const body = Object.assign(new HTMLElement(), { name, clientHeight: 60, scrollHeight: 60, lookups: 0 });
  body.more = Object.assign(new HTMLElement(), { hidden: true });
  body.parentElement = {
    querySelector: (selector) => {
      assert.equal(selector, "[data-overflow-button]");
      body.lookups += 1;
      return body.more;
    },
  };
  return body;
}

test("read-full buttons: only a text whose cut changed is touched, and texts gone from the page are let go", () => {
  const cases = [
    // [name, cut before, texts in the page now and whether each is cut, cut after, buttons touched and their hidden]
    ["nothing changed", ["a"], [["a", true], ["b", false]], ["a"], []],
    ["a cut text removed from the page", ["a", "b"], [["b", true], ["c", false]], ["b"], []],
    ["another text cut in place of a removed one", ["a"], [["b", true], ["c", false]], ["b"], [["b", false]]],
    ["a text no longer cut", ["a"], [["a", false]], [], [["a", true]]],
  ];
  for (const [name, was, page, expected, touched] of cases) {
    const texts = new Map([..."abc"].map((id) => [id, text(id)]));
    const bodies = page.map(([id, cut]) => Object.assign(texts.get(id), { scrollHeight: cut ? 200 : 60 }));
    const app = new DesktopApp(/** @type {any} */ ({ getElementsByClassName: () => bodies }));
    const held = new Set(was.map((id) => texts.get(id)));
    app.cutTexts = held;
    app.measureOverflow();
    assert.deepEqual([...app.cutTexts].map((body) => body.name).sort(), expected, `${name}: cut after`);
    if (name === "nothing changed") assert.equal(app.cutTexts, held, `${name}: nothing new made`);
    const looked = [...texts.values()].filter((body) => body.lookups > 0);
    assert.deepEqual(looked.map((body) => [body.name, body.more.hidden]), touched, `${name}: buttons touched`);
  }
});
