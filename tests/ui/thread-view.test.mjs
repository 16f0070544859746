import assert from "node:assert/strict";
import { test } from "node:test";

import { messageRecord } from "../../ui/dist/messenger/model.js";
import { copy } from "../../ui/dist/messenger/text.js";
import { receiptMark, unreadBoundary, visibleMessages } from "../../ui/dist/messenger/thread-view.js";
import { conversation, me, message } from "./thread-fixture.mjs";

const chat = conversation("grp_g", { type: "group" });
const record = (n, fields = {}) => messageRecord(message("grp_g", n, fields), chat);

test("searching shows only loaded messages whose text holds the words, in any case", () => {
  const messages = [
    record(1, { body: "Привет, МИР" }),
    record(2, { body: "мир" , deleted: true }),
    record(3, { body: "Hello World" }),
    record(4, { body: "nothing" }),
  ];
  const cases = [
    ["Cyrillic in another case", "мир", "ru", [1]],
    ["Latin", "world", "en", [3]],
    ["no match", "absent", "ru", []],
    ["not searching", "", "ru", [1, 2, 3, 4]],
  ];
  for (const [name, needle, locale, expected] of cases) {
    assert.deepEqual(visibleMessages(messages, needle, locale).map((m) => m.sequence), expected, name);
  }
});

test("the unread boundary goes once before the first unread message from others", () => {
  const messages = [record(1), record(2), record(3, { deleted: true }), record(4), record(5), record(7)];
  const cases = [
    ["first unread from the peer", { read_sequence: 2, unread_count: 2 }, "msg_grp_g_5"],
    ["own and deleted messages skipped", { read_sequence: 2, unread_count: 1 }, "msg_grp_g_5"],
    ["from the start", { read_sequence: 0, unread_count: 4 }, "msg_grp_g_1"],
    ["nothing unread", { read_sequence: 2, unread_count: 0 }, ""],
    ["all read", { read_sequence: 7, unread_count: 1 }, ""],
  ];
  for (const [name, fields, expected] of cases) {
    assert.equal(unreadBoundary(messages, { ...chat, ...fields }, me), expected, name);
  }
});

test("receipt marks: two ticks titled read once every peer has read, one tick while someone has not received", () => {
  const t = copy("ru");
  const peers = (...marks) => marks.map(([read_seq, delivered_seq], i) => ({ user_id: `usr_${i}`, read_seq, delivered_seq }));
  const own = { user_id: me, read_seq: 0, delivered_seq: 0 };
  const cases = [
    ["read by all", [own, ...peers([5, 5], [9, 9])], "✓✓", "Прочитано"],
    ["delivered to all", [...peers([5, 5], [0, 5])], "✓✓", "Доставлено"],
    ["one has not received it", [...peers([5, 5], [0, 4])], "✓", "Отправлено"],
    ["no peers known", [own], "✓✓", "Доставлено"],
  ];
  for (const [name, participants, mark, caption] of cases) {
    const shown = receiptMark(participants, me, 5);
    assert.deepEqual([shown.mark, t(shown.key)], [mark, caption], name);
  }
});
