import assert from "node:assert/strict";
import { test } from "node:test";

import { MAX_CACHED_MESSAGES, mergeMessages, messageRecord, receiptKey, receiptPeers } from "../../ui/dist/messenger/model.js";
import { copy } from "../../ui/dist/messenger/text.js";
import { landingBudget, landingStart, receiptMark, unreadBoundary, visibleMessages } from "../../ui/dist/messenger/thread-view.js";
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
    const key = receiptKey(receiptPeers(participants, me), 5);
    assert.deepEqual([receiptMark(key), t(key)], [mark, caption], name);
  }
});

import { after, before } from "node:test";
import { rehearseColumn, renderConversation } from "../../ui/dist/messenger/thread-view.js";
import { cacheThreads } from "../../ui/dist/messenger/thread.js";
import { Workspace } from "../../ui/dist/messenger/workspace.js";
import { engine, installFakeDocument, peer } from "./thread-fixture.mjs";

let undo = () => {};
before(() => {
  undo = installFakeDocument();
});
after(() => undo());

/** An engine with `chat` open and its window loaded; `names` names the people. */
function opened(chat, names = new Map([[peer, "Peer"]])) {
  const setup = engine({ chats: [chat] });
  Object.assign(setup.workspace, {
    app: { t: copy("en"), locale: "en" },
    personName: (id) => names.get(id) ?? "Someone",
    renderChatAvatar: () => document.createElement("span"),
    person: () => null,
    avatars: new Map(),
  });
  // What selecting it makes, without the load that selecting starts.
  setup.thread.chatId = chat.chat_id;
  const window = setup.thread.use(chat.chat_id);
  setup.thread.draft(chat.chat_id);
  window.loaded = true;
  return { setup, window };
}

/** The conversation column drawn for `chat` with a window and draft made by `prepare`. */
function drawn(chat, prepare = () => {}) {
  const { setup, window } = opened(chat);
  prepare(window, setup.thread.draft(chat.chat_id), setup.thread);
  const root = renderConversation(setup.thread, chat);
  const all = (test) => root.findAll(test);
  return {
    root,
    all,
    texts: () => all((node) => node.tag === "#text").map((node) => node.text),
    labels: () => all((node) => node.tag === "button").map((node) => node.attributes["aria-label"]),
    classes: (name) => all((node) => String(node.className ?? "").split(" ").includes(name)),
  };
}

const messages = (chat, ...specs) => specs.map(([n, fields]) => messageRecord(message(chat.chat_id, n, fields), chat));

test("the footer: read-only notices instead of the composer, and the send action's name", () => {
  const channel = (role, fields = {}) =>
    conversation("chn_c", { type: "channel", memberships: [{ user_id: me, role }], ...fields });
  const post = messageRecord(message("chn_c", 1), channel("subscriber"));
  const cases = [
    ["secret chat", conversation("sch_s", { type: "secret" }), () => {}, "secretReadOnly", null],
    ["subscriber", channel("subscriber"), () => {}, "channelReadOnly", null],
    ["subscriber replying to a post", channel("subscriber"), (w, d) => (d.reply = post), null, "publishReply"],
    ["closed chat", conversation("dch_c", { lifecycle_state: "closed" }), () => {}, "closedChat", null],
    ["publisher", channel("publisher"), () => {}, null, "publish"],
    ["direct", conversation("dch_a"), () => {}, null, "send"],
    ["editing", conversation("dch_a"), (w, d) => (d.editing = messageRecord(message("dch_a", 2), conversation("dch_a"))), null, "save"],
  ];
  const t = copy("en");
  for (const [name, chat, prepare, notice, action] of cases) {
    const view = drawn(chat, prepare);
    if (notice) assert.ok(view.texts().includes(t(notice)), name);
    const send = view.all((node) => node.attributes?.["data-action"] === "send");
    assert.equal(send.length, action ? 1 : 0, name);
    if (action) assert.equal(send[0].attributes["aria-label"], t(action), name);
  }
});

test("the message list: older-page button, hits outside the window first, one unread boundary, own receipts", () => {
  const chat = conversation("grp_g", { type: "group", read_sequence: 2, unread_count: 2 });
  const view = drawn(chat, (window) => {
    window.messages = messages(chat, [2, {}], [3, { body: "Hello there" }], [4, {}], [5, { body: "hello again" }]);
    window.before = 2;
    window.participants = [{ user_id: peer, read_seq: 4, delivered_seq: 4 }];
  });
  assert.ok(view.labels().includes("Load earlier messages"));
  assert.equal(view.classes("unread-boundary").length, 1);
  const order = view.root.findAll((node) => node.tag === "article" || String(node.className).includes("unread-boundary"));
  assert.deepEqual(order.map((node) => node.attributes.id ?? "boundary"), [
    "desktop-message-msg_grp_g_2",
    "boundary",
    "desktop-message-msg_grp_g_3",
    "desktop-message-msg_grp_g_4",
    "desktop-message-msg_grp_g_5",
  ]);
  const receipts = view.all((node) => node.attributes?.["data-receipt"]);
  assert.deepEqual(receipts.map((node) => [node.attributes.title, node.textContent]), [
    ["Read", "✓✓"],
    ["Read", "✓✓"],
  ]);
  assert.equal(view.classes("mine").length, 2);
  assert.equal(view.texts().filter((text) => text === "Peer").length, 2, "senders above others' messages in a group");

  const searching = drawn(chat, (window) => {
    window.messages = messages(chat, [2, {}], [3, { body: "Hello there" }], [5, { body: "hello again" }]);
    window.before = 2;
    window.finding = true;
    window.search = "HELLO";
    window.searchHits = [
      { chat_id: "grp_g", message_id: "msg_grp_g_3", sequence: 3, snippet: "in the window" },
      { chat_id: "grp_g", message_id: "msg_old", sequence: 1, snippet: "<i>older</i> hello" },
    ];
  });
  const items = searching.root.findAll(
    (node) => node.tag === "article" || String(node.className).includes("search-hit") || String(node.className).includes("load-older"),
  );
  assert.deepEqual(items.map((node) => node.attributes.id ?? node.className), [
    "quiet load-older",
    "search-hit",
    "desktop-message-msg_grp_g_3",
    "desktop-message-msg_grp_g_5",
  ]);
  assert.ok(searching.texts().includes("<i>older</i> hello"), "a snippet is text");
  assert.ok(searching.labels().includes("Search further back"));
  assert.equal(searching.classes("unread-boundary").length, 0, "no boundary while searching");
});

test("a detached window ends with the way back to the latest messages; an empty one says why", () => {
  const chat = conversation("dch_a");
  const detached = drawn(chat, (window) => {
    window.messages = messages(chat, [50, {}]);
    window.current = false;
  });
  assert.ok(detached.labels().includes("Go to latest messages"));
  const cases = [
    ["loaded", (w) => {}, "No messages yet", false],
    ["failed first load", (w) => { w.loaded = false; w.error = "offline"; }, null, true],
    ["searching", (w) => { w.finding = true; w.search = "x"; }, "No matches yet", false],
  ];
  for (const [name, prepare, text, retry] of cases) {
    const view = drawn(chat, prepare);
    if (text) assert.ok(view.texts().includes(text), name);
    assert.equal(view.labels().includes("Retry"), retry, name);
  }
});

/** An engine showing `chat`, redrawn on demand the way the workspace redraws it. */
function column(chat, prepare = () => {}) {
  const names = new Map([[peer, "Peer"]]);
  const { setup, window } = opened(chat, names);
  prepare(window);
  const render = () => renderConversation(setup.thread, setup.workspace.chats.get(chat.chat_id));
  const find = (root, test) => root.findAll(test);
  return { ...setup, window, names, render, find };
}

test("a redraw builds only the bubbles whose content or marks changed; the rest stay the same elements", () => {
  const chat = conversation("grp_k", { type: "group" });
  const view = column(chat, (window) => {
    window.messages = messages(chat, [1, {}], [2, {}], [3, {}], [4, {}]);
    window.participants = [{ user_id: peer, read_seq: 2, delivered_seq: 4 }];
  });
  const { window, workspace } = view;
  const bubbles = (root) => new Map(view.find(root, (node) => node.tag === "article").map((node) => [node.attributes.id, node]));
  const id = (n) => `desktop-message-msg_grp_k_${n}`;
  const cases = [
    ["nothing changed", () => {}, []],
    // The engine stores what it fetches through mergeMessages, which keeps the held records.
    ["the same records fetched again", () => (window.messages = mergeMessages(window.messages, messages(chat, [1, {}], [2, {}], [3, {}], [4, {}]))), []],
    ["one message edited", () => (window.messages = [...window.messages.slice(0, 2), ...messages(chat, [3, { body: "new", edit_version: 1 }]), window.messages[3]]), [3]],
    ["the peer read the newest own message", () => (window.participants = [{ user_id: peer, read_seq: 4, delivered_seq: 4 }]), [4]],
    ["a message highlighted", () => (window.highlight = "msg_grp_k_1"), [1]],
    ["the sender's name arrived", () => view.names.set(peer, "Пётр"), [1, 3]],
    ["a newer message", () => (window.messages = [...window.messages, ...messages(chat, [5, {}])]), [5]],
    ["the language switched", () => (workspace.app = { t: copy("ru"), locale: "ru" }), [1, 2, 3, 4, 5]],
  ];
  let root = view.render();
  const section = root;
  const composer = view.find(root, (node) => node.tag === "textarea")[0];
  for (const [name, change, rebuilt] of cases) {
    const before = bubbles(root);
    const made = installFakeDocument.made.count;
    change();
    root = view.render();
    const after = bubbles(root);
    assert.equal(root, section, `${name}: the column stays`);
    const fresh = [...after].filter(([key, node]) => before.get(key) !== node).map(([key]) => key);
    assert.deepEqual(fresh, rebuilt.map(id), name);
    // What a rebuilt bubble leaves behind is emptied, like a dropped one.
    for (const key of fresh) if (before.has(key)) assert.equal(before.get(key).children.length, 0, `${name}: ${key} emptied`);
    if (rebuilt.length === 0) assert.equal(installFakeDocument.made.count, made, `${name}: no node made`);
    // Bubbles are copies of shared templates: each shows its own message, and only it.
    for (const record of window.messages) {
      const article = after.get(id(record.sequence));
      const others = window.messages.filter((other) => other !== record && !record.body.includes(other.body));
      assert.ok(article.textContent.includes(record.body), `${name}: ${record.message_id} shows its text`);
      assert.ok(!others.some((other) => article.textContent.includes(other.body)), `${name}: ${record.message_id} shows no other text`);
      const classes = String(article.className ?? article.attributes.class).split(" ");
      assert.equal(classes.includes("mine"), record.sender_user_id === me, `${name}: ${record.message_id} mine`);
      assert.equal(classes.includes("highlighted"), window.highlight === record.message_id, `${name}: ${record.message_id} highlighted`);
    }
    if (name !== "the language switched") assert.equal(view.find(root, (node) => node.tag === "textarea")[0], composer, name);
  }
  assert.ok(view.find(root, (node) => node.tag === "#text").some((node) => node.text === "Пётр"));
});

test("older messages land under the separator of their day: it goes up with them, and nothing kept moves", () => {
  const chat = conversation("grp_d", { type: "group" });
  const view = column(chat, (window) => (window.messages = messages(chat, [5, {}], [6, {}])));
  const shown = (root) =>
    view.find(root, (node) => node.tag === "article" || String(node.className).includes("day-separator"));
  const name = (node) => (node.tag === "article" ? node.attributes["data-message-sequence"] : node.textContent);
  let root = view.render();
  const list = view.find(root, (node) => node.className === "thread-items")[0];
  const inserted = [];
  const insertBefore = list.insertBefore.bind(list);
  list.insertBefore = (node, reference) => {
    inserted.push(name(node));
    return insertBefore(node, reference);
  };
  const first = shown(root);
  const today = first[0].textContent;
  const pages = [
    ["older messages of the same day", [[3, {}], [4, {}]], [today, "3", "4", "5", "6"], ["3", "4"]],
    ["older ones of the day before", [[1, { created_at: "2026-12-13T10:00:00Z" }], [2, { created_at: "2026-12-13T10:00:00Z" }]], [null, "1", "2", today, "3", "4", "5", "6"], [null, "1", "2"]],
  ];
  for (const [title, older, expected, added] of pages) {
    const before = shown(root);
    inserted.length = 0;
    view.window.messages = [...messages(chat, ...older), ...view.window.messages];
    root = view.render();
    const after = shown(root);
    const names = after.map(name);
    assert.deepEqual(names.map((text, at) => (expected[at] === null ? null : text)), expected, title);
    assert.deepEqual(inserted.map((text, at) => (added[at] === null ? null : text)), added, `${title}: only the new ones go in`);
    for (const node of before) assert.ok(after.includes(node), `${title}: ${name(node)} kept`);
  }
  // Order and dates disagree: the newest message is dated the day before, so its label comes up twice.
  view.window.messages = [...view.window.messages, ...messages(chat, [7, { created_at: "2026-12-13T12:00:00Z" }])];
  root = view.render();
  const separators = () => shown(root).filter((node) => node.tag !== "article");
  const drawnOnce = separators();
  const yesterday = drawnOnce[0].textContent;
  assert.deepEqual(drawnOnce.map(name), [yesterday, today, yesterday], "a separator for each run of a day");
  inserted.length = 0;
  root = view.render();
  const again = separators();
  assert.equal(again.length, drawnOnce.length, "the same separators again");
  for (const [at, node] of again.entries()) assert.ok(node === drawnOnce[at], `separator ${at} kept`);
  assert.deepEqual(inserted, [], "a second render inserts nothing");
});

test("a bubble's element out of the list is emptied and drawn again for a new message, at most a window's worth waiting", () => {
  const chat = conversation("grp_p", { type: "group" });
  const earlier = (n) => ({ message_id: `msg_grp_p_${n - 1}`, sequence: n - 1, body_preview: `quoted ${n - 1}` });
  // Each shape in turn, so that an element meets other shapes when drawn again.
  const kinds = [() => ({}), () => ({}), (n) => ({ reply_to: earlier(n) }), (n) => ({ forwarded_from: earlier(n) }), () => ({ deleted_at: "2026-12-14T11:00:00Z" })];
  const page = (from, count) => messages(chat, ...Array.from({ length: count }, (_, i) => [from + i, kinds[(from + i) % kinds.length](from + i)]));
  const view = column(chat, (window) => (window.messages = page(1, 40)));
  // Drawn whole, as for a jump: no page lands in parts here.
  view.thread.jumpTarget = "msg_grp_p_1";
  const articles = (root) => view.find(root, (node) => node.tag === "article");
  const t = copy("en");
  const showsOnlyItsOwn = (root, what) => {
    const shown = articles(root);
    assert.equal(shown.length, view.window.messages.length, what);
    for (const [at, record] of view.window.messages.entries()) {
      const node = shown[at];
      const label = `${what}: ${record.message_id}`;
      assert.deepEqual(
        [node.attributes.id, node.attributes["data-message-id"], node.attributes["data-message-sequence"], node.className],
        [`desktop-message-${record.message_id}`, record.message_id, String(record.sequence), record.sender_user_id === me ? "message mine" : "message"],
        label,
      );
      // Nothing else: whatever a bubble gained would stay with its element for the next message.
      assert.deepEqual(Object.keys(node.attributes).sort(), ["data-message-id", "data-message-sequence", "data-overflow", "id"], `${label} attributes`);
      assert.deepEqual(Object.keys(node.listeners), [], `${label} listeners`);
      const text = node.textContent;
      assert.ok(text.includes(record.deleted ? t("removedMessage") : record.body), `${label} shows its text`);
      const quoted = [record.reply_to, record.forwarded_from].filter(Boolean).map((reference) => reference.body_preview);
      assert.equal(view.find(node, (part) => String(part.className).includes("quote") && part.tag === "button").length, quoted.length, `${label} quotes`);
      for (const preview of quoted) assert.ok(text.includes(preview), `${label} shows its quote`);
      assert.equal(text.includes("quoted"), quoted.length > 0, `${label} shows no other quote`);
      assert.equal(view.find(node, (part) => part.className === "sender").length, record.sender_user_id === me ? 0 : 1, `${label} sender`);
      assert.equal(view.find(node, (part) => part.className === "meta").length, 1, `${label} one meta line`);
      for (const other of view.window.messages) {
        if (other !== record && other.body && !record.body.includes(other.body)) assert.ok(!text.includes(other.body), `${label} shows ${other.message_id}`);
      }
    }
  };

  const first = articles(view.render());
  showsOnlyItsOwn(view.render(), "first drawn");
  view.window.messages = page(101, 30);
  const root = view.render();
  showsOnlyItsOwn(root, "another page");
  for (const node of first) assert.ok(node.children.length === 0 && node.parentNode === null, "a dropped bubble is emptied and out of the list");
  view.window.messages = page(201, 30);
  const redrawn = view.render();
  const again = articles(redrawn);
  showsOnlyItsOwn(redrawn, "drawn on recycled elements");
  assert.ok(again.every((node) => first.includes(node)), "the elements of the bubbles dropped first are drawn again");

  // Another conversation drawn: the bubbles of the column no longer drawn are given back at once.
  const other = conversation("grp_q", { type: "group" });
  view.workspace.chats.set(other.chat_id, other);
  view.thread.chatId = other.chat_id;
  Object.assign(view.thread.use(other.chat_id), { messages: messages(other, [1, {}], [2, {}]), loaded: true });
  const switched = articles(renderConversation(view.thread, other));
  for (const node of again) {
    assert.ok(switched.includes(node) || (node.children.length === 0 && node.parentNode === null), "the old column's bubbles given back");
  }
  assert.ok(switched.every((node) => again.includes(node)), "and drawn again for the other conversation");
  assert.deepEqual(switched.map((node) => node.attributes.id), ["desktop-message-msg_grp_q_1", "desktop-message-msg_grp_q_2"]);

  // More dropped at once than a window holds: the rest are only emptied.
  view.thread.chatId = chat.chat_id;
  view.window.messages = page(1000, MAX_CACHED_MESSAGES + 20);
  const full = articles(view.render());
  view.window.messages = page(2000, MAX_CACHED_MESSAGES + 20);
  view.render();
  view.window.messages = page(3000, MAX_CACHED_MESSAGES + 20);
  const drawn = view.render();
  const next = articles(drawn);
  showsOnlyItsOwn(drawn, "more than a window");
  assert.equal(next.filter((node) => full.includes(node)).length, MAX_CACHED_MESSAGES, "a window's worth drawn again");
  for (const node of full) if (!next.includes(node)) assert.equal(node.children.length, 0, "the others emptied");
});

test("opening and closing the in-chat search builds nothing after the first time: the toggle is pressed in place, the bar kept", () => {
  const chat = conversation("grp_s", { type: "group" });
  const view = column(chat, (window) => {
    window.messages = messages(chat, [1, {}], [2, {}]);
  });
  const parts = (root) => ({
    header: view.find(root, (node) => node.tag === "header")[0],
    toggle: view.find(root, (node) => node.attributes["data-action"] === "find-in-chat")[0],
    bar: view.find(root, (node) => String(node.className ?? "").split(" ").includes("thread-search"))[0],
  });
  const first = parts(view.render());
  assert.equal(first.toggle.attributes["aria-pressed"], "false");
  const cases = [
    ["opened", true, true],
    ["closed", false, false],
    ["opened again", true, false],
    ["closed again", false, false],
  ];
  let bar = null;
  for (const [name, open, builds] of cases) {
    const made = installFakeDocument.made.count;
    view.window.finding = open;
    const now = parts(view.render());
    assert.equal(now.header, first.header, `${name}: the header stays`);
    assert.equal(now.toggle, first.toggle, `${name}: the toggle stays`);
    assert.equal(now.toggle.attributes["aria-pressed"], String(open), `${name}: the toggle pressed while open`);
    assert.equal(Boolean(now.bar), open, `${name}: the bar shown while open`);
    if (open) {
      bar ??= now.bar;
      assert.equal(now.bar, bar, `${name}: the same bar`);
    }
    assert.equal(installFakeDocument.made.count > made, builds, `${name}: nodes built only for the first opening`);
  }
});

test("a bubble's parts in order: the sender's name of others' messages, the quotes, then the text", () => {
  const chat = conversation("grp_o", { type: "group" });
  const reference = { message_id: "msg_grp_o_1", sequence: 1, body_preview: "quoted" };
  const cases = [
    ["another's message", 1, {}, ["sender:Peer", "text"]],
    ["another's reply, forwarded", 3, { reply_to: reference, forwarded_from: reference }, ["sender:Peer", "replyTo", "forwarding", "text"]],
    ["an own reply", 2, { reply_to: reference }, ["replyTo", "text"]],
    ["an own message", 4, {}, ["text"]],
    ["another's edited message", 5, { edit_version: 2 }, ["sender:Peer", "text", "edited"]],
    ["an own removed message, once edited", 6, { edit_version: 1, deleted: true, body: "" }, ["muted text"]],
  ];
  const view = column(chat, (window) => {
    window.messages = messages(chat, ...cases.map(([, n, fields]) => [n, fields]));
  });
  const root = view.render();
  for (const [name, n, , expected] of cases) {
    const article = view.find(root, (node) => node.attributes?.id === `desktop-message-msg_grp_o_${n}`)[0];
    const parts = article.children.flatMap((node) => {
      const classes = String(node.className ?? "").split(" ");
      if (classes.includes("sender")) return [`sender:${node.textContent}`];
      if (classes.includes("bubble-body")) return [classes.includes("muted") ? "muted text" : "text"];
      if (classes.includes("meta") && node.textContent.startsWith("edited")) return ["edited"];
      const quote = node.attributes?.["data-bubble"];
      return quote === "replyTo" || quote === "forwarding" ? [quote] : [];
    });
    assert.deepEqual(parts, expected, name);
  }
});

test("a secret message reads as a plain text; only a removed one looks muted", () => {
  const secret = conversation("sch_s", { type: "secret" });
  const view = column(secret, (window) => {
    window.messages = messages(secret, [1, { body: "U2FsdGVkX1+" }], [2, { deleted: true, body: "" }]);
  });
  const root = view.render();
  const t = copy("en");
  const bodies = view.find(root, (node) => String(node.className ?? "").split(" ").includes("bubble-body"));
  assert.deepEqual(
    bodies.map((node) => [node.textContent, node.className]),
    [
      [t("secretMessage"), "bubble-body"],
      [t("removedMessage"), "bubble-body muted"],
    ],
  );
});

/** A click on `node` as the document delivers it: to the nearest listener on its way up. */
function click(node) {
  for (let at = node; at; at = at.parent) if (at.listeners.click) return at.listeners.click({ target: node });
  return undefined;
}

test("each button of a bubble acts on its own message through the list's one listener", () => {
  const chat = conversation("grp_b", { type: "group" });
  const reference = { message_id: "msg_grp_b_1", sequence: 1, body_preview: "quoted" };
  const view = column(chat, (window) => {
    window.messages = messages(
      chat,
      [1, {}],
      [2, { reply_to: reference, attachments: [{ media_id: "med_a", kind: "photo" }, { media_id: "med_b", kind: "voice" }] }],
      [3, { forwarded_from: { ...reference, chat_id: "grp_other" } }],
    );
    window.finding = true;
    window.search = "text";
  });
  const calls = [];
  view.thread.jumpTo = (conversation, target) => calls.push(["jump", conversation.chat_id, target]);
  view.thread.showFull = (message) => calls.push(["full", message.message_id]);
  view.thread.showAttachment = (conversation, attachment) => calls.push(["attachment", attachment.media_id]);
  view.thread.showMessageActions = (conversation, message) => calls.push(["actions", message.message_id]);
  const root = view.render();
  const within = (n, test) =>
    view.find(view.find(root, (node) => node.attributes?.id === `desktop-message-msg_grp_b_${n}`)[0], test);
  const kind = (name) => (node) => node.attributes?.["data-bubble"] === name;
  const cases = [
    ["the reply's quote jumps to the quoted message", 2, kind("replyTo"), 0,
      ["jump", "grp_b", { chat_id: "grp_b", message_id: "msg_grp_b_1", sequence: 1 }]],
    ["a forward's quote jumps into its conversation", 3, kind("forwarding"), 0,
      ["jump", "grp_b", { chat_id: "grp_other", message_id: "msg_grp_b_1", sequence: 1 }]],
    ["the second attachment opens the second one", 2, kind("attachment"), 1, ["attachment", "med_b"]],
    ["the read-full button opens its own text", 3, kind("read-full"), 0, ["full", "msg_grp_b_3"]],
    ["the search's jump goes to its own message", 3, kind("jump"), 0,
      ["jump", "grp_b", { message_id: "msg_grp_b_3", sequence: 3 }]],
    ["the actions open for its own message", 1, kind("actions"), 0, ["actions", "msg_grp_b_1"]],
  ];
  for (const [name, n, test, index, expected] of cases) {
    calls.length = 0;
    const control = within(n, test)[index];
    assert.ok(control, name);
    assert.equal(control.listeners.click, undefined, `${name}: no listener of its own`);
    click(control.children[0] ?? control);
    assert.deepEqual(calls, [expected], name);
  }
  calls.length = 0;
  view.window.messages = view.window.messages.slice(1);
  click(within(1, kind("actions"))[0]);
  assert.deepEqual(calls, [], "a message the window no longer holds does nothing");
});

test("kept elements act on the conversation and draft of now; another conversation gets its own column", () => {
  const chat = conversation("dch_k");
  const view = column(chat, (window) => (window.messages = messages(chat, [1, {}], [2, {}])));
  const first = view.render();
  const renamed = { ...chat, name: "Renamed" };
  view.workspace.chats.set(chat.chat_id, renamed);
  const root = view.render();
  assert.equal(root, first);
  const calls = [];
  view.thread.showMessageActions = (conversation, message) => calls.push([conversation, message.message_id]);
  const actions = view.find(root, (node) => node.attributes?.["data-action"] === "message-actions");
  click(actions[0]);
  assert.deepEqual(calls, [[renamed, "msg_dch_k_1"]], "a kept bubble acts on the conversation listed now");

  const draft = view.thread.draft(chat.chat_id);
  const text = view.find(root, (node) => node.tag === "textarea")[0];
  text.value = "typed";
  draft.body = "typed";
  view.render();
  assert.equal(view.find(root, (node) => node.tag === "textarea")[0], text, "typing keeps the composer");
  draft.body = "";
  view.render();
  assert.equal(text.value, "", "a draft emptied by the page empties the kept composer");

  const other = conversation("dch_o");
  view.workspace.chats.set(other.chat_id, other);
  view.thread.chatId = other.chat_id;
  const switched = renderConversation(view.thread, other);
  assert.notEqual(switched, first);
  assert.equal(switched.attributes["data-chat"], "dch_o");
});

test("drawing reads the windows and drafts and changes none; selecting a conversation marks its window used and makes its draft", () => {
  const chat = conversation("dch_v");
  const view = column(chat, (window) => (window.messages = messages(chat, [1, {}])));
  for (let i = 1; i < cacheThreads; i += 1) view.thread.use(`dch_${i}`);
  const order = [...view.thread.windows.keys()];
  const drafts = new Map(view.thread.drafts);
  assert.equal(order[0], "dch_v", "the drawn conversation's window is the least recently used");
  view.render();
  assert.deepEqual([...view.thread.windows.keys()], order, "drawing a conversation does not reorder the windows");

  const other = conversation("dch_x");
  view.workspace.chats.set(other.chat_id, other);
  const empty = renderConversation(view.thread, other);
  assert.deepEqual([...view.thread.windows.keys()], order, "drawing one without a window makes none and drops none");
  assert.deepEqual(view.thread.drafts, drafts, "drawing one without a draft makes none");
  assert.equal(empty.attributes["data-chat"], "dch_x");
  assert.equal(view.find(empty, (node) => node.tag === "textarea").length, 0, "and shows nothing to write into");

  view.thread.select(other);
  assert.equal([...view.thread.windows.keys()].at(-1), "dch_x");
  assert.equal(view.thread.windows.has("dch_v"), false, "the least recently used window made room");
  const draft = view.thread.draftOf("dch_x");
  assert.ok(draft, "the selected conversation has its draft");
  const composer = view.find(renderConversation(view.thread, other), (node) => node.tag === "textarea");
  assert.equal(composer.length, 1, "and its composer");
  assert.equal(view.thread.draftOf("dch_x"), draft, "drawn from the draft made on selecting it");
  assert.equal(view.thread.draftOf("dch_v"), drafts.get("dch_v"), "the other conversation keeps its draft");
});

test("however a conversation is opened, its draft is there before it is drawn, and the composer writes into it", () => {
  const chat = conversation("dch_k");
  const other = conversation("dch_o");
  const forwarded = messageRecord(message(chat.chat_id, 1), chat);
  const cases = [
    ["from the list", (view) => view.workspace.selectChat(other)],
    [
      "by a jump to one of its messages",
      (view) => void view.thread.jumpTo(chat, { chat_id: other.chat_id, message_id: "msg_dch_o_1", sequence: 1 }),
    ],
    [
      "from the list after going back to it on a narrow window",
      (view) => {
        view.thread.back();
        view.workspace.selectChat(other);
      },
    ],
    [
      "as a forward's target",
      (view, dialogs) => {
        view.thread.showForward(forwarded);
        click(view.find(dialogs.at(-1).body, (node) => node.attributes?.["aria-label"] === other.chat_id)[0]);
      },
    ],
    [
      "and kept over a new realtime epoch",
      (view) => {
        view.workspace.selectChat(other);
        view.thread.invalidateHistory();
      },
    ],
  ];
  for (const [name, open] of cases) {
    const view = column(chat);
    view.workspace.chats.set(other.chat_id, other);
    open(view, view.dialogs);
    assert.equal(view.thread.chatId, other.chat_id, name);
    const draft = view.thread.draftOf(other.chat_id);
    assert.ok(draft, `${name}: a draft made by opening it`);
    const kept = [...view.thread.drafts.keys()];
    const root = renderConversation(view.thread, other);
    assert.deepEqual([...view.thread.drafts.keys()], kept, `${name}: drawing made no draft`);
    assert.equal(view.thread.draftOf(other.chat_id), draft, `${name}: nor replaced one`);
    assert.equal(draft.forward?.message_id ?? "", name === "as a forward's target" ? forwarded.message_id : "", name);
    const text = view.find(root, (node) => node.tag === "textarea")[0];
    assert.ok(text, `${name}: the composer is drawn`);
    text.value = "typed";
    text.listeners.input();
    assert.equal(draft.body, "typed", `${name}: typing goes into its draft`);
  }
});

test("the back button leaves the conversation for the list through the engine", () => {
  const chat = conversation("dch_b");
  const view = column(chat);
  const root = view.render();
  const renders = view.workspace.renders;
  click(view.find(root, (node) => String(node.className ?? "").includes("mobile-back"))[0]);
  assert.equal(view.workspace.mobileDetail, false);
  assert.equal(view.workspace.renders, renders + 1);
});

test("while the microphone is starting, the send button and Enter do nothing; both come back once it has answered", () => {
  const chat = conversation("dch_m");
  const view = column(chat);
  const draft = view.thread.draft(chat.chat_id);
  draft.body = "ready";
  const sent = [];
  view.thread.send = (conversation, sending) => sent.push(sending);
  const controls = (root) => ({
    send: view.find(root, (node) => node.attributes?.["data-action"] === "send")[0],
    text: view.find(root, (node) => node.tag === "textarea")[0],
  });
  const enter = { key: "Enter", shiftKey: false, isComposing: false, keyCode: 13, preventDefault() {} };
  const cases = [
    ["idle", false, 1],
    ["arming", true, 0],
    ["answered", false, 1],
  ];
  for (const [name, arming, sends] of cases) {
    view.thread.voicePending = arming;
    const { send, text } = controls(view.render());
    assert.equal(Object.hasOwn(send.attributes, "disabled"), arming, `${name}: send button disabled`);
    sent.length = 0;
    text.listeners.keydown(enter);
    assert.equal(sent.length, sends, `${name}: Enter sends`);
  }
});

test("where the drawn messages start while a conversation just opened or a page of older history lands", () => {
  const chat = conversation("grp_s", { type: "group" });
  const window = messages(chat, ...Array.from({ length: 60 }, (_, i) => [i + 1, {}]));
  const id = (n) => `msg_grp_s_${n}`;
  const cases = [
    ["nothing drawn yet: the newest part", "", false, false, 45],
    ["nothing drawn yet, older history put above: the newest part", "", true, false, 45],
    ["an older page put above: the part nearest to what is drawn", id(46), true, false, 30],
    ["its last part", id(31), true, true, 15],
    ["a part smaller than the budget", id(10), true, true, 0],
    ["another render meanwhile keeps the top", id(31), false, true, 30],
    ["no landing: a window that also holds the first message draws all", id(46), false, false, 0],
    ["the message drawn first is gone: all", "msg_other", true, true, 0],
    ["the first message already at the top", id(1), true, false, 0],
  ];
  for (const [name, first, continues, underway, expected] of cases) {
    assert.equal(landingStart(window, first, continues, underway, 15), expected, name);
  }
  assert.equal(landingStart(window.slice(0, 12), "", false, false, 15), 0, "nothing drawn yet, fewer than the budget: all");
});

test("an older page lands a part per frame, the older-page button back once it has landed", async () => {
  const chat = conversation("grp_l", { type: "group" });
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => [from + i, {}]);
  const view = column(chat, (window) => (window.messages = messages(chat, ...range(41, 50))));
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (callback) => frames.push(callback);
  try {
    const shown = (root) => view.find(root, (node) => node.tag === "article").map((node) => Number(node.attributes["data-message-sequence"]));
    const olderButton = (root) => view.find(root, (node) => node.attributes?.["data-action"] === "load-older").length === 1;
    const sequences = (from, to) => range(from, to).map(([n]) => n);
    let root = view.render();
    assert.deepEqual(shown(root), sequences(41, 50));
    assert.ok(olderButton(root));

    view.window.messages = messages(chat, ...range(11, 50));
    view.thread.prepending = true;
    root = view.render();
    assert.deepEqual(shown(root), sequences(41 - landingBudget, 50), "the part next to what was drawn");
    assert.ok(!olderButton(root), "no older-page button above a page still landing");
    view.thread.prepending = false;
    root = view.render();
    assert.deepEqual(shown(root), sequences(41 - landingBudget, 50), "a render meanwhile keeps the top");

    // After each frame the next part, nearest to what is drawn, until the whole page has landed.
    let top = 41 - landingBudget;
    while (frames.length > 0) {
      const renders = view.workspace.renders;
      for (const frame of frames.splice(0)) frame(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      assert.equal(view.workspace.renders, renders + 1, "the next part is drawn after the frame");
      assert.ok(view.thread.prepending, "and its height is added to the scroll position");
      root = view.render();
      view.thread.prepending = false;
      top = Math.max(11, top - landingBudget);
      assert.deepEqual(shown(root), sequences(top, 50));
    }
    assert.equal(top, 11, "the whole page landed");
    assert.ok(olderButton(root));

    // Back to the latest messages from a window away from them: the newest part first.
    view.window.current = false;
    root = view.render();
    assert.deepEqual(shown(root), sequences(11, 50));
    view.window.messages = messages(chat, ...range(101, 140));
    view.window.current = true;
    root = view.render();
    assert.deepEqual(shown(root), sequences(141 - landingBudget, 140), "the newest part of the latest page");
    assert.equal(frames.length, 1, "the rest lands after the frame");
    frames.length = 0;
    view.window.messages = messages(chat, ...range(101, 150));
    view.thread.prepending = false;
    root = view.render();
    assert.deepEqual(shown(root), sequences(141 - landingBudget, 150), "newer messages below a latest page still landing");
  } finally {
    globalThis.requestAnimationFrame = saved;
  }
});

test("a landing cut short by another conversation or none asks for no more parts of the old column", async () => {
  const chat = conversation("grp_c", { type: "group" });
  const other = conversation("grp_o", { type: "group" });
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => [from + i, {}]);
  const cases = [
    ["another conversation opened", (view) => {
      view.workspace.selectChat(other);
      return renderConversation(view.thread, other);
    }],
    ["the conversation removed", (view) => {
      view.workspace.removeChat(chat.chat_id);
      return renderConversation(view.thread, null);
    }],
  ];
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (callback) => frames.push(callback);
  try {
    for (const [name, leave] of cases) {
      const view = column(chat, (window) => (window.messages = messages(chat, ...range(41, 50))));
      const shown = (root) => view.find(root, (node) => node.tag === "article").length;
      let landings = 0;
      view.thread.continueLanding = () => (landings += 1);
      view.render();
      view.window.messages = messages(chat, ...range(11, 50));
      view.thread.prepending = true;
      assert.equal(shown(view.render()), 10 + landingBudget, `${name}: a page lands`);
      view.thread.prepending = false;
      assert.equal(frames.length, 1, `${name}: its next part waits for a frame`);

      const left = leave(view);
      for (const frame of frames.splice(0)) frame(0);
      await new Promise((resolve) => setTimeout(resolve, 0));
      assert.equal(landings, 0, `${name}: no part drawn after the frame`);
      assert.equal(view.thread.prepending, false, `${name}: nothing to add to a scroll position`);
      assert.equal(shown(left), 0, `${name}: nothing of the old conversation shown`);
      if (name !== "another conversation opened") continue;

      // Back in the conversation, its column is new and lands from its newest part, as on opening.
      view.workspace.selectChat(chat);
      assert.equal(shown(view.render()), landingBudget, `${name}: the newest part drawn on return`);
      assert.equal(frames.length, 1, `${name}: the rest lands after the frame`);
      frames.length = 0;
    }
  } finally {
    globalThis.requestAnimationFrame = saved;
  }
});

test("the unseen sample column: drawn a part per frame, hidden, without ids, emptied when done or a conversation drawn, gone when cancelled", async () => {
  const chat = conversation("grp_r", { type: "group" });
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (callback) => frames.push(callback);
  // Which of the engine's locale services each part makes: the first of
  // them loads locale data, so no part may make two kinds.
  const services = ["PluralRules", "NumberFormat", "DateTimeFormat"];
  const savedIntl = Object.fromEntries(services.map((name) => [name, Intl[name]]));
  /** @type {Set<string>[]} */
  const made = [];
  // The parts that format a date: the formatters are cached across the page,
  // so an earlier test may have made them all; formatting happens every time.
  /** @type {number[]} */
  const dated = [];
  const savedFormat = Object.getOwnPropertyDescriptor(Intl.DateTimeFormat.prototype, "format");
  Object.defineProperty(Intl.DateTimeFormat.prototype, "format", {
    configurable: true,
    get() {
      dated.push(part);
      return savedFormat.get.call(this);
    },
  });
  let part = 0;
  for (const name of services) {
    Intl[name] = new Proxy(savedIntl[name], {
      construct(target, args) {
        (made[part] ??= new Set()).add(name);
        return Reflect.construct(target, args);
      },
    });
  }
  const body = document.createElement("body");
  Object.defineProperty(body, "isConnected", { value: true });
  globalThis.document.body = body;
  const nextFrame = async () => {
    for (const frame of frames.splice(0)) frame(0);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  const cases = [
    ["left to finish", () => {}],
    ["cancelled", (setup, cancel) => cancel()],
    ["a conversation drawn", (setup) => renderConversation(setup.thread, chat)],
  ];
  try {
    for (const [name, interrupt] of cases) {
      const { setup } = opened(chat);
      const cancel = rehearseColumn(setup.thread);
      assert.equal(body.children.length, 0, `${name}: nothing before the first frame`);
      await nextFrame();
      const stage = body.children[0];
      assert.equal(stage?.attributes["aria-hidden"], "true", `${name}: hidden from assistive technology`);
      assert.ok(Object.hasOwn(stage.attributes, "inert"), `${name}: never focused or clicked`);
      assert.equal(frames.length, 1, `${name}: one part per frame`);
      if (name !== "left to finish") {
        interrupt(setup, cancel);
        await nextFrame();
        assert.equal(stage.children.length, 0, `${name}: emptied at the next frame`);
        assert.equal(body.children.length, name === "cancelled" ? 0 : 1, `${name}: the empty stage out only when cancelled`);
        assert.equal(frames.length, 0, `${name}: nothing more asked for`);
        cancel();
        assert.equal(body.children.length, 0, `${name}: gone once cancelled`);
        continue;
      }
      /** @type {Set<string>} */
      const seen = new Set();
      let parts = 1;
      let rowHalfDrawn = false;
      made.length = 0;
      dated.length = 0;
      while (frames.length > 0) {
        for (const node of stage.findAll(() => true)) {
          for (const kind of String(node.className ?? "").split(" ")) seen.add(kind);
          assert.ok(!Object.hasOwn(node.attributes, "id"), `${name}: no element of the sample has an id`);
        }
        const tags = new Set(stage.findAll(() => true).map((node) => node.tag));
        rowHalfDrawn ||= tags.has("textarea") && !seen.has("send");
        part = parts;
        await nextFrame();
        parts += 1;
      }
      assert.ok(parts > 3, `${name}: drawn in several parts`);
      assert.ok(rowHalfDrawn, `${name}: the composer's row is drawn a control at a time`);
      for (const [at, kinds] of made.entries()) {
        assert.ok(!kinds || kinds.size === 1, `${name}: part ${at} makes one kind of locale service, not ${[...(kinds ?? [])]}`);
      }
      const first = (service) => made.findIndex((kinds) => kinds?.has(service));
      assert.ok(first("PluralRules") > 0 && first("NumberFormat") > 0, `${name}: plural and number data loaded in parts of their own`);
      assert.ok(dated.length > 0 && Math.min(...dated) > first("NumberFormat"), `${name}: dates formatted only after the number data`);
      for (const kind of ["conversation-head", "composer", "message", "mine", "quote", "attachment-chip", "receipt", "sender"]) {
        assert.ok(seen.has(kind), `${name}: the sample showed ${kind}`);
      }
      assert.equal(stage.children.length, 0, `${name}: emptied once done`);
      assert.equal(body.children[0], stage, `${name}: the empty stage stays until cancelled`);
      cancel();
      assert.equal(body.children.length, 0, `${name}: gone once cancelled`);
    }
  } finally {
    globalThis.requestAnimationFrame = saved;
    Object.assign(Intl, savedIntl);
    Object.defineProperty(Intl.DateTimeFormat.prototype, "format", savedFormat);
    delete globalThis.document.body;
  }
});

/**
 * What a drawn element shows and how it acts on the page: its tag, text,
 * attributes, data, class, state and children; listeners left out.
 */
function shown(node) {
  if (node.tag === "#text") return node.text;
  const out = { tag: node.tag, attributes: node.attributes, dataset: node.dataset };
  for (const name of ["className", "hidden", "disabled", "value", "checked", "open"]) {
    if (Object.hasOwn(node, name)) out[name] = node[name];
  }
  out.children = node.children.map(shown);
  return out;
}

test("after each change of what the column draws, its kept parts show what a drawing from nothing shows", () => {
  const group = conversation("grp_d", {
    type: "group",
    name: "Team",
    description: "About",
    participant_a_user_id: "",
    participant_b_user_id: "",
    memberships: [{ user_id: me, role: "member" }, { user_id: peer, role: "member" }],
    latest_sequence: 7,
    read_sequence: 5,
    unread_count: 1,
  });
  const direct = conversation("dch_d");
  const secret = conversation("sch_d", { type: "secret" });
  const other = { user_id: "usr_other", display_name: "Other", nickname: "", username: "", status_text: "", has_avatar: false };
  const hit = (n, snippet = `text ${n}`) => ({ chat_id: group.chat_id, message_id: `msg_grp_d_${n}`, sequence: n, snippet });
  const reply = (view, chat) => messageRecord(message(chat.chat_id, 5), chat);
  const language = (locale) => (view) => Object.assign(view.workspace.app, { t: copy(locale), locale });
  const changes = [
    ["another language", language("ru")],
    ["the conversation renamed", (view, chat) => view.workspace.chats.set(chat.chat_id, { ...chat, name: "Renamed" })],
    ["another description", (view, chat) => view.workspace.chats.set(chat.chat_id, { ...chat, description: "New" })],
    ["the conversation closed", (view, chat) => view.workspace.chats.set(chat.chat_id, { ...chat, lifecycle_state: "closed" })],
    ["the closed conversation in another language", language("en")],
    ["the conversation open again", (view, chat) => view.workspace.chats.set(chat.chat_id, { ...chat, lifecycle_state: "active" })],
    ["the peer's profile arrives", (view) => view.people.set(peer, { ...other, user_id: peer, display_name: "Peer Name" })],
    ["the peer's picture arrives", (view) => view.workspace.avatars.set(peer, "blob:peer")],
    ["a sender's name arrives", (view) => view.names.set(peer, "Renamed Peer")],
    ["a load fails", (view) => (view.window.error = "failed")],
    ["another failure", (view) => (view.window.error = "offline")],
    ["the failure in another language", language("ru")],
    ["the failure is gone", (view) => (view.window.error = "")],
    ["the older-page button in another language", language("en")],
    ["loading older history", (view) => (view.window.loading = true)],
    ["the older page landed", (view) => (view.window.loading = false)],
    ["no older history", (view) => (view.window.end = true)],
    ["a detached window", (view) => (view.window.current = false)],
    ["the way back in another language", language("ru")],
    ["the latest messages again", (view) => (view.window.current = true)],
    ["the search opened", (view) => Object.assign(view.window, { finding: true, search: "text" })],
    ["hits outside the window", (view) => (view.window.searchHits = [hit(100), hit(101)])],
    ["a hit's snippet changes", (view) => (view.window.searchHits = [hit(100, "other words"), hit(101)])],
    ["more hits to ask for", (view) => (view.window.searchMore = true)],
    ["the hits in another language", language("en")],
    ["asking for more hits", (view) => (view.window.searchBusy = true)],
    ["the hits arrived", (view) => (view.window.searchBusy = false)],
    ["the search closed", (view) => Object.assign(view.window, { finding: false, search: "", searchHits: [], searchMore: false })],
    ["a draft failed", (view, chat) => (view.thread.draft(chat.chat_id).error = "failed")],
    ["another draft failure", (view, chat) => (view.thread.draft(chat.chat_id).error = "offline")],
    ["a draft sending", (view, chat) => (view.thread.draft(chat.chat_id).sending = true)],
    ["the draft sent", (view, chat) => Object.assign(view.thread.draft(chat.chat_id), { sending: false, error: "" })],
    ["a reply", (view, chat) => (view.thread.draft(chat.chat_id).reply = reply(view, chat))],
    ["another reply", (view, chat) => (view.thread.draft(chat.chat_id).reply = messageRecord(message(chat.chat_id, 6), chat))],
    ["the reply in another language", language("ru")],
    ["an edit", (view, chat) => Object.assign(view.thread.draft(chat.chat_id), { reply: null, editing: reply(view, chat) })],
    ["the edit dropped", (view, chat) => (view.thread.draft(chat.chat_id).editing = null)],
    ["a message edited", (view, chat) => (view.window.messages = messages(chat, [5, { body: "changed" }], [6, {}], [7, {}]))],
    ["a message removed", (view, chat) => (view.window.messages = messages(chat, [5, { body: "changed" }], [7, {}]))],
    ["every message gone", (view) => (view.window.messages = [])],
    ["not loaded", (view) => (view.window.loaded = false)],
  ];
  for (const chat of [group, direct, secret]) {
    const people = new Map();
    // From sequence 5, so that older history is there to ask for.
    const view = column(chat, (window) => (window.messages = messages(chat, [5, {}], [6, {}], [7, {}])));
    view.people = people;
    Object.assign(view.workspace, {
      contacts: new Map(),
      people,
      person: (id) => people.get(id) ?? null,
      t: (key) => view.workspace.app.t(key),
      chatName: Workspace.prototype.chatName,
      renderAvatar: Workspace.prototype.renderAvatar,
      renderChatAvatar: Workspace.prototype.renderChatAvatar,
    });
    view.render();
    for (const [name, change] of changes) {
      change(view, view.workspace.chats.get(chat.chat_id) ?? chat);
      const current = view.workspace.chats.get(chat.chat_id);
      const kept = shown(renderConversation(view.thread, current));
      // The same engine state in an engine that has drawn nothing yet.
      const fresh = Object.assign(Object.create(Object.getPrototypeOf(view.thread)), view.thread);
      assert.deepEqual(kept, shown(renderConversation(fresh, current)), `${chat.type}: ${name}`);
    }
  }
});

test("a profile read again unchanged keeps the header, and a press held on its buttons", () => {
  const chat = conversation("dch_p");
  const people = new Map([[peer, { user_id: peer, display_name: "Peer", nickname: "", username: "", status_text: "", has_avatar: false }]]);
  const view = column(chat);
  Object.assign(view.workspace, {
    person: (id) => people.get(id) ?? null,
    t: (key) => view.workspace.app.t(key),
    chatName: Workspace.prototype.chatName,
    renderAvatar: Workspace.prototype.renderAvatar,
    renderChatAvatar: Workspace.prototype.renderChatAvatar,
  });
  const head = () => view.find(view.render(), (node) => node.tag === "header")[0];
  const before = head();
  people.set(peer, { ...people.get(peer) });
  assert.equal(head(), before);
  people.set(peer, { ...people.get(peer), display_name: "Renamed" });
  assert.notEqual(head(), before, "a new name draws it again");
});
