import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { channel, pendingLimit, serialized } from "../../ui/dist/integrations/realtime.js";
import { installHost, removeHost } from "./host.mjs";

afterEach(removeHost);

/** Opens a channel on a stand-in host; `send` delivers frames to it. */
function open() {
  const host = installHost({ invoke: async () => null });
  const read = [];
  const handle = channel((message) => read.push(message));
  const id = Number(handle.argument.slice("__CHANNEL__:".length));
  return { host, read, handle, id, send: (...frames) => frames.forEach((frame) => host.frame(id, frame)) };
}

const message = (index) => ({ index, message: { n: index } });

test("frames reach the reader once each and in index order", () => {
  const cases = [
    ["in order", [0, 1, 2], [0, 1, 2]],
    ["reversed", [2, 1, 0], [0, 1, 2]],
    ["shuffled", [2, 0, 1], [0, 1, 2]],
    ["repeated after delivery", [0, 0, 1], [0, 1]],
    ["gap waits", [1, 2], []],
    [`beyond the ${pendingLimit} pending frames`, [pendingLimit, 0], [0]],
    ["just inside the limit", [pendingLimit - 1, 0], [0]],
  ];
  for (const [name, order, expected] of cases) {
    const { read, send } = open();
    send(...order.map(message));
    assert.deepEqual(read.map((m) => m.n), expected, name);
  }
});

test("a frame dropped beyond the limit stays dropped", () => {
  const { read, send } = open();
  send(message(300), message(0));
  for (let i = 1; i < 300; i += 1) send(message(i));
  assert.equal(read.length, 300);
  assert.equal(read.at(-1).n, 299);
});

test("a repeated index replaces the held message", () => {
  const { read, send } = open();
  send({ index: 1, message: "first" }, { index: 1, message: "second" }, { index: 0, message: "zero" });
  assert.deepEqual(read, ["zero", "second"]);
});

test("malformed frames are ignored", () => {
  const { read, send } = open();
  send(null, "text", { index: "0", message: 1 }, { index: 0.5, message: 1 }, { index: -1, message: 1 }, { message: 1 });
  send(message(0));
  assert.deepEqual(read.map((m) => m.n), [0]);
});

test("an early end frame closes the channel after the last message", () => {
  const { host, read, send, id } = open();
  send(message(0), message(1), { index: 3, end: true });
  assert.deepEqual(host.removed, []);
  send(message(2));
  assert.deepEqual(read.map((m) => m.n), [0, 1, 2]);
  assert.deepEqual(host.removed, [id]);
  send(message(3), message(4));
  assert.equal(read.length, 3);
});

test("close is final and unregisters once", () => {
  const { host, read, send, handle, id } = open();
  send(message(1));
  handle.close();
  handle.close();
  send(message(0));
  assert.deepEqual(read, []);
  assert.deepEqual(host.removed, [id]);
});

test("a failing reader does not stop the messages after it", (t) => {
  const host = installHost({ invoke: async () => null });
  const reported = t.mock.method(console, "error", () => {});
  const read = [];
  const handle = channel((m) => {
    if (m === "bad") throw new Error("reader failed");
    read.push(m);
  });
  const id = Number(handle.argument.split(":")[1]);
  host.frame(id, { index: 1, message: "after" });
  host.frame(id, { index: 0, message: "bad" });
  assert.deepEqual(read, ["after"]);
  assert.equal(reported.mock.calls.length, 1);
});

test("without callback registration there is no channel", () => {
  installHost({ invoke: async () => null, callbacks: false });
  assert.equal(channel(() => {}), null);
  removeHost();
  assert.equal(channel(() => {}), null);
});

test("serialized steps run one at a time in issue order, past failures", async () => {
  const log = [];
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const stop = serialized(async () => {
    log.push("stop begins");
    await gate;
    log.push("stop fails");
    throw new Error("stop failed");
  });
  const context = serialized(async () => {
    log.push("context");
    return "sent";
  });
  const start = serialized(() => {
    log.push("start");
    throw new Error("start failed synchronously");
  });
  const after = serialized(() => "after");
  await Promise.resolve();
  assert.deepEqual(log, ["stop begins"]);
  release();
  await assert.rejects(stop, /stop failed/);
  assert.equal(await context, "sent");
  await assert.rejects(start, /start failed/);
  assert.equal(await after, "after");
  assert.deepEqual(log, ["stop begins", "stop fails", "context", "start"]);
});
