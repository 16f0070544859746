import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { RealtimeConnection, serialized } from "../../ui/dist/integrations/realtime.js";
import { conversation, settle } from "./thread-fixture.mjs";
import { installHost, removeHost } from "./host.mjs";

afterEach(removeHost);

const realm = `origin-${"a".repeat(64)}`;
const accountId = "usr_me";

/** A started client on a stand-in host; `push` delivers messages in order. */
async function started({ answers = {}, width = 1000, refreshes = [] } = {}) {
  const commands = [];
  const host = installHost({
    invoke: async (command, args) => {
      commands.push([command, args]);
      const answer = answers[command];
      if (typeof answer === "function") return answer(args);
      return answer ?? null;
    },
  });
  const applied = [];
  const jumps = [];
  const calls = { refresh: [], revalidate: 0, closed: [], removed: [], marked: [], selected: [] };
  const workspace = {
    current: true,
    realm,
    accountId,
    chats: new Map([
      ["dch_a", conversation("dch_a")],
      ["sch_s", conversation("sch_s", { type: "secret" })],
    ]),
    tab: "chats",
    mobileDetail: false,
    dialogs: new Set(),
    settings: { notifications: false },
    app: { closeWorkspace: (notice) => calls.closed.push(notice) },
    thread: {
      chatId: "",
      drafts: new Map(),
      canCompose: (chat) => chat.lifecycle_state === "active",
      applyRealtime: (chat, event) => applied.push([chat.chat_id, event.type]),
      jumpTo: async (chat, reference) => jumps.push([chat.chat_id, reference]),
    },
    revalidateMembership: () => (calls.revalidate += 1),
    refresh: async (periodic) => {
      calls.refresh.push(periodic);
      return refreshes.length ? refreshes.shift() : true;
    },
    removeChat: (id) => calls.removed.push(id),
    markClosed: (chat) => calls.marked.push(chat.chat_id),
    selectChat: (chat) => {
      calls.selected.push(chat.chat_id);
      workspace.thread.chatId = chat.chat_id;
    },
    renderApp: () => {},
  };
  const view = { width };
  const client = new RealtimeConnection(workspace, { width: () => view.width });
  await client.start();
  const id = [...host.registered.keys()][0];
  let index = 0;
  const push = (...messages) => {
    for (const message of messages) host.frame(id, { index: index++, message });
  };
  return { client, workspace, commands, applied, jumps, calls, push, view };
}

const base = (kind, fields) => ({ realm, account_id: accountId, kind, ...fields });
const reconcile = (epoch) => base("reconcile", { epoch });
const event = (epoch, order, fields = {}) =>
  base("event", { epoch, order, event: { type: "message.created", chat_id: "dch_a", message_id: "msg_1", ...fields } });

test("start subscribes with the channel, then reports the context; a failed start closes the channel", async () => {
  const { commands } = await started();
  assert.equal(commands[0][0], "realtime_start");
  assert.match(commands[0][1].onEvent, /^__CHANNEL__:\d+$/);
  await serialized(() => undefined);
  assert.deepEqual(commands[1], [
    "native_set_context",
    { context: { active_chat_id: null, voice_allowed: false, notifications_enabled: false, dialog_open: false } },
  ]);

  const failing = await started({ answers: { realtime_start: () => Promise.reject({ code: "session_expired" }) } });
  assert.equal(failing.client.ipc, null);
  await serialized(() => undefined);
  assert.deepEqual(failing.commands.map((c) => c[0]), ["realtime_start"]);
});

test("messages of another realm or account are ignored, a signed_out status included", async () => {
  const { client, push, calls } = await started();
  push(
    { ...base("status", { state: "signed_out" }), realm: `origin-${"b".repeat(64)}` },
    { ...base("status", { state: "signed_out" }), account_id: "usr_other" },
    { ...reconcile(4), account_id: "usr_other" },
    "not an object",
  );
  assert.deepEqual([client.epoch, calls.closed.length], [0, 0]);
  push(base("status", { state: "connected" }));
  assert.equal(client.connected, true);
  push(base("status", { state: "reconnecting" }));
  assert.equal(client.connected, false);
  push(base("status", { state: "signed_out" }));
  assert.deepEqual(calls.closed, ["sessionEnded"]);
});

test("epochs: only a newer reconcile clears, refreshes and acknowledges", async () => {
  const { client, push, calls, commands } = await started();
  push(reconcile(5));
  await settle();
  assert.deepEqual([client.epoch, calls.revalidate, calls.refresh], [5, 1, [false]]);
  assert.deepEqual(commands.at(-1), ["realtime_ready", { epoch: 5 }]);
  const cases = [
    ["the current epoch again", 5, 1],
    ["an older epoch", 3, 1],
    ["epoch 0", 0, 1],
    ["a malformed epoch", "6", 1],
    ["the next epoch", 6, 2],
  ];
  for (const [name, epoch, revalidations] of cases) {
    push(reconcile(epoch));
    await settle();
    assert.equal(calls.revalidate, revalidations, name);
  }
  assert.deepEqual(commands.at(-1), ["realtime_ready", { epoch: 6 }]);
  assert.equal(client.order, 0);
});

test("events: stale epochs and orders that go backwards are dropped, gaps are accepted", async () => {
  const { push, applied } = await started();
  push(reconcile(5));
  const cases = [
    ["first", event(5, 4), 1],
    ["older order", event(5, 3), 1],
    ["same order", event(5, 4), 1],
    ["gap", event(5, 7), 2],
    ["older epoch", event(4, 9), 2],
    ["order 0", event(5, 0), 2],
    ["unknown conversation", event(5, 8, { chat_id: "dch_unknown" }), 2],
    ["no chat id", event(5, 9, { chat_id: "" }), 2],
    ["secret applies through the engine", event(5, 10, { chat_id: "sch_s" }), 3],
  ];
  for (const [name, message, count] of cases) {
    push(message);
    assert.equal(applied.length, count, name);
  }
});

test("live events share one refresh 260 ms later; unknown types schedule nothing", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { push, calls } = await started();
  push(reconcile(1));
  await settle();
  calls.refresh.length = 0;
  push(event(1, 1, { type: "something.else" }));
  t.mock.timers.tick(1000);
  assert.deepEqual(calls.refresh, []);
  for (let order = 2; order < 12; order += 1) push(event(1, order));
  t.mock.timers.tick(259);
  assert.deepEqual(calls.refresh, []);
  t.mock.timers.tick(1);
  assert.deepEqual(calls.refresh, [true]);

  push(event(1, 20, { chat_id: "dch_unknown" }));
  t.mock.timers.tick(260);
  assert.deepEqual(calls.refresh, [true, true], "an event of an unknown conversation still refreshes");

  push(event(1, 21, { type: "conversation.removed" }), event(1, 22, { type: "conversation.closed" }));
  assert.deepEqual([calls.removed, calls.marked], [["dch_a"], ["dch_a"]]);
});

test("acknowledgements retry every 1400 ms until the refresh is complete and ready succeeds", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let readyFailures = 1;
  const { push, commands, calls } = await started({
    refreshes: [false],
    answers: {
      realtime_ready: () => (readyFailures-- > 0 ? Promise.reject({ code: "realtime_unavailable" }) : null),
    },
  });
  push(reconcile(2));
  await settle();
  assert.equal(commands.filter((c) => c[0] === "realtime_ready").length, 0, "an incomplete refresh acknowledges nothing");
  t.mock.timers.tick(1400);
  await settle();
  assert.equal(commands.filter((c) => c[0] === "realtime_ready").length, 1);
  t.mock.timers.tick(1399);
  await settle();
  assert.equal(commands.filter((c) => c[0] === "realtime_ready").length, 1);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(commands.filter((c) => c[0] === "realtime_ready").length, 2);
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(commands.filter((c) => c[0] === "realtime_ready").length, 2, "done once acknowledged");
  assert.equal(calls.refresh.length, 3);

  const moved = await started({ answers: { realtime_ready: () => Promise.reject({ code: "realtime_scope_changed" }) } });
  moved.push(reconcile(1));
  await settle();
  t.mock.timers.tick(5000);
  await settle();
  assert.equal(moved.commands.filter((c) => c[0] === "realtime_ready").length, 1, "the native side moved on");
});

test("the desktop context is sent again when any one of its fields changes", async () => {
  const { client, workspace, commands } = await started();
  const sent = async () => {
    await serialized(() => undefined);
    return commands.filter((c) => c[0] === "native_set_context").map((c) => c[1].context);
  };
  workspace.thread.chatId = "dch_a";
  workspace.thread.drafts.set("dch_a", {});
  workspace.thread.drafts.set("sch_s", {});
  client.context();
  // Each change leaves the other three fields as they were.
  const flips = [
    ["active_chat_id", () => (workspace.thread.chatId = "sch_s")],
    ["voice_allowed", () => (workspace.thread.canCompose = () => false)],
    ["notifications_enabled", () => (workspace.settings.notifications = true)],
    ["dialog_open", () => workspace.dialogs.add("profile")],
  ];
  for (const [field, flip] of flips) {
    const before = await sent();
    flip();
    client.context();
    client.context();
    const after = await sent();
    assert.equal(after.length, before.length + 1, `${field}: sent once`);
    const changed = Object.keys(after[0]).filter((key) => before.at(-1)[key] !== after.at(-1)[key]);
    assert.deepEqual(changed, [field], `${field} alone changed`);
  }
});

test("a notification click selects the conversation and always fetches the message again", async () => {
  const { push, jumps, calls } = await started();
  push(reconcile(3));
  await settle();
  const click = (fields) => base("notification_open", { epoch: 3, chat_id: "dch_a", message_id: "msg_9", around_sequence: 9, ...fields });
  push(click({ chat_id: "sch_s" }), click({ around_sequence: 0 }), click({ message_id: "" }), click({ epoch: 2 }));
  await settle();
  assert.deepEqual([jumps, calls.selected], [[], []]);
  push(click({}));
  await settle();
  assert.deepEqual(calls.selected, ["dch_a"]);
  assert.deepEqual(jumps, [["dch_a", { chat_id: "dch_a", message_id: "msg_9", sequence: 9, reauthorize: true }]]);
});

test("the desktop context is sent when it changes, and again after a failure", async () => {
  let fail = false;
  const { client, workspace, commands, view } = await started({
    width: 690,
    answers: { native_set_context: () => (fail ? Promise.reject({ code: "internal_error" }) : null) },
  });
  const contexts = async () => {
    await serialized(() => undefined);
    return commands.filter((c) => c[0] === "native_set_context").map((c) => c[1].context);
  };
  workspace.thread.chatId = "dch_a";
  workspace.thread.drafts.set("dch_a", {});
  client.context();
  assert.equal((await contexts()).length, 1, "at 690 px with the list shown nothing is on screen");
  view.width = 691;
  client.context();
  client.context();
  const sent = await contexts();
  assert.equal(sent.length, 2, "two identical reports send one");
  assert.deepEqual(sent[1], { active_chat_id: "dch_a", voice_allowed: true, notifications_enabled: false, dialog_open: false });
  assert.deepEqual(Object.keys(sent[1]), ["active_chat_id", "voice_allowed", "notifications_enabled", "dialog_open"]);

  workspace.tab = "settings";
  fail = true;
  client.context();
  assert.equal((await contexts()).length, 3);
  fail = false;
  client.context();
  const again = await contexts();
  assert.equal(again.length, 4, "the failed context is sent again");
  assert.equal(again[3].active_chat_id, null);

  client.stop();
  await serialized(() => undefined);
  assert.equal(commands.at(-1)[0], "realtime_stop");
  client.context();
  assert.equal((await contexts()).length, 4, "nothing after stop");
});
