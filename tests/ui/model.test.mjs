import assert from "node:assert/strict";
import { test } from "node:test";

import {
  MAX_CACHED_MESSAGES,
  canWrite,
  cleanFilename,
  clientId,
  conversationRecord,
  dateLabel,
  identifier,
  keepHeld,
  mergeMessages,
  messageRecord,
  peerID,
  personRecord,
  publicName,
  publicProfileRecord,
  receiptCaption,
  resetToken,
  rows,
  safeText,
  sameContent,
  sequence,
} from "../../ui/dist/messenger/model.js";

const emoji = "😀"; // two UTF-16 units

test("safeText trims, cuts to the limit and never leaves half a surrogate pair", () => {
  const cases = [
    ["  text  ", 400, "text"],
    ["abcdef", 3, "abc"],
    [`ab${emoji}`, 3, "ab"],
    [`ab${emoji}`, 4, `ab${emoji}`],
    [`${emoji}${emoji}`, 3, emoji],
    [42, 10, ""],
    [null, 10, ""],
    ["x".repeat(500), undefined, "x".repeat(400)],
  ];
  for (const [value, limit, expected] of cases) assert.equal(safeText(value, limit), expected, String(value));
});

test("identifier, sequence and rows accept only what they name", () => {
  const identifiers = [
    ["usr_1-a", "usr_1-a"],
    [" usr_1 ", "usr_1"],
    ["a".repeat(180), "a".repeat(180)],
    ["a".repeat(181), ""],
    ["usr_ё", ""],
    ["a.b", ""],
    ["", ""],
    [5, ""],
  ];
  for (const [value, expected] of identifiers) assert.equal(identifier(value), expected, String(value));

  const numbers = [
    [0, 0],
    [17, 17],
    [Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    [Number.MAX_SAFE_INTEGER + 1, 0],
    [-1, 0],
    [1.5, 0],
    ["3", 0],
    [null, 0],
  ];
  for (const [value, expected] of numbers) assert.equal(sequence(value), expected, String(value));

  assert.deepEqual(rows([1], "items"), [1]);
  assert.deepEqual(rows({ items: [2] }, "items"), [2]);
  assert.deepEqual(rows({ items: "x" }, "items"), []);
  assert.deepEqual(rows(null, "items"), []);
});

test("labels that look like addresses, phones, service ids or keys are hidden", () => {
  const cases = [
    ["Анна Петрова", "Анна Петрова"],
    ["anna@example.org", ""],
    ["+7 (999) 123-45-67", ""],
    ["1234567", ""],
    ["123456", "123456"],
    ["usr_abc", ""],
    ["GRP_Family", ""],
    ["chn_news-1", ""],
    ["usr_", "usr_"],
    ["0123456789abcdef0123456789ABCDEF", ""],
    ["0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcde"],
    ["x".repeat(100), "x".repeat(96)],
  ];
  for (const [name, expected] of cases) {
    assert.equal(publicName({ display_name: name }, ""), expected, name);
  }
  // The first usable one among display_name, name and nickname wins.
  assert.equal(publicName({ display_name: "a@b", name: "usr_x", nickname: "Ник" }, "?"), "Ник");
  assert.equal(publicName({ display_name: "a@b" }, "fallback"), "fallback");
  assert.equal(publicName(null, "fallback"), "fallback");
});

test("person records keep only safe fields", () => {
  const person = personRecord({
    user_id: "usr_1",
    display_name: "Анна",
    nickname: "anna@example.org",
    username: "anna",
    status_text: "s".repeat(200),
    avatar_url: "https://cdn.example/a.png",
    email: "anna@example.org",
  });
  assert.deepEqual(person, {
    user_id: "usr_1",
    display_name: "Анна",
    nickname: "",
    username: "anna",
    status_text: "s".repeat(140),
    has_avatar: true,
  });
  assert.equal(personRecord({ user_id: "" }), null);
  assert.equal(personRecord({ display_name: "x" }), null);
  assert.equal(personRecord({ user_id: "u", avatar_url: "" }).has_avatar, false);
  // A public profile is trusted only for the id asked for.
  assert.equal(publicProfileRecord({ user_id: "usr_other", display_name: "B" }, "usr_2").user_id, "usr_2");
  assert.equal(publicProfileRecord("x", "usr_2"), null);
});

test("conversation records need an id and a known type", () => {
  const base = { chat_id: "cht_1", type: "group" };
  assert.equal(conversationRecord({ ...base, type: "forum" }), null);
  assert.equal(conversationRecord({ type: "group" }), null);
  assert.equal(conversationRecord({ channel_id: "chn_1", kind: "channel" }).chat_id, "chn_1");
  assert.equal(conversationRecord({ group_id: "grp_1", kind: "group" }).type, "group");
  const record = conversationRecord({
    ...base,
    name: "usr_hidden",
    description: "d".repeat(300),
    unread_count: -4,
    memberships: [{ user_id: "usr_a", role: "admin" }, "junk", { user_id: "bad id", role: 5 }],
  });
  assert.equal(record.name, "");
  assert.equal(record.description.length, 250);
  assert.equal(record.unread_count, 0);
  assert.deepEqual(record.memberships, [
    { user_id: "usr_a", role: "admin" },
    { user_id: "", role: "" },
  ]);
});

test("message records hide the content of deleted and secret messages", () => {
  const chat = conversationRecord({ chat_id: "cht_1", type: "direct" });
  const secret = conversationRecord({ chat_id: "sch_1", type: "secret" });
  const raw = {
    message_id: "msg_1",
    body: "  hello  ",
    attachments: [{ media_id: "m1", kind: "photo" }, { media_id: "m2", kind: "sticker" }, { kind: "file" }],
    reply_to: { message_id: "msg_0", body_preview: "earlier" },
  };
  const cases = [
    ["plain", chat, raw, { body: "  hello  ", attachments: 2, reply: true, deleted: false }],
    ["zero deletion time", chat, { ...raw, deleted_at: "0001-01-01T00:00:00Z" }, { body: "  hello  ", attachments: 2, reply: true, deleted: false }],
    ["deleted_at", chat, { ...raw, deleted_at: "2026-01-01T00:00:00Z" }, { body: "", attachments: 0, reply: false, deleted: true }],
    ["deleted", chat, { ...raw, deleted: true }, { body: "", attachments: 0, reply: false, deleted: true }],
    ["secret", secret, raw, { body: "", attachments: 0, reply: false, deleted: false }],
    ["no attachments", chat, { ...raw, attachments: [] }, { body: "  hello  ", attachments: 0, reply: true, deleted: false }],
    ["no usable attachment", chat, { ...raw, attachments: [{ kind: "file" }, "m1"] }, { body: "  hello  ", attachments: 0, reply: true, deleted: false }],
  ];
  for (const [name, conversation, value, expected] of cases) {
    const message = messageRecord(value, conversation);
    assert.deepEqual(
      { body: message.body, attachments: message.attachments.length, reply: message.reply_to !== null, deleted: message.deleted },
      expected,
      name,
    );
    assert.equal(message.chat_id, conversation.chat_id, name);
    // Records without attachments share one list: none of them may change it for the others.
    if (message.attachments.length === 0) assert.ok(Object.isFrozen(message.attachments), `${name}: shared list frozen`);
  }
  assert.deepEqual(messageRecord(raw, chat).attachments[1], { media_id: "m2", kind: "file" });
  assert.equal(messageRecord({ ...raw, chat_id: "cht_2" }, chat), null);
  assert.equal(messageRecord({ ...raw, message_id: "" }, chat), null);
  assert.equal(messageRecord({ ...raw, body: 5 }, chat).body, "");
});

function message(id, seq, fields = {}) {
  return { message_id: id, sequence: seq, deleted: false, edit_version: 0, updated_at: "", ...fields };
}

test("merging keeps deletions, newer edits and the right end of the window", () => {
  const cases = [
    ["an edit over a deletion keeps the deletion", [message("a", 1, { deleted: true })], [message("a", 1, { edit_version: 3 })], { deleted: true }],
    ["a deletion replaces", [message("a", 1)], [message("a", 1, { deleted: true })], { deleted: true }],
    ["a higher edit version wins", [message("a", 1, { edit_version: 2, body: "new" })], [message("a", 1, { edit_version: 1, body: "old" })], { body: "new" }],
    ["equal version, later time wins", [message("a", 1, { updated_at: "2026-01-02T00:00:00Z", body: "later" })], [message("a", 1, { updated_at: "2026-01-01T00:00:00Z", body: "earlier" })], { body: "later" }],
    ["equal version and time, the incoming one wins", [message("a", 1, { updated_at: "2026-01-01T00:00:00Z", body: "known" })], [message("a", 1, { updated_at: "2026-01-01T00:00:00Z", body: "incoming" })], { body: "incoming" }],
    ["unparseable times count as 0", [message("a", 1, { updated_at: "2026-01-01T00:00:00Z", body: "known" })], [message("a", 1, { updated_at: "soon", body: "incoming" })], { body: "known" }],
  ];
  for (const [name, current, incoming, expected] of cases) {
    const [merged] = mergeMessages(current, incoming);
    for (const [key, value] of Object.entries(expected)) assert.equal(merged[key], value, name);
  }

  const order = mergeMessages([message("b", 2), message("c", 1)], [message("a", 2)]);
  assert.deepEqual(order.map((m) => m.message_id), ["c", "a", "b"]);

  const many = Array.from({ length: 300 }, (_, i) => message(`m${i}`, i + 1));
  const latest = mergeMessages([], many);
  const older = mergeMessages([], many, "older");
  assert.equal(latest.length, MAX_CACHED_MESSAGES);
  assert.deepEqual([latest[0].sequence, latest.at(-1).sequence], [61, 300]);
  assert.deepEqual([older[0].sequence, older.at(-1).sequence], [1, 240]);
});

test("merging a page into a full window: held records stay the same objects, each id once, the right end kept", () => {
  const window = Array.from({ length: MAX_CACHED_MESSAGES }, (_, i) => message(`m${i + 101}`, i + 101));
  const page = (from, to, fields = () => ({})) =>
    Array.from({ length: to - from + 1 }, (_, i) => message(`m${to - i}`, to - i, fields(to - i)));
  const cases = [
    // [name, incoming (newest first, as pages come), keep, first and last sequence, sequences not held objects]
    ["an older page", page(56, 100), "older", [56, 295], Array.from({ length: 45 }, (_, i) => 56 + i)],
    ["the latest page again, one of them edited", page(296, 340, (n) => (n === 300 ? { edit_version: 1 } : {})), "latest", [101, 340], [300]],
    ["newer messages push the oldest out", page(341, 345), "latest", [106, 345], [341, 342, 343, 344, 345]],
    ["an id twice in one answer: the later edit wins over both", [message("m200", 200, { edit_version: 1, body: "one" }), message("m200", 200, { edit_version: 2, body: "two" })], "latest", [101, 340], [200]],
    ["a new id twice in one answer: held once, the later edit", [message("m400", 400, { edit_version: 1, body: "one" }), message("m400", 400, { edit_version: 2, body: "two" })], "latest", [102, 400], [400]],
  ];
  for (const [name, incoming, keep, ends, fresh] of cases) {
    const merged = mergeMessages(window, incoming, keep);
    assert.equal(merged.length, MAX_CACHED_MESSAGES, name);
    assert.equal(new Set(merged.map((m) => m.message_id)).size, merged.length, `${name}: each id once`);
    assert.deepEqual([merged[0].sequence, merged.at(-1).sequence], ends, name);
    assert.ok(merged.every((m, i) => i === 0 || merged[i - 1].sequence < m.sequence), `${name}: sorted`);
    const held = new Set(window);
    assert.deepEqual(merged.filter((m) => !held.has(m)).map((m) => m.sequence), fresh, name);
  }
  for (const [id, at] of [["m200", 200], ["m400", 400]]) {
    const twice = [message(id, at, { edit_version: 1, body: "one" }), message(id, at, { edit_version: 2, body: "two" })];
    assert.equal(mergeMessages(window, twice).find((m) => m.sequence === at).body, "two", id);
  }
});

test("a record fetched again with the same content keeps the held object", () => {
  const chat = conversationRecord({ chat_id: "cht_1", type: "group" });
  const raw = {
    message_id: "m1",
    sequence: 7,
    body: "hello",
    updated_at: "2026-01-01T00:00:00Z",
    attachments: [{ media_id: "a1", kind: "image" }],
    reply_to: { message_id: "m0", sequence: 6, body_preview: "hi" },
  };
  const held = messageRecord(raw, chat);
  const changes = [
    ["the same content", {}, true],
    ["another body", { body: "hello!" }, false],
    ["another attachment", { attachments: [{ media_id: "a2", kind: "image" }] }, false],
    ["one attachment more", { attachments: [...raw.attachments, { media_id: "a2" }] }, false],
    ["another reply preview", { reply_to: { ...raw.reply_to, body_preview: "hey" } }, false],
    ["no reply", { reply_to: null }, false],
    ["deleted", { deleted: true }, false],
  ];
  for (const [name, change, same] of changes) {
    const again = messageRecord({ ...raw, ...change }, chat);
    assert.equal(sameContent(held, again), same, name);
    assert.equal(mergeMessages([held], [again])[0] === held, same, `merged: ${name}`);
    assert.equal(keepHeld([held], [again])[0] === held, same, `kept: ${name}`);
  }
  const other = messageRecord({ ...raw, message_id: "m2", sequence: 8 }, chat);
  assert.deepEqual(keepHeld([held], [messageRecord(raw, chat), other]).map((m) => m === held), [true, false]);
  const cases = [
    ["array against object", [], {}, false],
    ["missing key against undefined", { a: undefined }, { b: undefined }, false],
    ["NaN equals NaN", { a: NaN }, { a: NaN }, true],
    ["null against object", null, {}, false],
    ["nested arrays", [[1, "x"]], [[1, "x"]], true],
    ["a key more on the right", { a: 1 }, { a: 1, b: 2 }, false],
    ["a longer array on the right", [1], [1, 2], false],
    ["inherited keys do not count", Object.create({ a: 1 }), {}, true],
    ["an own key against an inherited one", { a: 1 }, Object.create({ a: 1 }), false],
  ];
  for (const [name, left, right, expected] of cases) assert.equal(sameContent(left, right), expected, name);
});

test("the peer, the writing permission and the receipt caption", () => {
  const direct = conversationRecord({ chat_id: "d", type: "direct", participant_a_user_id: "me", participant_b_user_id: "you" });
  const group = conversationRecord({ chat_id: "g", type: "group", memberships: [{ user_id: "me" }, { user_id: "" }, { user_id: "b" }] });
  const foreign = conversationRecord({ chat_id: "f", type: "direct", participant_a_user_id: "x", participant_b_user_id: "y", memberships: [{ user_id: "z" }] });
  assert.equal(peerID(direct, "me"), "you");
  assert.equal(peerID(direct, "you"), "me");
  assert.equal(peerID(group, "me"), "b");
  assert.equal(peerID(foreign, "me"), "z");
  assert.equal(peerID(null, "me"), "");

  const channel = (fields) => conversationRecord({ chat_id: "c", type: "channel", ...fields });
  const writes = [
    ["direct", direct, true],
    ["secret", conversationRecord({ chat_id: "s", type: "secret" }), false],
    ["closed group", conversationRecord({ chat_id: "g", type: "group", lifecycle_state: "closed" }), false],
    ["unverified", conversationRecord({ chat_id: "g", type: "group", lifecycle_state: "unverified" }), false],
    ["own channel", channel({ owner_user_id: "me" }), true],
    ["publisher", channel({ memberships: [{ user_id: "me", role: "publisher" }] }), true],
    ["reader", channel({ memberships: [{ user_id: "me", role: "member" }] }), false],
    ["someone else publishes", channel({ memberships: [{ user_id: "you", role: "admin" }] }), false],
    ["nothing", null, false],
  ];
  for (const [name, conversation, expected] of writes) assert.equal(canWrite(conversation, "me"), expected, name);

  const receipts = [
    ["all read", [{ user_id: "me" }, { user_id: "a", read_seq: 5, delivered_seq: 5 }], "read"],
    ["delivered", [{ user_id: "a", read_seq: 4, delivered_seq: 5 }], "delivered"],
    ["one behind", [{ user_id: "a", read_seq: 9, delivered_seq: 9 }, { user_id: "b", delivered_seq: "9" }], "sent"],
    ["wrapped list", { participants: [{ user_id: "a", read_seq: 5 }] }, "read"],
  ];
  for (const [name, participants, expected] of receipts) assert.equal(receiptCaption(participants, "me", 5), expected, name);
});

test("reset tokens come from https fragments or raw text", () => {
  const raw = "A1b2C3d4E5f6G7h8";
  const cases = [
    [`https://tamzo.example/reset#token=${raw}`, raw],
    [`  https://tamzo.example/reset#a=1&token=${raw}  `, raw],
    [`https://tamzo.example/reset?token=${raw}`, ""],
    [`http://tamzo.example/reset#token=${raw}`, ""],
    [raw, raw],
    [raw.slice(1), ""],
    ["t".repeat(512), "t".repeat(512)],
    ["t".repeat(513), ""],
    ["token with spaces in it", ""],
    [undefined, ""],
  ];
  for (const [text, expected] of cases) assert.equal(resetToken(text), expected, String(text));
});

test("client ids and clean file names", () => {
  assert.match(clientId("desktop_"), /^desktop_[0-9a-f]{32}$/);
  assert.notEqual(clientId("x"), clientId("x"));
  const names = [
    ['re:port<1>?.pdf', "re_port_1__.pdf"],
    ["a/b\\c|d*e\"f", "a_b_c_d_e_f"],
    ["tab\there\u0085", "tab_here_"],
    ["  spaced.txt  ", "spaced.txt"],
    [".", "attachment"],
    ["..", "attachment"],
    ["   ", "attachment"],
    [5, "attachment"],
    ["n".repeat(150), "n".repeat(100)],
    [`${"n".repeat(99)}${emoji}`, "n".repeat(99)],
  ];
  for (const [name, expected] of names) assert.equal(cleanFilename(name), expected, String(name));
  assert.equal(cleanFilename("", "voice.wav"), "voice.wav");
});

test("dates are formatted for the language, or empty", () => {
  const time = "2026-05-04T09:07:00Z";
  const options = { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" };
  assert.equal(dateLabel(time, "en", options), "4 May 2026");
  assert.match(dateLabel(time, "ru", options), /^4 мая 2026/);
  assert.equal(dateLabel("not a date", "en", options), "");
  assert.equal(dateLabel(undefined, "en", options), "");
});
