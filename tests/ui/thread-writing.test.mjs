import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";

import { RealtimeConnection, serialized } from "../../ui/dist/integrations/realtime.js";
import { GatewayFailure, desktopInvoke } from "../../ui/dist/messenger/bridge.js";
import { messageRecord } from "../../ui/dist/messenger/model.js";
import {
  canCompose,
  canReply,
  hasContent,
  idempotencyKey,
  maxAttachments,
  newDraft,
  sendRequest,
  voiceAttachment,
} from "../../ui/dist/messenger/thread.js";
import { installHost, removeHost } from "./host.mjs";
import {
  conversation,
  deferred,
  engine,
  gatewayOf,
  installFakeDocument,
  installFileReader,
  me,
  message,
  settle,
} from "./thread-fixture.mjs";

let restore = [];
before(() => {
  restore = [installFakeDocument(), installFileReader()];
});
after(() => restore.forEach((undo) => undo()));
afterEach(removeHost);

const direct = conversation("dch_a");
const channel = (role, fields = {}) =>
  conversation("chn_c", {
    type: "channel",
    owner_user_id: "usr_owner",
    memberships: [{ user_id: me, role }],
    ...fields,
  });
const record = (chat, n, fields = {}) => messageRecord(message(chat.chat_id, n, fields), chat);
const text = (name = "notes.txt", bytes = 3, type = "text/plain") => new File(["x".repeat(bytes)], name, { type });

test("idempotency keys are desktop_ and 32 lowercase hexadecimal digits, new each time", () => {
  const keys = new Set(Array.from({ length: 50 }, idempotencyKey));
  assert.equal(keys.size, 50);
  for (const key of keys) assert.match(key, /^desktop_[0-9a-f]{32}$/);
});

test("composing and replying follow the account's role and the conversation's state", () => {
  const replying = { ...newDraft(), reply: record(channel("subscriber"), 1) };
  const cases = [
    ["direct chat", direct, newDraft(), true],
    ["secret chat", conversation("sch_s", { type: "secret" }), newDraft(), false],
    ["closed chat", conversation("dch_c", { lifecycle_state: "closed" }), newDraft(), false],
    ["channel publisher", channel("publisher"), newDraft(), true],
    ["channel subscriber", channel("subscriber"), newDraft(), false],
    ["subscriber replying to a post", channel("subscriber"), replying, true],
    ["subscriber replying in a closed channel", channel("subscriber", { lifecycle_state: "closed" }), replying, false],
    ["unverified channel", channel("subscriber", { lifecycle_state: "unverified" }), replying, false],
    ["no conversation", null, newDraft(), false],
  ];
  for (const [name, chat, draft, allowed] of cases) assert.equal(canCompose(chat, draft, me), allowed, name);

  const replies = [
    ["own direct message", direct, record(direct, 2), true],
    ["deleted message", direct, record(direct, 1, { deleted: true }), false],
    ["subscriber in an open channel", channel("subscriber"), record(channel("subscriber"), 1), true],
    ["removed channel", channel("subscriber", { lifecycle_state: "removed" }), record(channel("subscriber"), 1), false],
    ["closed group", conversation("grp_g", { type: "group", lifecycle_state: "closed" }), record(direct, 1), false],
  ];
  for (const [name, chat, item, allowed] of replies) assert.equal(canReply(chat, item, me), allowed, name);
  const secret = conversation("sch_s", { type: "secret" });
  assert.equal(canReply(secret, record(secret, 1), me), false, "secret message");
});

test("something to send: a non-blank body, an attachment or a forward", () => {
  const cases = [
    ["empty", {}, false],
    ["spaces only", { body: "   \n" }, false],
    ["text", { body: " hi " }, true],
    ["spaces and an attachment", { body: "  ", attachments: [{}] }, true],
    ["a forward", { forward: record(direct, 1) }, true],
  ];
  for (const [name, fields, expected] of cases) assert.equal(hasContent({ ...newDraft(), ...fields }), expected, name);
});

test("the request that sends a draft", () => {
  const assets = [{ media_id: "med_1", kind: "photo" }];
  const publisher = channel("publisher");
  const comment = record(publisher, 7, { root_post_id: "msg_post" });
  const post = record(publisher, 3);
  const draft = (fields) => ({ ...newDraft(), body: "hi", key: "desktop_k", ...fields });
  const plain = { body: "hi", idempotency_key: "desktop_k", attachments: assets };
  const cases = [
    ["plain message", direct, draft({}), "message_send", { chat_id: "dch_a" }, plain],
    [
      "reply",
      direct,
      draft({ reply: record(direct, 1) }),
      "message_send",
      { chat_id: "dch_a" },
      { ...plain, reply_to_message_id: "msg_dch_a_1" },
    ],
    [
      "forward from another chat",
      direct,
      draft({ forward: record(conversation("dch_b"), 4) }),
      "message_send",
      { chat_id: "dch_a" },
      { ...plain, forward_from_chat_id: "dch_b", forward_from_message_id: "msg_dch_b_4" },
    ],
    [
      "edit sends the body only",
      direct,
      draft({ editing: record(direct, 2) }),
      "message_edit",
      { chat_id: "dch_a", message_id: "msg_dch_a_2" },
      { body: "hi" },
    ],
    ["channel post", publisher, draft({}), "channel_post", { channel_id: "chn_c" }, plain],
    [
      "reply to a comment goes under its root post",
      publisher,
      draft({ reply: comment }),
      "channel_comment",
      { channel_id: "chn_c", message_id: "msg_post" },
      plain,
    ],
    [
      "reply to a post",
      publisher,
      draft({ reply: post }),
      "channel_comment",
      { channel_id: "chn_c", message_id: "msg_chn_c_3" },
      plain,
    ],
  ];
  for (const [name, chat, item, operation, params, body] of cases) {
    const [asked, options] = sendRequest(chat, item, assets);
    assert.equal(asked, operation, name);
    assert.deepEqual(options.params, params, name);
    assert.deepEqual(options.body, body, name);
  }
});

/** A gateway that uploads and sends; `failSends` sends fail first. */
function sendingGateway(failSends = 0) {
  let failures = failSends;
  let assets = 0;
  return gatewayOf({ dch_a: 2 }, (operation, options) => {
    switch (operation) {
      case "media_begin":
        return { upload_id: `upl_${assets}`, max_size_bytes: 1000 };
      case "media_upload":
        return {};
      case "media_finalize":
        assets += 1;
        return { asset_id: `med_${assets}`, status: "ready" };
      case "message_send":
        if (failures > 0) {
          failures -= 1;
          return Promise.reject(new GatewayFailure("gateway_unavailable"));
        }
        return { ...message("dch_a", 3), body: options.body.body, sender_user_id: me };
      default:
        return undefined;
    }
  });
}

test("a failed send keeps its key and uploads; sending again reuses both; a change makes a new key", async () => {
  const gateway = sendingGateway(2);
  const { thread, workspace } = engine({ chats: [direct], request: gateway.request });
  thread.chatId = "dch_a";
  await thread.refresh(direct, false);
  const draft = thread.draft("dch_a");
  thread.updateDraft(draft, { body: "hello" });
  assert.equal(thread.addFile(draft, text()), true);

  await thread.send(direct, draft);
  assert.equal(draft.error, "offline");
  const key = draft.key;
  assert.match(key, /^desktop_[0-9a-f]{32}$/);

  await thread.send(direct, draft);
  const sends = gateway.calls.filter((call) => call.operation === "message_send");
  assert.deepEqual(sends.map((call) => call.body.idempotency_key), [key, key]);
  assert.equal(gateway.calls.filter((call) => call.operation === "media_begin").length, 1, "uploaded once");
  assert.deepEqual(sends[1].body.attachments, [{ media_id: "med_1", kind: "file" }]);

  thread.updateDraft(draft, { body: "hello!" });
  assert.equal(draft.key, "");
  await thread.send(direct, draft);
  const third = gateway.calls.filter((call) => call.operation === "message_send")[2];
  assert.notEqual(third.body.idempotency_key, key);
  assert.equal(gateway.calls.filter((call) => call.operation === "media_begin").length, 1, "still uploaded once");

  assert.notEqual(thread.draftOf("dch_a"), draft, "a sent draft is dropped");
  assert.deepEqual(thread.draftOf("dch_a"), newDraft(), "and the open conversation goes on with an empty one");
  assert.equal(thread.windows.get("dch_a").messages.at(-1).body, "hello!");
  assert.equal(workspace.listLoads, 1);
});

test("a draft sent after its conversation was left is dropped, and no empty one is made for it", async () => {
  const held = deferred();
  const gateway = gatewayOf({ dch_a: 2, dch_b: 1 }, (operation) => (operation === "message_send" ? held.promise : undefined));
  const other = conversation("dch_b");
  const { thread, workspace } = engine({ chats: [direct, other], request: gateway.request });
  workspace.selectChat(direct);
  const draft = thread.draftOf("dch_a");
  thread.updateDraft(draft, { body: "hello" });
  const sending = thread.send(direct, draft);
  workspace.selectChat(other);
  held.resolve({ ...message("dch_a", 3), body: "hello", sender_user_id: me });
  await sending;
  assert.equal(thread.drafts.has("dch_a"), false);
  assert.ok(thread.draftOf("dch_b"), "the open conversation keeps its own");
});

test("nothing is sent for a blank draft, while sending, or when composing is not allowed", async () => {
  const gateway = sendingGateway();
  const subscriber = channel("subscriber");
  const { thread } = engine({ chats: [direct, subscriber], request: gateway.request });
  const blank = thread.draft("dch_a");
  thread.updateDraft(blank, { body: "   " });
  await thread.send(direct, blank);
  const closedOff = thread.draft("chn_c");
  thread.updateDraft(closedOff, { body: "post" });
  await thread.send(subscriber, closedOff);
  assert.equal(gateway.calls.length, 0);
  assert.equal(blank.key, "");
});

test("a send whose conversation closes before the final request fails with denied and keeps the draft", async () => {
  const held = deferred();
  const gateway = gatewayOf({}, (operation) => {
    if (operation === "media_begin") return held.promise;
    if (operation === "media_finalize") return { asset_id: "med_9", status: "ready" };
    return operation === "media_upload" ? {} : undefined;
  });
  const { thread, workspace } = engine({ chats: [direct], request: gateway.request });
  const draft = thread.draft("dch_a");
  thread.addFile(draft, text());
  const sending = thread.send(direct, draft);
  workspace.chats.set("dch_a", { ...direct, lifecycle_state: "closed" });
  held.resolve({ upload_id: "upl_1" });
  await sending;
  assert.equal(draft.error, "denied");
  assert.equal(draft.sending, false);
  assert.equal(gateway.calls.some((call) => call.operation === "message_send"), false);
  assert.equal(thread.drafts.get("dch_a"), draft);
});

test("files: a refused file or a ninth attachment shows fileRejected and keeps the key", () => {
  const { thread } = engine({ chats: [direct] });
  const draft = thread.draft("dch_a");
  const cases = [
    ["a program", text("run.exe")],
    ["declared as another type", text("notes.txt", 3, "image/png")],
    ["empty", text("notes.txt", 0)],
  ];
  for (const [name, file] of cases) {
    draft.key = "desktop_kept";
    draft.error = "";
    assert.equal(thread.addFile(draft, file), false, name);
    assert.deepEqual([draft.error, draft.key], ["fileRejected", "desktop_kept"], name);
  }
  for (let i = 0; i < maxAttachments; i += 1) assert.equal(thread.addFile(draft, text()), true);
  draft.key = "desktop_kept";
  assert.equal(thread.addFile(draft, text()), false);
  assert.deepEqual([draft.attachments.length, draft.error, draft.key], [8, "fileRejected", "desktop_kept"]);
});

test("reply, forward and edit contexts; editing is refused while the draft holds something, and a reply or forward while editing", () => {
  const { thread, dialogs, view } = engine({ chats: [direct] });
  const mine = record(direct, 2);
  const draft = thread.draft("dch_a");
  thread.prepareDraft(direct, record(direct, 1), "reply");
  assert.equal(draft.reply.message_id, "msg_dch_a_1");
  assert.deepEqual(view.focused, ["composer"]);

  thread.prepareDraft(direct, mine, "editing");
  assert.equal(draft.editing, null, "a reply is in the draft");
  assert.equal(dialogs.at(-1).title, "edit");
  assert.equal(dialogs.at(-1).texts[0].textContent, "draftExists");

  thread.clearDraftContext(draft, "reply");
  thread.prepareDraft(direct, mine, "editing");
  assert.deepEqual([draft.editing.message_id, draft.body], ["msg_dch_a_2", "text 2"]);
  // An edit sends its text only: a reply or forward taken on now would be lost by the send.
  for (const [kind, title] of [["reply", "reply"], ["forward", "forward"]]) {
    const shown = dialogs.length;
    thread.prepareDraft(direct, record(direct, 1), kind);
    assert.equal(draft[kind], null, `no ${kind} while editing`);
    assert.deepEqual([draft.editing.message_id, draft.body], ["msg_dch_a_2", "text 2"], `the edit stays for a ${kind}`);
    assert.equal(dialogs.length, shown + 1, `a ${kind} says why`);
    assert.equal(dialogs.at(-1).title, title);
    assert.equal(dialogs.at(-1).texts[0].textContent, "draftExists");
  }
  thread.clearDraftContext(draft, "editing");
  assert.deepEqual([draft.editing, draft.body], [null, ""]);

  draft.sending = true;
  thread.prepareDraft(direct, mine, "forward");
  assert.equal(draft.forward, null, "nothing changes while sending");
});

test("forward targets exclude channels and conversations the account may not write to", () => {
  const chats = [
    conversation("dch_a", { name: "Анна" }),
    channel("publisher", { name: "Канал" }),
    conversation("dch_closed", { lifecycle_state: "closed" }),
    conversation("grp_g", { type: "group", name: "Группа" }),
  ];
  const { thread, dialogs } = engine({ chats });
  thread.showForward(record(chats[0], 1));
  const buttons = dialogs.at(-1).texts[0].children;
  assert.deepEqual(buttons.map((node) => node.textContent), ["Анна", "Группа"]);

  const lonely = engine({ chats: [channel("publisher")] });
  lonely.thread.showForward(record(direct, 1));
  assert.equal(lonely.dialogs.at(-1).texts[0].textContent, "noChats");
});

const wav = (duration, type = "audio/wav", bytes = "UklGRg==") => ({
  bytes_base64: bytes,
  content_type: type,
  duration_millis: duration,
});

test("a recording is accepted only as WAV audio of 1 to 120000 ms", () => {
  const cases = [
    ["one millisecond", wav(1), true],
    ["two minutes", wav(120000), true],
    ["zero", wav(0), false],
    ["one above two minutes", wav(120001), false],
    ["another type", wav(500, "audio/ogg"), false],
    ["no audio", wav(500, "audio/wav", ""), false],
    ["not Base64", wav(500, "audio/wav", "!!!!"), false],
    ["no duration", { bytes_base64: "UklGRg==", content_type: "audio/wav" }, false],
    ["no answer", null, false],
  ];
  for (const [name, answer, accepted] of cases) {
    if (accepted) {
      const clip = voiceAttachment(answer);
      assert.deepEqual(
        [clip.kind, clip.mime, clip.name, clip.metadata],
        ["voice", "audio/wav", "voice", { duration_millis: answer.duration_millis, codec: "opus" }],
        name,
      );
    } else {
      assert.throws(() => voiceAttachment(answer), { code: "microphone_unavailable" }, name);
    }
  }
});

/** A host whose microphone commands answer from `answers` and are recorded. */
function microphone(answers) {
  const commands = [];
  installHost({
    invoke: async (command, args) => {
      commands.push([command, args]);
      const answer = answers[command];
      if (answer instanceof Error) throw answer;
      return typeof answer === "function" ? answer() : answer;
    },
  });
  return commands;
}

test("recording: arm, then stop adds the voice attachment and disarms the same id", async () => {
  const commands = microphone({ microphone_arm: { recording_id: "rec_1" }, microphone_stop: wav(1500) });
  const { thread } = engine({ chats: [direct] });
  thread.chatId = "dch_a";
  const draft = thread.draft("dch_a");
  draft.key = "desktop_old";
  await thread.toggleRecording(direct, draft);
  assert.equal(draft.recording, "rec_1");
  await thread.toggleRecording(direct, draft);
  await settle();
  assert.equal(draft.recording, "");
  assert.equal(draft.attachments.at(-1).kind, "voice");
  assert.equal(draft.key, "", "a voice attachment is a draft change");
  assert.deepEqual(commands, [
    ["microphone_arm", { chatId: "dch_a" }],
    ["microphone_stop", { recordingId: "rec_1" }],
    ["microphone_disarm", { recordingId: "rec_1" }],
  ]);
});

test("recording failures read microphoneUnavailable and always disarm", async () => {
  const cases = [
    ["too short", { microphone_stop: wav(0) }],
    ["too long", { microphone_stop: wav(120001) }],
    ["another type", { microphone_stop: wav(900, "audio/ogg") }],
    ["stop refused", { microphone_stop: { code: "microphone_unavailable" } }],
  ];
  for (const [name, answers] of cases) {
    const stop = answers.microphone_stop;
    const commands = microphone({
      microphone_arm: { recording_id: "rec_1" },
      microphone_stop: stop.code ? () => Promise.reject(stop) : stop,
    });
    const { thread } = engine({ chats: [direct] });
    thread.chatId = "dch_a";
    const draft = thread.draft("dch_a");
    await thread.toggleRecording(direct, draft);
    await thread.toggleRecording(direct, draft);
    await settle();
    assert.deepEqual([draft.error, draft.recording, draft.attachments.length], ["microphoneUnavailable", "", 0], name);
    assert.deepEqual(commands.at(-1), ["microphone_disarm", { recordingId: "rec_1" }], name);
  }

  const commands = microphone({ microphone_arm: { recording_id: "not an id!" } });
  const { thread } = engine({ chats: [direct] });
  thread.chatId = "dch_a";
  const draft = thread.draft("dch_a");
  await thread.toggleRecording(direct, draft);
  assert.deepEqual([draft.error, draft.recording, commands.length], ["microphoneUnavailable", "", 1]);
});

test("an arm waits for the desktop context reports queued before the click", async () => {
  const held = deferred();
  const commands = microphone({ native_set_context: () => held.promise, microphone_arm: { recording_id: "rec_1" } });
  const { thread } = engine({ chats: [direct] });
  thread.chatId = "dch_a";
  const draft = thread.draft("dch_a");
  const context = { active_chat_id: "dch_a", voice_allowed: true, notifications_enabled: false, dialog_open: false };
  void serialized(() => desktopInvoke("native_set_context", { context }));
  const arming = thread.toggleRecording(direct, draft);
  await settle();
  assert.deepEqual(commands.map(([command]) => command), ["native_set_context"], "the arm overtook the context");
  held.resolve(null);
  await arming;
  assert.deepEqual(commands.map(([command]) => command), ["native_set_context", "microphone_arm"]);
  assert.equal(draft.recording, "rec_1");
});

test("an arm first reports the screen it was clicked on, when the render's report has not run yet", async () => {
  const commands = microphone({ native_set_context: null, microphone_arm: { recording_id: "rec_1" } });
  const { thread, workspace } = engine({ chats: [direct] });
  workspace.tab = "chats";
  workspace.settings = { notifications: false };
  workspace.thread = thread;
  const realtime = new RealtimeConnection(workspace, { width: () => 1000 });
  realtime.ipc = { argument: 1, close() {} };
  workspace.realtime = realtime;
  // Reported before the conversation was opened; the render that shows it
  // waits for its animation frame.
  realtime.context();
  await settle();
  thread.chatId = "dch_a";
  const draft = thread.draft("dch_a");
  await thread.toggleRecording(direct, draft);
  assert.deepEqual(commands.slice(1), [
    [
      "native_set_context",
      { context: { active_chat_id: "dch_a", voice_allowed: true, notifications_enabled: false, dialog_open: false } },
    ],
    ["microphone_arm", { chatId: "dch_a" }],
  ]);
  assert.equal(draft.recording, "rec_1");
});

test("cancelling disarms a running recording and releases an arm that answers too late", async () => {
  const commands = microphone({ microphone_arm: { recording_id: "rec_1" } });
  const { thread } = engine({ chats: [direct] });
  thread.chatId = "dch_a";
  const draft = thread.draft("dch_a");
  await thread.toggleRecording(direct, draft);
  assert.equal(thread.cancelRecording(), true, "window blur while recording");
  await settle();
  assert.equal(draft.recording, "");
  assert.deepEqual(commands.at(-1), ["microphone_disarm", { recordingId: "rec_1" }]);
  assert.equal(thread.cancelRecording(), false, "nothing left to cancel");

  const held = deferred();
  const late = microphone({ microphone_arm: () => held.promise });
  const arming = thread.toggleRecording(direct, draft);
  assert.equal(thread.cancelRecording(), true, "an arm in flight counts");
  held.resolve({ recording_id: "rec_2" });
  await arming;
  await settle();
  assert.equal(draft.recording, "");
  assert.deepEqual(late.at(-1), ["microphone_disarm", { recordingId: "rec_2" }]);

  const closing = microphone({ microphone_arm: { recording_id: "rec_3" } });
  await thread.toggleRecording(direct, draft);
  thread.checkActiveRecording({ ...direct, lifecycle_state: "closed" });
  await settle();
  assert.deepEqual([draft.recording, closing.at(-1)], ["", ["microphone_disarm", { recordingId: "rec_3" }]]);
});

test("a send and an arm never overlap: whichever comes second is ignored, and no armed capture outlives its draft", async () => {
  // Each case starts one of the two, holds its answer, tries the other, then lets both finish.
  const cases = [
    ["Enter while the microphone is starting", "arm first"],
    ["the microphone clicked while a send is in flight", "send first"],
  ];
  for (const [name, order] of cases) {
    const arm = deferred();
    const sent = deferred();
    const commands = microphone({ microphone_arm: () => arm.promise });
    const gateway = sendingGateway();
    const request = (operation, options) =>
      operation === "message_send" ? sent.promise.then(() => gateway.request(operation, options)) : gateway.request(operation, options);
    const { thread } = engine({ chats: [direct], request });
    thread.chatId = "dch_a";
    await thread.refresh(direct, false);
    const draft = thread.draft("dch_a");
    thread.updateDraft(draft, { body: "with a file" });
    thread.addFile(draft, text());
    const first = order === "arm first" ? thread.toggleRecording(direct, draft) : thread.send(direct, draft);
    await settle();
    const second = order === "arm first" ? thread.send(direct, draft) : thread.toggleRecording(direct, draft);
    arm.resolve({ recording_id: "rec_1" });
    sent.resolve();
    await Promise.all([first, second]);
    await settle();
    const armed = commands.filter(([command]) => command === "microphone_arm").length;
    const disarmed = commands.filter(([command]) => command === "microphone_disarm").length;
    const sends = gateway.calls.filter((call) => call.operation === "message_send").length;
    if (order === "arm first") {
      assert.equal(sends, 0, `${name}: nothing is sent`);
      assert.equal(thread.drafts.get("dch_a")?.recording, "rec_1", `${name}: the recording is shown on its draft`);
    } else {
      assert.deepEqual([sends, armed], [1, 0], `${name}: the send goes out, the microphone stays off`);
    }
    const held = [...thread.drafts.values()].filter((kept) => kept.recording).length;
    assert.equal(armed, held + disarmed, `${name}: every armed capture is shown or disarmed`);
  }
});

test("a draft that goes away while it holds a recording disarms it", () => {
  const cases = [
    ["an unselected conversation forgotten", (thread) => thread.forget("dch_b")],
    ["the workspace disposed", (thread) => thread.dispose()],
  ];
  for (const [name, drop] of cases) {
    const commands = microphone({});
    const { thread } = engine({ chats: [direct, conversation("dch_b")] });
    thread.chatId = "dch_a";
    // A recording left on a draft that is not the selected one, as no cancellation of the selection reaches it.
    thread.draft("dch_b").recording = "rec_9";
    drop(thread);
    assert.equal(thread.drafts.has("dch_b"), false, name);
    assert.deepEqual(commands, [["microphone_disarm", { recordingId: "rec_9" }]], name);
  }
});

const png = { bytes_base64: "iVBORw0KGgo=", content_type: "image/png" };

/** Opens an attachment against a gateway of `answers` and a host of `commands`. */
async function shown(attachment, answers, commands = {}) {
  const invoked = microphone(commands);
  const gateway = gatewayOf({}, (operation) => answers[operation]);
  const { thread, dialogs } = engine({ chats: [direct], request: gateway.request });
  await thread.showAttachment(direct, attachment);
  const surface = dialogs.at(-1);
  const texts = () => surface.body.findAll((node) => node.tag === "#text").map((node) => node.text);
  return { thread, surface, gateway, invoked, texts };
}

test("attachments: a preview is shown only when its decoded type fits the kind", async () => {
  const metadata = { filename: "../../etc/passwd\u0000.png" };
  const cases = [
    ["photo", { kind: "photo", media_id: "med_1" }, { media_metadata: metadata, media_preview: png }, "img"],
    ["a photo answered as video", { kind: "photo", media_id: "med_1" }, { media_metadata: metadata, media_preview: { ...png, content_type: "video/mp4" } }, null],
    ["a photo of a type never decoded", { kind: "photo", media_id: "med_1" }, { media_metadata: metadata, media_preview: { ...png, content_type: "image/svg+xml" } }, null],
    ["voice", { kind: "voice", media_id: "med_2" }, { media_metadata: {}, media_fetch: { bytes_base64: "UklGRg==", content_type: "audio/wav" } }, "audio"],
    ["a file shows no content", { kind: "file", media_id: "med_3" }, { media_metadata: { filename: "a.pdf" } }, null],
  ];
  for (const [name, attachment, answers, tag] of cases) {
    const { surface, gateway, texts } = await shown(attachment, answers);
    const media = surface.body.findAll((node) => node.tag === "img" || node.tag === "audio" || node.tag === "video");
    assert.deepEqual(media.map((node) => node.tag), tag ? [tag] : [], name);
    if (tag) assert.match(media[0].attributes.src, /^blob:/, name);
    const failed = tag === null && attachment.kind !== "file";
    assert.equal(texts().includes("fileUnavailable"), failed, name);
    assert.deepEqual(gateway.calls[0].query, { conversation_id: "dch_a", purpose: "message_attachment" }, name);
  }
  const { texts } = await shown({ kind: "photo", media_id: "med_1" }, { media_metadata: metadata, media_preview: png });
  assert.ok(texts().includes(".._.._etc_passwd_.png"), "the gateway's file name is cleaned");
});

test("saving an attachment: the save id is required, then the saved file can be opened", async () => {
  const attachment = { kind: "file", media_id: "med_3" };
  const answers = { media_metadata: { filename: "отчёт.pdf" } };
  const missing = await shown(attachment, answers, { save_attachment: { filename: "отчёт.pdf" } });
  const save = (view) => view.surface.body.findAll((node) => node.attributes?.["data-action"] === "save-attachment")[0];
  save(missing).listeners.click();
  await settle();
  assert.ok(missing.texts().includes("fileUnavailable"));

  const saved = await shown(attachment, answers, {
    save_attachment: { save_id: "save_1_4", filename: "отчёт (1).pdf" },
    open_saved_attachment: null,
  });
  save(saved).listeners.click();
  await settle();
  assert.deepEqual(saved.invoked[0], [
    "save_attachment",
    { attachment: { asset_id: "med_3", conversation_id: "dch_a", filename: "отчёт.pdf" } },
  ]);
  assert.ok(saved.texts().includes("отчёт (1).pdf"));
  saved.surface.body.findAll((node) => node.attributes?.["data-action"] === "open-attachment")[0].listeners.click();
  await settle();
  assert.deepEqual(saved.invoked[1], ["open_saved_attachment", { saveId: "save_1_4" }]);

  const refused = await shown(attachment, answers, { save_attachment: () => Promise.reject({ code: "unsafe_attachment" }) });
  save(refused).listeners.click();
  await settle();
  assert.ok(refused.texts().includes("fileUnavailable"));
});
