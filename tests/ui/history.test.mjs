import assert from "node:assert/strict";
import { test } from "node:test";

import {
  MAX_CACHED_MESSAGES,
  deliveredUpTo,
  failedWith,
  highlighted,
  jumpLanded,
  loadStarted,
  messageRecord,
  pageLanded,
  participantsLanded,
  readUpTo,
} from "../../ui/dist/messenger/model.js";
import { newState, pageSize } from "../../ui/dist/messenger/thread.js";
import { conversation, message } from "./thread-fixture.mjs";

const chat = conversation("dch_h");

/** Records of messages `from` to `to`, each with `fields`. */
function records(from, to, fields = {}) {
  const list = [];
  for (let n = from; n <= to; n += 1) list.push(messageRecord(message("dch_h", n, fields), chat));
  return list;
}

/** A window holding messages `from` to `to`, with `fields`. */
function holding(from, to, fields = {}) {
  return { ...newState(), messages: from > to ? [] : records(from, to), loaded: true, ...fields };
}

const sequences = (win) => win.messages.map((m) => m.sequence);

test("a landed page: where older history continues, whether it ends, whether the window ends with the newest", () => {
  const cases = [
    {
      name: "a first full page leaves older history to ask for",
      win: { ...newState() },
      page: records(56, 100),
      older: false,
      want: { first: 56, last: 100, before: 56, end: false, current: true },
    },
    {
      name: "a first short page is all there is",
      win: { ...newState() },
      page: records(1, 10),
      older: false,
      want: { first: 1, last: 10, before: 1, end: true, current: true },
    },
    {
      name: "an older page continues before its oldest message",
      win: holding(56, 100, { before: 56 }),
      page: records(11, 55),
      older: true,
      want: { first: 11, last: 100, before: 11, end: false, current: true },
    },
    {
      name: "an older page reaching sequence 1 ends the history",
      win: holding(46, 90, { before: 46 }),
      page: records(1, 45),
      older: true,
      want: { first: 1, last: 90, before: 1, end: true, current: true },
    },
    {
      name: "an older page past the bound drops the newest: the window no longer ends with them",
      win: holding(46, 46 + MAX_CACHED_MESSAGES - 1, { before: 46 }),
      page: records(1, 45),
      older: true,
      want: { first: 1, last: MAX_CACHED_MESSAGES, before: 1, end: true, current: false },
    },
    {
      name: "a latest page that pushes the oldest out continues older history from what is held",
      win: holding(301 - MAX_CACHED_MESSAGES, 300, { before: 301 - MAX_CACHED_MESSAGES, end: true }),
      page: records(256, 345),
      older: false,
      want: { first: 346 - MAX_CACHED_MESSAGES, last: 345, before: 346 - MAX_CACHED_MESSAGES, end: false, current: true },
    },
    {
      name: "a latest page replaces a detached window and ends with the newest again",
      win: holding(10, 30, { before: 10, current: false }),
      page: records(56, 100),
      older: false,
      want: { first: 56, last: 100, before: 56, end: false, current: true },
    },
  ];
  for (const { name, win, page, older, want } of cases) {
    const before = structuredClone(win);
    const next = pageLanded(win, page, older, pageSize);
    const got = sequences(next);
    assert.deepEqual(
      { first: got[0], last: got.at(-1), before: next.before, end: next.end, current: next.current },
      want,
      name,
    );
    assert.deepEqual(win, before, `${name}: the old window is left as it was`);
  }
});

test("a landed page keeps the held record of every message that did not change", () => {
  const win = holding(1, 20);
  const detached = { ...win, current: false };
  for (const [name, old] of [["a latest page", win], ["a page replacing a detached window", detached]]) {
    const next = pageLanded(old, [...records(1, 19), ...records(20, 20, { body: "edited", edit_version: 1 })], false, pageSize);
    assert.equal(next.messages[0], old.messages[0], name);
    assert.notEqual(next.messages.at(-1), old.messages.at(-1), `${name}: a changed record is the new one`);
    assert.equal(next.messages.at(-1).body, "edited", name);
  }
});

test("asking, the receipts' landing and a failure: loading, loaded and the error shown", () => {
  const participants = [{ user_id: "usr_p", read_seq: 3, delivered_seq: 4 }];
  const cases = [
    [
      "asking loads and clears the last error",
      loadStarted({ ...newState(), error: "failed" }),
      { loading: true, loaded: false, error: "" },
    ],
    [
      "the receipts' landing makes the window loaded and idle",
      participantsLanded({ ...newState(), loading: true }, participants),
      { loading: false, loaded: true, error: "" },
    ],
    [
      "a failure shows its key and leaves a load in flight loading",
      failedWith({ ...newState(), loading: true }, "offline"),
      { loading: true, loaded: false, error: "offline" },
    ],
  ];
  for (const [name, win, want] of cases) {
    assert.deepEqual({ loading: win.loading, loaded: win.loaded, error: win.error }, want, name);
  }
  assert.equal(participantsLanded(newState(), participants).participants, participants);
});

test("a landed jump makes a detached window around the message, highlighted, the search closed", () => {
  const searching = holding(200, 240, {
    finding: true,
    search: "text",
    searchHits: [{ chat_id: "dch_h", message_id: "msg_dch_h_220", sequence: 220, snippet: "" }],
    searchOffset: 20,
    searchMore: true,
    searchRevision: 4,
    revision: 7,
    error: "failed",
  });
  const cases = [
    ["found by id", "msg_dch_h_50", 50, records(30, 70), { highlight: "msg_dch_h_50", first: 30, end: false }],
    ["found by sequence when the id is not in the answer", "msg_gone", 5, records(1, 25), { highlight: "msg_dch_h_5", first: 1, end: true }],
  ];
  for (const [name, id, around, answer, want] of cases) {
    const before = structuredClone(searching);
    const next = jumpLanded(searching, answer, id, around);
    assert.ok(next, name);
    assert.deepEqual(
      { highlight: next.highlight, first: next.messages[0].sequence, end: next.end },
      want,
      name,
    );
    assert.deepEqual(
      [next.current, next.loaded, next.before, next.error, next.revision],
      [false, true, want.first, "", 8],
      `${name}: detached, loaded, and every answer in flight before is stale`,
    );
    assert.deepEqual(
      [next.finding, next.search, next.searchHits, next.searchOffset, next.searchMore, next.searchRevision],
      [false, "", [], 0, false, 5],
      `${name}: the search is closed`,
    );
    assert.deepEqual(searching, before, `${name}: the old window is left as it was`);
  }
  assert.equal(jumpLanded(searching, records(30, 70), "msg_gone", 90), null, "neither the id nor the sequence");
  const held = jumpLanded(searching, records(200, 210), "msg_dch_h_205", 205);
  assert.equal(held?.messages[0], searching.messages[0], "a held record that did not change is kept");
});

test("highlighting closes only an open search", () => {
  const quiet = { ...newState(), searchRevision: 2 };
  assert.deepEqual(highlighted(quiet, "msg_a"), { ...quiet, highlight: "msg_a" });
  const hit = { chat_id: "dch_h", message_id: "msg_b", sequence: 2, snippet: "" };
  const open = {
    ...newState(),
    finding: true,
    search: "x",
    searchHits: [hit],
    searchOffset: 20,
    searchMore: true,
    searchBusy: true,
    searchRevision: 2,
  };
  const closed = highlighted(open, "msg_a");
  assert.deepEqual([closed.finding, closed.search, closed.searchRevision, closed.highlight], [false, "", 3, "msg_a"]);
  assert.deepEqual([closed.searchHits, closed.searchOffset, closed.searchMore, closed.searchBusy], [[], 0, false, false]);
  assert.deepEqual(open.searchHits, [hit], "the old window keeps its hits");
  assert.notEqual(newState().searchHits, newState().searchHits, "no two windows share a list of hits");
});

test("accepted receipts never move a watermark back", () => {
  const win = { ...newState(), receiptDelivered: 10, receiptRead: 8 };
  const cases = [
    ["a newer delivery", deliveredUpTo(win, 12), [12, 8]],
    ["an older delivery", deliveredUpTo(win, 9), [10, 8]],
    ["a newer read", readUpTo(win, 9), [10, 9]],
    ["an older read", readUpTo(win, 3), [10, 8]],
  ];
  for (const [name, next, want] of cases) assert.deepEqual([next.receiptDelivered, next.receiptRead], want, name);
  assert.deepEqual([win.receiptDelivered, win.receiptRead], [10, 8], "the old window is left as it was");
});
