import assert from "node:assert/strict";
import { test } from "node:test";

import { GatewayFailure } from "../../ui/dist/messenger/bridge.js";
import { messageRecord } from "../../ui/dist/messenger/model.js";
import {
  cacheThreads,
  newState,
  readHits,
  receiptsDue,
  receiptWatermark,
} from "../../ui/dist/messenger/thread.js";
import { conversation, deferred, engine, gatewayOf, me, message, peer, scrolled, settle } from "./thread-fixture.mjs";

const chat = conversation("dch_a");

test("viewing an eleventh conversation drops the least recently viewed window", () => {
  const { thread } = engine();
  for (let i = 0; i <= cacheThreads; i += 1) thread.use(`dch_${i}`);
  assert.equal(thread.windows.size, cacheThreads);
  assert.equal(thread.windows.has("dch_0"), false);
  // Viewing a window again keeps it alive past the next newcomer.
  thread.use("dch_1");
  thread.use("dch_new");
  assert.equal(thread.windows.has("dch_1"), true);
  assert.equal(thread.windows.has("dch_2"), false);
});

test("the latest page decides whether older history exists", async () => {
  const cases = [
    ["45 messages from sequence 1", 45, true],
    ["44 messages", 44, true],
    ["45 of 46", 46, false],
    ["no messages", 0, true],
  ];
  for (const [name, count, end] of cases) {
    const gateway = gatewayOf({ dch_a: count });
    const { thread, workspace } = engine({ chats: [chat], request: gateway.request });
    const drawn = [];
    workspace.renderApp = () => drawn.push(thread.windows.get("dch_a")?.loading);
    thread.chatId = "dch_a";
    assert.equal(await thread.refresh(chat, false), true, name);
    assert.equal(drawn.at(-1), false, `${name}: the last drawing shows the window idle`);
    const window = thread.windows.get("dch_a");
    assert.equal(window.end, end, name);
    assert.equal(window.messages.length, Math.min(count, 45), name);
    assert.equal(window.loaded, true, name);
  }
});

test("an older page is drawn loading, then once idle with what came, also when it fails", async () => {
  const cases = [
    ["a page arrives", async () => undefined, 90],
    ["the gateway fails", async (operation) => {
      if (operation === "message_list") throw new GatewayFailure("gateway_unreachable", 0);
    }, 45],
  ];
  for (const [name, answer, held] of cases) {
    let fail = false;
    const gateway = gatewayOf({ dch_a: 400 }, (operation, options) => (fail ? answer(operation, options) : undefined));
    const { thread, workspace } = engine({ chats: [chat], request: gateway.request });
    thread.chatId = "dch_a";
    await thread.refresh(chat, false);
    const window = thread.windows.get("dch_a");
    const drawn = [];
    workspace.renderApp = () => drawn.push([window.loading, window.messages.length]);
    fail = true;
    await thread.load(chat, window, true);
    assert.deepEqual(drawn, [[true, 45], [false, held]], name);
  }
});

test("older pages fill the window to 240, then detach it; a plain refresh returns to the newest", async () => {
  const gateway = gatewayOf({ dch_a: 400 });
  const { thread, workspace } = engine({ chats: [chat], request: gateway.request });
  thread.chatId = "dch_a";
  await thread.refresh(chat, false);
  const window = thread.windows.get("dch_a");
  assert.deepEqual([window.before, window.end, window.current], [356, false, true]);

  const befores = [];
  while (window.current) {
    assert.equal(await thread.load(chat, window, true), true);
    befores.push(gateway.calls.at(-1).query.before_sequence);
  }
  // 45 + 4 * 45 = 225, then the sixth page overflows 240.
  assert.deepEqual(befores, [356, 311, 266, 221, 176]);
  assert.equal(window.messages.length, 240);
  assert.equal(window.messages[0].sequence, 131);
  assert.equal(window.messages.at(-1).sequence, 370);
  assert.equal(window.before, 131);
  assert.equal(thread.prepending, true);
  assert.equal(thread.lastMessage("dch_a"), null, "a detached window gives the list no preview");

  // A periodic refresh leaves a detached window alone.
  const asked = gateway.calls.length;
  assert.equal(await thread.refresh(chat, true), true);
  assert.equal(gateway.calls.length, asked);

  const detached = new Map(window.messages.map((held) => [held.message_id, held]));
  assert.equal(await thread.refresh(chat, false), true);
  assert.equal(window.current, true);
  assert.deepEqual([window.messages[0].sequence, window.messages.at(-1).sequence], [356, 400]);
  assert.equal(window.before, 356);
  assert.equal(thread.lastMessage("dch_a").sequence, 400);
  assert.ok(workspace.renders > 0);
  // The records the detached window and the latest page share stay the same objects (and their bubbles with them).
  const kept = window.messages.filter((held) => detached.get(held.message_id) === held).map((held) => held.sequence);
  assert.deepEqual(kept, Array.from({ length: 15 }, (_, i) => 356 + i));
  // So does every record of a current window fetched again.
  const current = window.messages;
  assert.equal(await thread.refresh(chat, false), true);
  assert.equal(window.messages.length, 45);
  assert.deepEqual(window.messages.map((held, i) => held === current[i]), Array(45).fill(true));
});

test("a latest page that pushes the oldest messages out moves the older-page cursor", async () => {
  let count = 240;
  const gateway = gatewayOf({});
  const { thread } = engine({
    chats: [chat],
    request: (operation, options) => {
      if (operation === "message_list") {
        const before = options.query.before_sequence ?? count + 1;
        const messages = [];
        for (let n = before - 1; n >= Math.max(1, before - 45); n -= 1) messages.push(message("dch_a", n));
        return Promise.resolve({ messages });
      }
      return gateway.request(operation, options);
    },
  });
  thread.chatId = "dch_a";
  await thread.refresh(chat, false);
  const window = thread.windows.get("dch_a");
  while (!window.end) await thread.load(chat, window, true);
  assert.equal(window.messages.length, 240);
  count = 250;
  await thread.refresh(chat, false);
  assert.equal(window.messages[0].sequence, 11);
  assert.deepEqual([window.before, window.end], [11, false]);
  await thread.load(chat, window, true);
  assert.deepEqual([window.messages[0].sequence, window.messages.at(-1).sequence], [1, 240]);
  assert.equal(window.current, false, "the older page pushed the newest out");
  assert.equal(window.end, true);
});

test("an answer overtaken by a local change or a forgotten conversation is dropped", async () => {
  const held = deferred();
  const { thread, workspace } = engine({
    chats: [chat],
    request: (operation) => (operation === "message_list" ? held.promise : Promise.resolve(null)),
  });
  thread.chatId = "dch_a";
  const loading = thread.refresh(chat, false);
  assert.equal(await thread.refresh(chat, false), false, "a second load waits for the first");
  const window = thread.windows.get("dch_a");
  thread.applyRealtime(chat, { type: "message.created", ...message("dch_a", 9) });
  held.resolve({ messages: [message("dch_a", 1)] });
  assert.equal(await loading, false);
  assert.deepEqual(
    window.messages.map((m) => m.sequence),
    [9],
  );
  assert.equal(window.loading, false);
  assert.equal(workspace.removed.length, 0);
});

test("a refresh of the open conversation that brings nothing new still draws it idle again", async () => {
  const held = deferred();
  const { thread, workspace } = engine({
    chats: [chat],
    request: (operation) =>
      operation === "message_list" ? held.promise : Promise.resolve(null),
  });
  thread.chatId = "dch_a";
  const window = thread.use("dch_a");
  window.messages = [messageRecord(message("dch_a", 1), chat)];
  window.loaded = true;
  const loading = thread.refresh(chat, true);
  // Anything drawn now shows the window loading (its older-history button disabled).
  assert.equal(window.loading, true);
  const drawn = workspace.renders;
  held.resolve({ messages: [message("dch_a", 1)] });
  assert.equal(await loading, true);
  assert.equal(window.loading, false);
  assert.ok(workspace.renders > drawn, "drawn again once idle");
});

test("load failures: 403 and 404 remove the conversation, others become the window's error", async () => {
  const cases = [
    ["forbidden", new GatewayFailure("forbidden", 403), true, ""],
    ["missing", new GatewayFailure("not_found", 404), true, ""],
    ["rate limited", new GatewayFailure("rate_limited", 429), false, "limited"],
    ["unknown", new GatewayFailure("boom", 500), false, "failed"],
  ];
  for (const [name, failure, removed, error] of cases) {
    const { thread, workspace } = engine({
      chats: [chat],
      request: (operation) => (operation === "message_list" ? Promise.reject(failure) : Promise.resolve(null)),
    });
    thread.chatId = "dch_a";
    const window = thread.use("dch_a");
    assert.equal(await thread.refresh(chat, false), false, name);
    assert.equal(workspace.removed.includes("dch_a"), removed, name);
    assert.equal(workspace.feedback, removed ? "denied" : "", name);
    assert.equal(window.error, error, name);
  }
});

test("live events change a current window; a detached one takes no new messages", async () => {
  const gateway = gatewayOf({ dch_a: 3 });
  const { thread } = engine({ chats: [chat], request: gateway.request });
  thread.chatId = "dch_a";
  await thread.refresh(chat, false);
  const window = thread.windows.get("dch_a");
  window.messages = window.messages.map((m) =>
    m.sequence === 2
      ? {
          ...m,
          attachments: [{ media_id: "med_1", kind: "photo" }],
          reply_to: { message_id: "msg_x", chat_id: "dch_a", sequence: 1, body_preview: "q" },
          root_post_id: "msg_root",
        }
      : m,
  );
  const revision = window.revision;
  window.searchHits = [{ chat_id: "dch_a", message_id: "msg_dch_a_2", sequence: 2, snippet: "" }];

  const updated = { type: "message.updated", chat_id: "dch_a", message_id: "msg_dch_a_2", body: "new", edit_version: 1, sequence: 2, sender_user_id: me, updated_at: "2026-12-14T11:00:00Z" };
  thread.applyRealtime(chat, updated);
  const edited = window.messages.find((m) => m.message_id === "msg_dch_a_2");
  assert.equal(edited.body, "new");
  assert.equal(edited.edit_version, 1);
  assert.deepEqual(edited.attachments, [{ media_id: "med_1", kind: "photo" }]);
  assert.equal(edited.reply_to.message_id, "msg_x");
  assert.equal(edited.root_post_id, "msg_root");
  assert.equal(edited.created_at, "2026-12-14T10:00:00Z");
  assert.deepEqual(window.searchHits, []);
  assert.ok(window.revision > revision);

  const ignored = [
    ["receipts come with the next refresh", { type: "receipt.updated", chat_id: "dch_a" }],
    ["an update of a message not held", { ...updated, message_id: "msg_other" }],
    ["a deletion of a message not held", { type: "message.deleted", chat_id: "dch_a", message_id: "msg_other", sequence: 99 }],
    ["a message without an id", { type: "message.created", chat_id: "dch_a", sequence: 4, body: "x" }],
    ["a message of another conversation", { type: "message.created", ...message("dch_b", 4) }],
  ];
  for (const [name, event] of ignored) {
    const before = JSON.stringify(window.messages);
    thread.applyRealtime(chat, event);
    assert.equal(JSON.stringify(window.messages), before, name);
  }

  thread.applyRealtime(chat, { type: "message.deleted", chat_id: "dch_a", message_id: "msg_dch_a_2", sequence: 2, deleted: true });
  const removed = window.messages.find((m) => m.message_id === "msg_dch_a_2");
  assert.deepEqual([removed.deleted, removed.body, removed.attachments, removed.reply_to], [true, "", [], null]);

  thread.applyRealtime(chat, { type: "message.created", ...message("dch_a", 4) });
  assert.equal(window.messages.at(-1).sequence, 4);

  window.current = false;
  thread.applyRealtime(chat, { type: "message.created", ...message("dch_a", 5) });
  assert.equal(window.messages.at(-1).sequence, 4);

  const secret = conversation("sch_s", { type: "secret" });
  thread.use("sch_s");
  thread.applyRealtime(secret, { type: "message.created", ...message("sch_s", 1) });
  assert.deepEqual(thread.windows.get("sch_s").messages, []);
});

test("search hits keep this conversation's valid hits and know when more exist", () => {
  const hit = (fields) => ({ chat_id: "dch_a", message_id: "msg_1", sequence: 3, snippet: "s", ...fields });
  const rows = [
    ["kept", hit({}), true],
    ["another conversation", hit({ chat_id: "dch_b" }), false],
    ["sequence 0", hit({ sequence: 0 }), false],
    ["no sequence", hit({ sequence: undefined }), false],
    ["bad id", hit({ message_id: "<b>" }), false],
    ["not an object", "msg_1", false],
  ];
  for (const [name, row, kept] of rows) {
    assert.equal(readHits({ hits: [row] }, "dch_a").length, kept ? 1 : 0, name);
  }
  assert.equal(readHits({ hits: [hit({ snippet: "x".repeat(600) })] }, "dch_a")[0].snippet.length, 500);
});

test("in-chat search pages: offset by hits received, more only when a full page leaves some", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const cases = [
    ["20 of 25", 20, 25, true],
    ["20 of 20", 20, 20, false],
    ["19 of 40", 19, 40, false],
  ];
  for (const [name, count, total, more] of cases) {
    const hits = Array.from({ length: count }, (_, i) => ({
      chat_id: i === 0 ? "dch_other" : "dch_a",
      message_id: `msg_${i}`,
      sequence: i + 1,
      snippet: "",
    }));
    const gateway = gatewayOf({ dch_a: 3 }, (operation) =>
      operation === "message_search" ? { hits, estimated_total_hits: total } : undefined,
    );
    const { thread, view } = engine({ chats: [chat], request: gateway.request });
    thread.chatId = "dch_a";
    thread.setSearch(chat, "wor", true);
    assert.deepEqual(view.focused, ["thread-search"]);
    const window = thread.windows.get("dch_a");
    assert.equal(window.searchBusy, true, name);
    t.mock.timers.tick(274);
    assert.equal(gateway.calls.length, 0, name);
    t.mock.timers.tick(1);
    await settle();
    assert.deepEqual(gateway.calls[0].query, { q: "wor", chat_id: "dch_a", limit: 20, offset: 0 }, name);
    assert.equal(window.searchHits.length, count - 1, name);
    assert.equal(window.searchOffset, count, name);
    assert.equal(window.searchMore, more, name);
    assert.equal(window.searchBusy, false, name);
  }
});

test("in-chat search failures: a 403 removes the conversation without a notice, others are silent", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const cases = [
    ["forbidden", new GatewayFailure("forbidden", 403), true],
    ["missing", new GatewayFailure("not_found", 404), false],
    ["unknown", new GatewayFailure("boom", 500), false],
  ];
  for (const [name, failure, removed] of cases) {
    const gateway = gatewayOf({ dch_a: 3 }, (operation) => (operation === "message_search" ? Promise.reject(failure) : undefined));
    const { thread, workspace } = engine({ chats: [chat], request: gateway.request });
    thread.chatId = "dch_a";
    thread.setSearch(chat, "word", true);
    const window = thread.windows.get("dch_a");
    t.mock.timers.tick(275);
    const drawn = workspace.renders;
    await settle();
    assert.deepEqual(workspace.removed, removed ? ["dch_a"] : [], name);
    assert.ok(workspace.renders > drawn, `${name}: drawn again`);
    assert.equal(workspace.feedback, "", `${name}: no list notice`);
    assert.equal(window.error, "", `${name}: no error in the conversation`);
    if (!removed) assert.equal(window.searchBusy, false, `${name}: the search is idle again`);
  }
});

test("a changed search drops the older answer; a secret conversation is never searched", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const held = deferred();
  const gateway = gatewayOf({}, (operation) => (operation === "message_search" ? held.promise : undefined));
  const { thread } = engine({ chats: [chat], request: gateway.request });
  thread.chatId = "dch_a";
  thread.setSearch(chat, "one", true);
  t.mock.timers.tick(275);
  thread.setSearch(chat, "two", true);
  held.resolve({ hits: [{ chat_id: "dch_a", message_id: "msg_1", sequence: 1 }], estimated_total_hits: 1 });
  await settle();
  const window = thread.windows.get("dch_a");
  assert.deepEqual(window.searchHits, []);
  assert.equal(window.searchBusy, true, "the newer search still runs");

  const secret = conversation("sch_s", { type: "secret" });
  thread.setSearch(secret, "word", true);
  assert.equal(thread.windows.get("sch_s").searchBusy, false);
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(gateway.calls.filter((call) => call.query?.chat_id === "sch_s").length, 0);
});

test("jumps: a message on screen is highlighted; a reauthorised one is always fetched around its sequence", async () => {
  const gateway = gatewayOf({ dch_a: 100 });
  const { thread, view } = engine({ chats: [chat], request: gateway.request });
  thread.chatId = "dch_a";
  await thread.refresh(chat, false);
  const window = thread.windows.get("dch_a");
  const asked = gateway.calls.length;

  await thread.jumpTo(chat, { message_id: "msg_dch_a_90", sequence: 90 });
  assert.equal(gateway.calls.length, asked, "no request for a message on screen");
  assert.equal(window.highlight, "msg_dch_a_90");
  assert.equal(thread.jumpTarget, "msg_dch_a_90");
  thread.afterRender();
  assert.deepEqual(view.revealed, ["msg_dch_a_90"]);
  assert.equal(thread.jumpTarget, "");

  await thread.jumpTo(chat, { message_id: "msg_dch_a_90", sequence: 90, reauthorize: true });
  assert.deepEqual(gateway.calls.at(-1).query, { around_sequence: 90, before: 20, after: 20 });

  await thread.jumpTo(chat, { message_id: "msg_dch_a_10", sequence: 10 });
  assert.equal(window.current, false);
  assert.deepEqual([window.messages[0].sequence, window.messages.at(-1).sequence], [1, 30]);
  assert.deepEqual([window.before, window.end, window.highlight], [1, true, "msg_dch_a_10"]);
  assert.equal(thread.lastMessage("dch_a"), null);
});

test("jump failures and stale jump answers", async () => {
  const held = deferred();
  let first = true;
  const gateway = gatewayOf({ dch_a: 100 }, (operation) => {
    if (operation !== "message_context" || !first) return undefined;
    first = false;
    return held.promise;
  });
  const { thread, workspace } = engine({ chats: [chat], request: gateway.request });
  thread.chatId = "dch_a";
  await thread.refresh(chat, false);
  const window = thread.windows.get("dch_a");

  const older = thread.jumpTo(chat, { message_id: "msg_dch_a_5", sequence: 5 });
  await thread.jumpTo(chat, { message_id: "msg_dch_a_20", sequence: 20 });
  held.resolve({ messages: [message("dch_a", 5)] });
  await older;
  assert.equal(window.highlight, "msg_dch_a_20", "only the newest jump's answer counts");

  await thread.jumpTo(chat, { message_id: "msg_unknown" });
  assert.equal(window.error, "linkUnavailable", "no sequence");

  window.error = "";
  await thread.jumpTo(chat, { message_id: "msg_unknown", sequence: 500 });
  assert.equal(window.error, "linkUnavailable", "nothing around the sequence");

  await thread.jumpTo(chat, { chat_id: "dch_unknown", message_id: "msg_1", sequence: 1 });
  assert.equal(workspace.feedback, "linkUnavailable");

  const other = conversation("dch_b");
  workspace.chats.set("dch_b", other);
  await thread.jumpTo(chat, { chat_id: "dch_b", message_id: "msg_dch_b_1", sequence: 1 });
  await settle();
  assert.deepEqual(workspace.selected, ["dch_b"]);
  assert.equal(thread.chatId, "dch_b");
});

test("the receipt watermark is the newest message from others that is not deleted", () => {
  const records = (specs) => specs.map(([n, fields]) => messageRecord(message("dch_a", n, fields), chat));
  const cases = [
    ["none", [], 0],
    ["own only", [[2, {}], [4, {}]], 0],
    ["newest from the peer", [[1, {}], [2, {}], [3, {}], [4, {}]], 3],
    ["deleted skipped", [[1, {}], [3, { deleted: true }], [4, {}]], 1],
  ];
  for (const [name, list, expected] of cases) assert.equal(receiptWatermark(records(list), me), expected, name);
});

test("read receipts wait for the newest message in view; delivery receipts do not; the layout is read only when a read may be due", () => {
  const window = { ...newState(), loaded: true };
  window.messages = [messageRecord(message("dch_a", 5), chat)];
  window.participants = [{ user_id: me, read_seq: 0, delivered_seq: 0 }];
  const seen = { attentive: true, displayed: true, below: 0 };
  const cases = [
    // [name, window fields, view, deliver, read, the view read]
    ["in view", {}, seen, true, true, true],
    ["blurred", {}, { ...seen, attentive: false }, true, false, true],
    ["hidden", {}, { ...seen, displayed: false }, true, false, true],
    ["scrolled up 36 px", {}, { ...seen, below: 36 }, true, false, true],
    ["35 px up still counts", {}, { ...seen, below: 35 }, true, true, true],
    ["searching", { finding: true }, seen, true, false, false],
    ["detached", { current: false }, seen, true, false, false],
    ["already sent", { receiptDelivered: 5, receiptRead: 5 }, seen, false, false, false],
    ["server has them", { participants: [{ user_id: me, read_seq: 5, delivered_seq: 5 }] }, seen, false, false, false],
    ["peer's watermarks do not count", { participants: [{ user_id: peer, read_seq: 9, delivered_seq: 9 }] }, seen, true, true, true],
  ];
  for (const [name, fields, view, deliver, read, looked] of cases) {
    let reads = 0;
    const due = receiptsDue({ ...window, ...fields }, chat, me, () => {
      reads += 1;
      return view;
    });
    assert.deepEqual([due.watermark, due.deliver, due.read, reads], [5, deliver, read, looked ? 1 : 0], name);
  }
  const readList = receiptsDue(window, { ...chat, read_sequence: 5 }, me, () => seen);
  assert.equal(readList.read, false, "the list already has it read");
});

test("receipts are sent one call at a time, the list record is marked read, never for a secret conversation", async () => {
  const listed = { ...chat, latest_sequence: 3, unread_count: 2 };
  const gateway = gatewayOf({ dch_a: 3, sch_s: 3 });
  const secret = conversation("sch_s", { type: "secret" });
  const { thread, workspace, view } = engine({ chats: [listed, secret], request: gateway.request });
  view.scroll = scrolled(0);
  thread.chatId = "dch_a";
  await thread.refresh(listed, false);
  await settle();
  const sent = gateway.calls.filter((call) => call.operation.startsWith("receipt_"));
  assert.deepEqual(
    sent.map((call) => [call.operation, call.body]),
    [
      ["receipt_receive", { sequence: 3 }],
      ["receipt_read", { sequence: 3 }],
    ],
  );
  assert.deepEqual([workspace.chats.get("dch_a").read_sequence, workspace.chats.get("dch_a").unread_count], [3, 0]);
  thread.afterRender();
  await settle();
  assert.equal(gateway.calls.filter((call) => call.operation.startsWith("receipt_")).length, 2, "nothing new is due");

  thread.chatId = "sch_s";
  await thread.refresh(secret, false);
  thread.afterRender();
  await settle();
  assert.equal(gateway.calls.filter((call) => call.params?.chat_id === "sch_s" && call.operation.startsWith("receipt")).length, 0);
});

test("a conversation whose box is not displayed is marked delivered, and read only once it shows", async () => {
  const listed = { ...chat, latest_sequence: 3, unread_count: 2 };
  const gateway = gatewayOf({ dch_a: 3 });
  const { thread, view } = engine({ chats: [listed], request: gateway.request });
  const receipts = () => gateway.calls.filter((call) => call.operation.startsWith("receipt_")).map((call) => call.operation);
  view.scroll = scrolled(0, false);
  thread.chatId = "dch_a";
  await thread.refresh(listed, false);
  await settle();
  assert.deepEqual(receipts(), ["receipt_receive"]);
  view.scroll = scrolled(0);
  thread.afterRender();
  await settle();
  assert.deepEqual(receipts(), ["receipt_receive", "receipt_read"]);
});

test("selecting another conversation and a new epoch drop stale state", async () => {
  const gateway = gatewayOf({ dch_a: 3, dch_b: 2 });
  const other = conversation("dch_b");
  const { thread } = engine({ chats: [chat, other], request: gateway.request });
  thread.select(chat);
  await settle();
  thread.jumpTarget = "msg_x";
  thread.select(other);
  await settle();
  assert.equal(thread.chatId, "dch_b");
  assert.equal(thread.jumpTarget, "");
  assert.equal(thread.windows.get("dch_b").messages.length, 2);
  const window = thread.windows.get("dch_a");
  thread.invalidateHistory();
  assert.equal(thread.windows.size, 0);
  assert.ok(window.revision > 0);
  thread.forget("dch_b");
  assert.equal(thread.chatId, "");
});
