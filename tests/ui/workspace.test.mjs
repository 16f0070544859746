import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import { avatarRefusal, changeAvatar, changedConsent, saveConsent } from "../../ui/dist/messenger/account.js";
import { clientId } from "../../ui/dist/messenger/model.js";
import {
  eligible,
  groupPersonLabel,
  renderNavigator,
  renderRail,
  rowMargin,
  rowPitch,
  rowRanges,
  typedMode,
  unreadCaption,
} from "../../ui/dist/messenger/navigator.js";
import { copy } from "../../ui/dist/messenger/text.js";
import {
  Workspace,
  exactQuery,
  maxAvatars,
  maxPeople,
  nextCursor,
  remember,
  sortChats,
  staleChats,
} from "../../ui/dist/messenger/workspace.js";
import { installHost, removeHost } from "./host.mjs";
import { deferred, installFakeDocument, installFileReader } from "./thread-fixture.mjs";

afterEach(removeHost);

/**
 * A page with one workspace whose gateway answers come from `answers` by
 * operation: a function of the request (answering {status, body} or a body
 * for 200), or a body answered with 200.
 */
function signedIn(answers = {}) {
  const sent = [];
  installHost({
    invoke: async (_command, args) => {
      const { operation, ...rest } = args.request;
      sent.push({ operation, ...rest });
      let answer = answers[operation];
      if (typeof answer === "function") answer = await answer(rest, sent);
      if (answer && typeof answer === "object" && "status" in answer && "body" in answer) return answer;
      return { status: 200, body: answer ?? {} };
    },
  });
  const app = {
    t: copy("ru"),
    theme: "light",
    locale: "ru",
    renders: 0,
    closed: [],
    workspace: null,
    render() {
      this.renders += 1;
    },
    closeWorkspace(notice) {
      this.closed.push(notice);
      const old = this.workspace;
      this.workspace = null;
      old?.dispose();
    },
    applyAppearance(theme, locale) {
      this.theme = theme;
      this.locale = locale;
    },
  };
  const workspace = new Workspace(app, { accountId: "usr_me", persistence: "session_only" }, "realm");
  app.workspace = workspace;
  return { app, workspace, sent };
}

const chat = (id, created, extra = {}) => ({
  chat_id: id,
  type: "group",
  name: id,
  description: "",
  owner_user_id: "",
  participant_a_user_id: "",
  participant_b_user_id: "",
  avatar_asset_id: "",
  latest_sequence: 0,
  read_sequence: 0,
  unread_count: 0,
  updated_at: "",
  created_at: created,
  lifecycle_state: "active",
  participation: "member",
  member_count: 0,
  memberships: [],
  ...extra,
});

const person = (id, extra = {}) => ({
  user_id: id,
  display_name: "",
  nickname: "",
  username: "",
  status_text: "",
  has_avatar: false,
  ...extra,
});

test("the next list cursor needs both a time and an id", () => {
  const cases = [
    ["both", { next_before_created_at: "2026-01-02T00:00:00Z", next_before_conversation_id: "grp_a" },
      { before_created_at: "2026-01-02T00:00:00Z", before_conversation_id: "grp_a" }],
    ["no id", { next_before_created_at: "2026-01-02T00:00:00Z" }, null],
    ["empty time", { next_before_created_at: "", next_before_conversation_id: "grp_a" }, null],
    ["id that is no identifier", { next_before_created_at: "x", next_before_conversation_id: "a b" }, null],
    ["time cut to 40", { next_before_created_at: "t".repeat(60), next_before_conversation_id: "c" },
      { before_created_at: "t".repeat(40), before_conversation_id: "c" }],
    ["not an object", [], null],
  ];
  for (const [name, answer, expected] of cases) assert.deepEqual(nextCursor(answer), expected, name);
});

test("a first page forgets only the conversations that lie within it", () => {
  const known = [
    chat("new", "2026-03-01T00:00:00Z"),
    chat("old", "2026-01-01T00:00:00Z"),
    chat("odd", "not a time"),
    chat("kept", "2026-03-02T00:00:00Z"),
  ];
  const received = [chat("kept", "2026-03-02T00:00:00Z")];
  const cursor = { before_created_at: "2026-02-01T00:00:00Z", before_conversation_id: "x" };
  const cases = [
    ["no next page: every missing one", null, ["new", "old", "odd"]],
    ["a next page: those created after its time", cursor, ["new"]],
    ["an unparseable cursor time keeps them", { ...cursor, before_created_at: "soon" }, []],
  ];
  for (const [name, next, expected] of cases) assert.deepEqual(staleChats(known, received, next), expected, name);
});

test("the list is ordered by latest activity, compared as text", () => {
  const list = [
    chat("a", "2026-01-01T00:00:00Z"),
    chat("b", "2026-01-01T00:00:00Z", { updated_at: "2026-05-01T00:00:00Z" }),
    chat("c", "2026-02-01T00:00:00Z"),
  ];
  assert.deepEqual(sortChats(list).map((c) => c.chat_id), ["b", "c", "a"]);
});

test("the list filter and its order follow every change of the records", () => {
  const { workspace } = signedIn();
  const put = (record) => workspace.chats.set(record.chat_id, record);
  put(chat("a", "2026-01-01T00:00:00Z", { name: "Команда" }));
  put(chat("b", "2026-02-01T00:00:00Z", { name: "Книжный клуб" }));
  put(chat("c", "2026-03-01T00:00:00Z", { name: "КОМАНДА поддержки" }));
  const ids = (query) => workspace.filteredChats(query).map((record) => record.chat_id);
  assert.deepEqual(ids(""), ["c", "b", "a"], "newest first");
  assert.deepEqual(ids("  команда "), ["c", "a"], "trimmed, in any case");
  // A replaced record moves; an added one appears; a dropped one goes; a renamed one is found by its new name.
  put(chat("a", "2026-01-01T00:00:00Z", { name: "Команда", updated_at: "2026-04-01T00:00:00Z" }));
  assert.deepEqual(ids(""), ["a", "c", "b"], "replaced");
  put(chat("d", "2026-05-01T00:00:00Z", { name: "Новая команда" }));
  assert.deepEqual(ids("команда"), ["d", "a", "c"], "added");
  workspace.chats.delete("c");
  assert.deepEqual(ids("команда"), ["d", "a"], "dropped");
  put(chat("b", "2026-02-01T00:00:00Z", { name: "Команда книг" }));
  assert.deepEqual(ids("команда"), ["d", "a", "b"], "renamed");
  // The caller's copy is its own; the shared list cannot be changed.
  workspace.sortedChats().reverse();
  assert.deepEqual(ids(""), ["d", "a", "b"], "a caller's change stays with the caller");
  assert.throws(() => workspace.filteredChats("").reverse(), TypeError, "the shared list");
  assert.deepEqual(ids(""), ["d", "a", "b"], "the shared list unchanged");
});

test("bounded caches drop the least recently remembered first", () => {
  const map = new Map();
  for (let i = 0; i < 3; i += 1) remember(map, `k${i}`, i, 3);
  remember(map, "k0", 0, 3); // seen again: now the most recent
  assert.deepEqual(remember(map, "k3", 3, 3), [["k1", 1]]);
  assert.deepEqual([...map.keys()], ["k2", "k0", "k3"]);

  const { workspace } = signedIn();
  for (let i = 0; i <= maxPeople; i += 1) workspace.rememberPerson(person(`usr_${i}`));
  assert.equal(workspace.people.size, maxPeople);
  assert.equal(workspace.people.has("usr_0"), false);
  assert.equal(workspace.people.has(`usr_${maxPeople}`), true);
});

test("the 56th avatar drops the first one loaded and revokes its URL", async () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).toString("base64");
  const { workspace } = signedIn({ profile_avatar: { bytes_base64: png, content_type: "image/png" } });
  const revoked = [];
  const revoke = URL.revokeObjectURL;
  URL.revokeObjectURL = (url) => revoked.push(url);
  try {
    const urls = [];
    for (let i = 0; i <= maxAvatars; i += 1) {
      await workspace.loadAvatar(person(`usr_${i}`, { has_avatar: true }));
      urls.push(workspace.avatars.get(`usr_${i}`));
    }
    assert.equal(workspace.avatars.size, maxAvatars);
    assert.equal(workspace.avatars.has("usr_0"), false);
    assert.deepEqual(revoked, [urls[0]]);
    assert.ok(urls.every((url) => url.startsWith("blob:")));
  } finally {
    URL.revokeObjectURL = revoke;
  }
});

test("an avatar of a type that is no picture is not kept", async () => {
  const { workspace } = signedIn({ profile_avatar: { bytes_base64: "aGVsbG8=", content_type: "text/plain" } });
  await workspace.loadAvatar(person("usr_a", { has_avatar: true }));
  assert.equal(workspace.avatars.size, 0);
});

test("the unread badge caps at 99+", () => {
  const cases = [[1, "1"], [99, "99"], [100, "99+"], [5000, "99+"]];
  for (const [count, caption] of cases) assert.equal(unreadCaption(count), caption, String(count));
});

test("a long list draws the rows in view with a margin, and the focused row wherever it is", () => {
  const view = 800;
  const cases = [
    ["an empty list", 0, 0, -1, []],
    ["the top of a long list", 0, -1, -1, [[0, 36]]],
    ["the middle", 1000 * rowPitch, -1, -1, [[972, 1044]]],
    ["a few rows further: the same rows", 1005 * rowPitch, -1, -1, [[972, 1044]]],
    ["the end", 5000 * rowPitch, -1, -1, [[4956, 5000]]],
    ["a short list scrolled past its end", 1000 * rowPitch, 3, -1, [[0, 3]]],
    ["a focused row far above keeps its neighbours", 1000 * rowPitch, -1, 3, [[2, 5], [972, 1044]]],
    ["a focused row at the very top", 1000 * rowPitch, -1, 0, [[0, 2], [972, 1044]]],
    ["a focused row in view adds nothing", 1000 * rowPitch, -1, 1000, [[972, 1044]]],
    ["a focused row just below joins the drawn rows", 1000 * rowPitch, -1, 1044, [[972, 1046]]],
    ["a focused index outside the list is ignored", 0, -1, 9000, [[0, 36]]],
  ];
  for (const [name, top, count, focused, expected] of cases) {
    assert.deepEqual(rowRanges(count === -1 ? 5000 : count, top, view, focused), expected, name);
  }
  // Wherever the list stands, every row in view is drawn with at least the margin around it.
  for (let top = 0; top <= 5000 * rowPitch; top += 337) {
    const [[start, end]] = rowRanges(5000, top, view);
    const from = Math.min(top, 5000 * rowPitch - view);
    const first = Math.floor(from / rowPitch);
    const last = Math.ceil((from + view) / rowPitch);
    assert.ok(start <= Math.max(0, first - rowMargin) && end >= Math.min(5000, last + rowMargin), String(top));
    assert.ok(end - start <= last - first + 2 * rowMargin + 24, String(top));
  }
});

test("typing in the list filter switches to people search for addresses and telephone numbers", () => {
  const cases = [
    ["a name filters the list", "local", "Анна", "local"],
    ["an address", "local", "anna@tamzo.local", "people"],
    ["a telephone number", "local", "+7 900 555-01-02", "people"],
    ["too short for a number", "local", "12345", "local"],
    ["other modes stay", "group", "a@b", "group"],
  ];
  for (const [name, mode, text, expected] of cases) assert.equal(typedMode(mode, text), expected, name);
  const exact = [["usr_anna", true], ["anna@x", true], ["+7 (900) 555 01 02", true], ["Анна", false], ["usr", false]];
  for (const [query, expected] of exact) assert.equal(exactQuery(query), expected, query);
});

test("people search: one character waits, a name without results asks again without the mode, an id asks exactly", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { workspace, sent } = signedIn({
    people_search: (request) =>
      request.body.mode === "display_name" ? { results: [] } : { results: [{ user_id: "usr_anna", display_name: "Анна" }] },
  });
  workspace.updateSearch("people", "А");
  t.mock.timers.tick(1000);
  assert.equal(sent.length, 0);
  assert.equal(workspace.search.loading, false);

  workspace.updateSearch("people", "Анна");
  assert.equal(workspace.search.loading, true);
  t.mock.timers.tick(274);
  assert.equal(sent.length, 0);
  t.mock.timers.tick(1);
  await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(
    sent.map((s) => s.body),
    [{ q: "Анна", limit: 30, mode: "display_name" }, { q: "Анна", limit: 30 }],
  );
  assert.deepEqual(workspace.search.results.map((p) => p.user_id), ["usr_anna"]);

  sent.length = 0;
  const page = await workspace.findPeople("usr_anna", "", () => true);
  assert.deepEqual(sent.map((s) => s.body), [{ q: "usr_anna", limit: 30 }]);
  assert.equal(page.people.length, 1);
});

test("a newer search makes an older answer irrelevant", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let release;
  const { workspace } = signedIn({
    conversations_search: () => new Promise((resolve) => (release = resolve)),
  });
  workspace.updateSearch("group", "кино");
  t.mock.timers.tick(275);
  const first = workspace.search;
  workspace.updateSearch("group", "книги");
  release({ results: [{ chat_id: "grp_x", type: "group", name: "Кино" }] });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(first.results, []);
  assert.notEqual(workspace.search, first);
});

test("unnamed conversations fall back to the peer's name, then their type", () => {
  const { workspace } = signedIn();
  workspace.rememberPerson(person("usr_anna", { display_name: "Анна" }));
  const direct = (extra) => chat("dch_1", "", { type: "direct", name: "", participant_a_user_id: "usr_me", ...extra });
  const cases = [
    ["direct with a known peer", direct({ participant_b_user_id: "usr_anna" }), "Анна"],
    ["direct with an unknown peer and a name", direct({ participant_b_user_id: "usr_x", name: "Старый" }), "Старый"],
    ["direct with nothing", direct({ participant_b_user_id: "usr_x" }), "Личный чат"],
    ["group with a name", chat("grp_1", "", { name: "Книги" }), "Книги"],
    ["group without", chat("grp_1", "", { name: "" }), "Группа"],
    ["channel without", chat("chn_1", "", { type: "channel", name: "" }), "Канал"],
  ];
  for (const [name, record, expected] of cases) assert.equal(workspace.chatName(record), expected, name);
});

test("a conversation's avatar shows its peer, else its own name, else a participant's initials, never its type's", () => {
  const undo = installFakeDocument();
  try {
    const { workspace } = signedIn();
    workspace.rememberPerson(person("usr_anna", { display_name: "Анна Ким" }));
    const direct = (extra) => chat("dch_1", "", { type: "direct", name: "", participant_a_user_id: "usr_me", ...extra });
    const cases = [
      ["direct with a known peer", direct({ participant_b_user_id: "usr_anna", name: "Старый" }), "АК"],
      ["direct with an unknown peer and a name", direct({ participant_b_user_id: "usr_x", name: "Старый чат" }), "СЧ"],
      ["direct with nothing", direct({ participant_b_user_id: "usr_x" }), "У"],
      ["secret with nothing", direct({ type: "secret", participant_b_user_id: "usr_x" }), "У"],
      ["group with a name", chat("grp_1", "", { name: "Книжный клуб" }), "КК"],
      ["group without", chat("grp_1", "", { name: "" }), "У"],
      ["channel without", chat("chn_1", "", { type: "channel", name: "" }), "У"],
    ];
    for (const [name, record, expected] of cases) assert.equal(workspace.renderChatAvatar(record).textContent, expected, name);
  } finally {
    undo();
  }
});

test("group and channel ids get their prefix and 32 hexadecimal digits", () => {
  for (const prefix of ["grp_", "chn_"]) assert.match(clientId(prefix), new RegExp(`^${prefix}[0-9a-f]{32}$`));
});

test("member labels and picker candidates", () => {
  const cases = [
    ["both differ", person("usr_a", { display_name: "Анна", nickname: "anna" }), "Анна (anna)"],
    ["both equal", person("usr_a", { display_name: "anna", nickname: "anna" }), "anna"],
    ["nickname only", person("usr_a", { nickname: "anna" }), "anna"],
    ["name equal to the id counts as absent", person("anna", { display_name: "anna", nickname: "Аня" }), "Аня"],
    ["nothing", person("usr_a"), "Участник"],
    ["unknown", null, "Участник"],
  ];
  for (const [name, record, expected] of cases) assert.equal(groupPersonLabel(record, "Участник"), expected, name);
  assert.equal(eligible(person("usr_me"), "usr_me"), false);
  assert.equal(eligible(person(`usr_${"x".repeat(125)}`), "usr_me"), false);
  assert.equal(eligible(person("usr_a"), "usr_me", new Set(["usr_a"])), false);
  assert.equal(eligible(person("usr_a"), "usr_me"), true);
});

test("refreshes never overlap: a second call answers the same promise", async () => {
  let release;
  const { workspace, sent } = signedIn({
    conversations_list: () => new Promise((resolve) => (release = resolve)),
    contacts_list: { contacts: [] },
  });
  const first = workspace.refresh(false);
  assert.equal(workspace.refresh(false), first);
  await new Promise((resolve) => setImmediate(resolve));
  release({ conversations: [] });
  assert.equal(await first, true);
  assert.deepEqual(sent.map((s) => s.operation).sort(), ["contacts_list", "conversations_list"]);
  assert.equal(workspace.ready, true);
  assert.ok(workspace.lastRefresh > 0);
});

test("the list pages with an exclusive cursor; a first page again keeps appended pages", async () => {
  const page = (ids, next) => ({
    conversations: ids.map(([id, created]) => ({ chat_id: id, type: "group", name: id, created_at: created })),
    ...(next ? { next_before_created_at: next[0], next_before_conversation_id: next[1] } : {}),
  });
  const answers = [
    page([["grp_b", "2026-03-02T00:00:00Z"], ["grp_a", "2026-03-01T00:00:00Z"]], ["2026-03-01T00:00:00Z", "grp_a"]),
    page([["grp_old", "2026-01-01T00:00:00Z"]], null),
    page([["grp_new", "2026-04-01T00:00:00Z"], ["grp_b", "2026-03-02T00:00:00Z"]], ["2026-02-15T00:00:00Z", "grp_q"]),
  ];
  const { workspace, sent } = signedIn({ conversations_list: () => answers.shift() });
  assert.equal(await workspace.loadChats(true), false, "no cursor yet");
  assert.equal(await workspace.loadChats(false), true);
  assert.equal(await workspace.loadChats(true), true);
  assert.equal(workspace.paged, true);
  assert.equal(workspace.cursor, null);
  assert.deepEqual(sent[1].query, { limit: 40, before_created_at: "2026-03-01T00:00:00Z", before_conversation_id: "grp_a" });
  // The first page again: grp_a lies within it and is gone; grp_old lies beyond its cursor.
  assert.equal(await workspace.loadChats(false), true);
  assert.deepEqual([...workspace.chats.keys()].sort(), ["grp_b", "grp_new", "grp_old"]);
  assert.equal(workspace.cursor, null, "an appended list keeps its own cursor");
});

test("finding a conversation again walks the list from its own place", async () => {
  const group = chat("grp_find", "2026-03-01T00:00:00Z");
  const cases = [
    {
      name: "found on its page",
      pages: [{ conversations: [{ chat_id: "grp_find", type: "group", name: "Найдено", created_at: "2026-03-01T00:00:00Z" }] }],
      roster: false,
      expect: (result) => assert.equal(result.name, "Найдено"),
    },
    {
      name: "a next page that begins earlier proves it gone",
      pages: [{ conversations: [], next_before_created_at: "2026-02-01T00:00:00Z", next_before_conversation_id: "grp_z" }],
      roster: false,
      code: ["forbidden", 403],
    },
    {
      name: "no further page proves it gone",
      pages: [{ conversations: [] }],
      roster: true,
      code: ["forbidden", 403],
    },
    {
      name: "a roster walk whose answer repeats its cursor",
      pages: [
        { conversations: [], next_before_created_at: "2026-03-01T00:00:00Z", next_before_conversation_id: "grp_fin" },
      ],
      roster: true,
      code: ["invalid_gateway_response", 0],
    },
    {
      name: "a later page without it: readable but unverified",
      pages: [{ conversations: [], next_before_created_at: "2026-03-01T00:00:00Z", next_before_conversation_id: "grp_zz" }],
      roster: false,
      messages: true,
      expect: (result) => {
        assert.equal(result.lifecycle_state, "unverified");
        assert.deepEqual(result.memberships, []);
      },
    },
  ];
  for (const row of cases) {
    const { workspace, sent } = signedIn({
      conversations_list: () => row.pages.shift() ?? { conversations: [] },
      message_list: { messages: [] },
    });
    const outcome = workspace.verifyExisting(group, { requireRoster: row.roster });
    if (row.code) {
      await assert.rejects(outcome, (failure) => failure.code === row.code[0] && failure.status === row.code[1], row.name);
    } else {
      row.expect(await outcome);
    }
    assert.deepEqual(sent[0].query, { limit: 40, before_created_at: "2026-03-01T00:00:00Z", before_conversation_id: "grp_fin" }, row.name);
    assert.equal(sent.some((s) => s.operation === "message_list"), Boolean(row.messages), row.name);
  }
});

test("a 401 or an expired session from any call ends the workspace with its notice", async () => {
  const cases = [
    ["401", { status: 401, body: { error: "unauthorized" } }],
    ["session_expired", { status: 0, body: { error: "session_expired" } }],
  ];
  for (const [name, reply] of cases) {
    const { app, workspace } = signedIn({ contacts_list: reply });
    assert.equal(await workspace.loadContacts(), false, name);
    assert.deepEqual(app.closed, ["sessionEnded"], name);
    assert.equal(workspace.disposed, true, name);
    await assert.rejects(workspace.request("contacts_list"), (failure) => failure.code === "workspace_closed");
  }
});

test("a revalidation drops the selected conversation when it is no longer readable", async () => {
  const { workspace } = signedIn({
    conversations_list: { conversations: [] },
    message_list: { status: 404, body: { error: "not_found" } },
  });
  const group = chat("grp_gone", "");
  workspace.chats.set(group.chat_id, group);
  workspace.thread.chatId = group.chat_id;
  workspace.revalidateMembership();
  assert.equal(workspace.revalidating, true);
  assert.equal(workspace.chats.size, 0);
  assert.equal(await workspace.loadChats(false), true);
  assert.equal(workspace.revalidating, false);
  assert.equal(workspace.thread.chatId, "");
});

test("privacy sends exactly the keys that changed, one per request", async () => {
  const cases = [
    [{ email: false, phone: false }, { email: false, phone: true }, ["phone"]],
    [{ email: true, phone: false }, { email: false, phone: true }, ["email", "phone"]],
    [{ email: true, phone: true }, { email: true, phone: true }, []],
  ];
  for (const [current, chosen, keys] of cases) assert.deepEqual(changedConsent(current, chosen), keys);

  const { workspace, sent } = signedIn({
    discovery_consent_update: (request) => ({ email: false, phone: request.body.phone === true }),
  });
  workspace.settings.consent = { email: false, phone: false };
  await saveConsent(workspace, { email: false, phone: true });
  assert.deepEqual(sent.map((s) => [s.operation, s.body]), [["discovery_consent_update", { phone: true }]]);
  assert.deepEqual(workspace.settings.consent, { email: false, phone: true });
  assert.equal(workspace.settings.feedback, "");
  assert.equal(workspace.settings.consentFeedback, "saved");
});

test("an avatar over 5 MiB or of another type is refused without a request", async () => {
  const file = (name, type, size) => Object.assign(new Blob([new Uint8Array(size)], { type }), { name });
  const cases = [
    ["6 MiB PNG", file("me.png", "image/png", 6 * 1024 * 1024), "fileRejected"],
    ["a PDF", file("me.pdf", "application/pdf", 100), "fileRejected"],
    ["a GIF", file("me.gif", "image/gif", 100), "fileRejected"],
  ];
  for (const [name, blob, key] of cases) {
    const { workspace, sent } = signedIn();
    await changeAvatar(workspace, blob);
    assert.equal(workspace.settings.feedback, key, name);
    assert.deepEqual(sent, [], name);
  }
  assert.equal(avatarRefusal({ blob: new Blob([new Uint8Array(5_242_880)]), name: "a.png", mime: "image/png", kind: "photo" }), "");
});

test("a first page is drawn with the list no longer loading, so that the next page can be asked for", async () => {
  const { app, workspace } = signedIn({
    conversations_list: {
      conversations: [{ chat_id: "grp_a", type: "group", name: "A", created_at: "2026-03-01T00:00:00Z" }],
      next_before_created_at: "2026-03-01T00:00:00Z",
      next_before_conversation_id: "grp_a",
    },
  });
  const drawn = [];
  app.render = () => drawn.push(workspace.listLoading);
  assert.equal(await workspace.loadChats(false), true);
  assert.deepEqual(drawn, [false]);
  assert.notEqual(workspace.cursor, null);
});

test("the rail and the list column's header stay the same elements until what they show changes", () => {
  const undo = installFakeDocument();
  globalThis.HTMLInputElement = class {};
  try {
    const { app, workspace } = signedIn();
    const parts = () => {
      const list = renderNavigator(workspace);
      return { rail: renderRail(workspace), header: list.findAll((node) => node.tag === "header")[0] };
    };
    const cases = [
      ["a conversation opened", () => (workspace.thread.chatId = "grp_a"), []],
      ["offline", () => (app.offline = true), ["header"]],
      ["another search mode", () => (workspace.search = { ...workspace.search, mode: "messages" }), ["header"]],
      ["the dark theme", () => (app.theme = "dark"), ["rail"]],
      ["another language", () => (app.t = copy("en")), ["rail", "header"]],
      ["the contacts tab", () => (workspace.tab = "contacts"), ["rail", "header"]],
    ];
    let before = parts();
    assert.ok(before.header, "the list column has a header");
    for (const [name, change, rebuilt] of cases) {
      change();
      const after = parts();
      const fresh = Object.keys(after).filter((part) => after[part] !== before[part]);
      assert.deepEqual(fresh, rebuilt, name);
      before = after;
    }
  } finally {
    delete globalThis.HTMLInputElement;
    undo();
  }
});

test("on a narrow window the settings menu's profile button shows the profile", () => {
  const undo = installFakeDocument();
  globalThis.HTMLInputElement = class {};
  try {
    const { app, workspace } = signedIn();
    workspace.changeTab("settings");
    workspace.mobileDetail = false;
    const click = (root, test) => root.findAll(test)[0].listeners.click();
    const renders = app.renders;
    click(renderNavigator(workspace), (node) => node.attributes?.["data-action"] === "profile");
    assert.deepEqual([workspace.mobileDetail, app.renders], [true, renders + 1]);
  } finally {
    delete globalThis.HTMLInputElement;
    undo();
  }
});

test("after each change of what they show, the kept rail and list header show what a drawing from nothing shows", () => {
  const undo = installFakeDocument();
  globalThis.HTMLInputElement = class {};
  try {
    const { app, workspace } = signedIn();
    const shown = shownNode;
    const parts = (ws) => {
      const header = renderNavigator(ws).findAll((node) => node.tag === "header")[0];
      return { rail: shown(renderRail(ws)), header: header && shown(header) };
    };
    const search = (mode, query) => () => (workspace.search = { ...workspace.search, mode, query });
    const cases = [
      ["the dark theme", () => (app.theme = "dark")],
      ["another language", () => (app.t = copy("en"))],
      ["offline", () => (app.offline = true)],
      ["a notice", () => (workspace.feedback = "denied")],
      ["another notice", () => (workspace.feedback = "failed")],
      ["the notice gone", () => (workspace.feedback = "")],
      ["a query typed", search("local", "ab")],
      ["people search", search("people", "ab")],
      ["message search", search("messages", "ab")],
      ["the query gone", search("local", "")],
      ["the contacts tab", () => (workspace.tab = "contacts")],
      ["contacts in another language", () => (app.t = copy("ru"))],
      ["the chats tab", () => (workspace.tab = "chats")],
      ["online", () => (app.offline = false)],
      ["the light theme", () => (app.theme = "light")],
    ];
    parts(workspace);
    for (const [name, change] of cases) {
      change();
      const kept = parts(workspace);
      // The same state in a workspace that has drawn nothing yet.
      const fresh = Object.assign(Object.create(Workspace.prototype), workspace);
      assert.deepEqual(kept, parts(fresh), name);
    }
  } finally {
    delete globalThis.HTMLInputElement;
    undo();
  }
});

/**
 * The fake document and the globals the conversation list's rows need;
 * answers what takes them away again.
 */
function listEnvironment() {
  const undo = installFakeDocument();
  globalThis.HTMLInputElement = class {};
  globalThis.HTMLElement = class {};
  globalThis.window = { innerHeight: 800 };
  return () => {
    delete globalThis.HTMLInputElement;
    delete globalThis.HTMLElement;
    delete globalThis.window;
    undo();
  };
}

test("the list's failure and its retry show only in place of an empty list", async () => {
  const undo = listEnvironment();
  try {
    const { app, workspace, sent } = signedIn();
    app.scrollOffset = () => 0;
    workspace.ready = true;
    workspace.listError = "offline";
    const drawn = () => {
      const list = renderNavigator(workspace);
      const find = (test) => list.findAll(test);
      return {
        rows: find((node) => Object.hasOwn(node.attributes, "data-chat-row")).length,
        retries: find((node) => node.attributes?.["data-action"] === "retry"),
        texts: find((node) => String(node.className ?? "").includes("status")).map((node) => node.textContent),
      };
    };
    const empty = drawn();
    assert.deepEqual([empty.rows, empty.retries.length], [0, 1], "an empty list offers the retry");
    assert.ok(empty.texts.includes(copy("ru")("offline")));
    empty.retries[0].listeners.click({});
    assert.equal(sent.at(-1).operation, "conversations_list");

    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(workspace.listLoading, false);
    // The page that came back was empty; the next one fails again.
    workspace.listError = "offline";
    workspace.chats.set("a", chat("a", "2026-03-01T00:00:00Z"));
    const listed = drawn();
    assert.deepEqual([listed.rows, listed.retries.length], [1, 0], "rows show without the failure");
  } finally {
    undo();
  }
});

/** What a drawn element shows: tag, text, attributes, class, state and children. */
function shownNode(node) {
  if (node.tag === "#text") return node.text;
  const out = { tag: node.tag, attributes: node.attributes, dataset: node.dataset };
  for (const name of ["className", "hidden", "disabled", "value"]) {
    if (Object.hasOwn(node, name)) out[name] = node[name];
  }
  out.children = node.children.map(shownNode);
  return out;
}

/** Every node in `node`'s subtree, itself included. */
const subtree = (node) => new Set([node, ...node.findAll(() => true)]);

test("a conversation's row stays the same element, keeps its nodes until a value it shows changes, and shows what a row drawn from nothing shows", () => {
  const undo = listEnvironment();
  try {
    const { app, workspace } = signedIn();
    app.scrollOffset = () => 0;
    const put = (record) => workspace.chats.set(record.chat_id, record);
    const update = (id, extra) => put({ ...workspace.chats.get(id), ...extra });
    put(chat("a", "2026-03-01T00:00:00Z", { description: "первая" }));
    put(chat("b", "2026-02-01T00:00:00Z", { description: "вторая" }));
    put(chat("c", "2026-01-01T00:00:00Z", { description: "третья" }));
    put(chat("d", "2025-12-01T00:00:00Z", {
      type: "direct",
      name: "",
      participant_a_user_id: "usr_me",
      participant_b_user_id: "usr_peer",
    }));
    const rows = (ws) => {
      const list = renderNavigator(ws);
      const found = list.findAll((node) => Object.hasOwn(node.attributes, "data-chat-row"));
      return new Map(found.map((row) => [row.attributes["data-chat-row"], row]));
    };
    // [name, change, the rows that show something else]
    const cases = [
      ["nothing changed", () => {}, []],
      ["another record with the same values", () => update("a", {}), []],
      ["a new description", () => update("b", { description: "другая" }), ["b"]],
      ["unread messages", () => update("c", { unread_count: 3 }), ["c"]],
      ["more unread messages", () => update("c", { unread_count: 120 }), ["c"]],
      ["the unread messages read", () => update("c", { unread_count: 0 }), ["c"]],
      ["a new name", () => update("a", { name: "Новое имя" }), ["a"]],
      ["a conversation opened", () => (workspace.thread.chatId = "b"), ["b"]],
      ["another conversation opened", () => (workspace.thread.chatId = "a"), ["a", "b"]],
      ["activity later the same day", () => update("c", { updated_at: "2026-01-01T09:30:00Z" }), ["c"]],
      ["the peer known by name", () => workspace.rememberPerson(person("usr_peer", { display_name: "Борис Орлов" })), ["d"]],
      ["the peer's picture", () => workspace.avatars.set("usr_peer", "blob:picture-1"), ["d"]],
      ["another picture", () => workspace.avatars.set("usr_peer", "blob:picture-2"), ["d"]],
      ["the picture gone", () => workspace.avatars.delete("usr_peer"), ["d"]],
      ["another language", () => {
        app.locale = "en";
        app.t = copy("en");
      }, ["d"]],
    ];
    let before = rows(workspace);
    assert.deepEqual([...before.keys()], ["a", "b", "c", "d"]);
    let nodes = new Map([...before].map(([id, row]) => [id, subtree(row)]));
    let looks = new Map([...before].map(([id, row]) => [id, JSON.stringify(shownNode(row))]));
    for (const [name, change, redrawn] of cases) {
      change();
      const after = rows(workspace);
      assert.deepEqual([...after.keys()], [...before.keys()], name);
      for (const [id, row] of after) assert.equal(row, before.get(id), `${name}: row ${id} is the same element`);
      const drawn = (id) => JSON.stringify(shownNode(after.get(id)));
      assert.deepEqual([...after.keys()].filter((id) => drawn(id) !== looks.get(id)).sort(), redrawn, name);
      // A row that shows the same has nothing new in it.
      for (const id of after.keys()) {
        if (redrawn.includes(id)) continue;
        const same = [...subtree(after.get(id))].every((node) => nodes.get(id).has(node));
        assert.ok(same, `${name}: row ${id} keeps its nodes`);
      }
      // The same state in a workspace that has drawn nothing yet.
      const fresh = rows(Object.assign(Object.create(Workspace.prototype), workspace));
      for (const [id, row] of after) assert.deepEqual(shownNode(row), shownNode(fresh.get(id)), `${name}: row ${id}`);
      before = after;
      nodes = new Map([...after].map(([id, row]) => [id, subtree(row)]));
      looks = new Map([...after].map(([id, row]) => [id, JSON.stringify(shownNode(row))]));
    }
  } finally {
    undo();
  }
});

test("a click on a row whose conversation changes between the press and the release still opens it", () => {
  const undo = listEnvironment();
  try {
    const { app, workspace } = signedIn();
    app.scrollOffset = () => 0;
    const put = (record) => workspace.chats.set(record.chat_id, record);
    put(chat("a", "2026-03-01T00:00:00Z", { description: "первая" }));
    put(chat("b", "2026-02-01T00:00:00Z", { description: "вторая" }));
    const row = (id) => renderNavigator(workspace).findAll((node) => node.attributes?.["data-chat-row"] === id)[0];
    const cases = [
      ["a new message", "b", () => put({ ...workspace.chats.get("b"), description: "новое", unread_count: 1 })],
      ["unread messages read", "b", () => put({ ...workspace.chats.get("b"), unread_count: 0 })],
      ["its name changes", "a", () => put({ ...workspace.chats.get("a"), name: "Другое" })],
    ];
    for (const [name, id, change] of cases) {
      workspace.thread.chatId = "";
      const pressed = row(id);
      change();
      const list = renderNavigator(workspace);
      // The browser clicks only an element that stayed in the document from the press to the release.
      if (list.findAll((node) => node === pressed).length > 0) pressed.listeners.click({});
      assert.equal(workspace.thread.chatId, id, name);
    }
  } finally {
    undo();
  }
});

test("a scrolled list holds a spacer, the drawn rows and a spacer, and keeps its nodes across redraws, scrolls and a move to the top", () => {
  const undo = listEnvironment();
  try {
    const { app, workspace } = signedIn();
    let offset = 0;
    app.scrollOffset = () => offset;
    const id = (i) => `c${String(i).padStart(3, "0")}`;
    const stamp = (minutes) => new Date(Date.UTC(2026, 0, 1) + minutes * 60_000).toISOString();
    // c000 is the newest, c099 the oldest.
    for (let i = 0; i < 100; i += 1) workspace.chats.set(id(i), chat(id(i), stamp(100 - i)));
    const order = [...Array(100).keys()].map(id);
    const holder = () => renderNavigator(workspace).findAll((node) => node.className === "chat-rows")[0];
    const shape = (node) => node.className === "row-spacer" ? `spacer ${node.style.height}` : node.attributes["data-chat-row"];
    const gap = (rows) => `spacer ${rows * rowPitch - 2}px`;
    // A spacer is kept while the list puts its nodes in place; one met after a
    // row out of place (one that left before it, or a move) is made anew.
    const cases = [
      // [name, change, expected children: spacer rows, first and end drawn index, spacer rows; spacers kept]
      ["the top", () => {}, [0, 0, 36, 64], ""],
      ["halfway down", () => (offset = 50 * rowPitch), [24, 24, 96, 4], ""],
      ["redrawn unchanged", () => {}, [24, 24, 96, 4], "above below"],
      ["a conversation moves to the top", () => {
        workspace.chats.set("c060", chat("c060", stamp(100 - 60), { updated_at: stamp(500) }));
        order.splice(order.indexOf("c060"), 1);
        order.unshift("c060");
      }, [24, 24, 96, 4], "above"],
      ["the end", () => (offset = 100 * rowPitch), [60, 60, 100, 0], "above"],
    ];
    let before = [];
    for (const [name, change, [above, first, end, below], keptSpacers] of cases) {
      change();
      const children = [...holder().childNodes];
      const expected = [...(above ? [gap(above)] : []), ...order.slice(first, end), ...(below ? [gap(below)] : [])];
      assert.deepEqual(children.map(shape), expected, name);
      const spacers = [];
      if (children[0] === before[0]) spacers.push("above");
      if (below && children.at(-1) === before.at(-1)) spacers.push("below");
      assert.equal(spacers.join(" "), keptSpacers, `${name}: spacers kept`);
      // A row drawn before and now is the same node.
      const rows = new Map(before.map((node) => [shape(node), node]));
      for (const node of children) {
        const row = rows.get(shape(node));
        if (row && node.className === "chat-row") assert.equal(node, row, `${name}: row ${shape(node)}`);
      }
      before = children;
    }
  } finally {
    undo();
  }
});

test("while membership is confirmed again the open conversation keeps its composer and draft, until the gateway answers", async () => {
  const undo = listEnvironment();
  const open = (created) => chat("grp_open", created, { name: "Открытая" });
  const other = chat("grp_other", "2026-03-01T00:00:00Z");
  const cases = [
    // name, its creation time, the first page, what a look-up of it answers, then the footer
    ["listed again", "2026-02-01T00:00:00Z", { conversations: [open("2026-02-01T00:00:00Z"), other] }, null, "composer"],
    ["readable but no longer on the roster", "", { conversations: [other] }, { messages: [] }, "unverifiedConversation"],
    ["no longer readable", "", { conversations: [other] }, { status: 404, body: { error: "not_found" } }, "gone"],
    ["the list fails", "2026-02-01T00:00:00Z", { status: 503, body: { error: "gateway_busy" } }, null, "composer"],
  ];
  try {
    for (const [name, created, page, lookup, footer] of cases) {
      const held = deferred();
      const { app, workspace, sent } = signedIn({
        conversations_list: () => held.promise,
        message_list: lookup ?? { messages: [] },
      });
      app.scrollOffset = () => 0;
      const record = open(created);
      workspace.chats.set(record.chat_id, record);
      workspace.thread.chatId = record.chat_id;
      workspace.thread.draft(record.chat_id).body = "набрано до";
      const drawn = () => {
        const view = workspace.render();
        const text = view.findAll((node) => node.attributes?.["data-focus"] === "composer")[0] ?? null;
        // The composer's actions that are drawn inactive.
        const inactive = view
          .findAll((node) => ["attach", "record", "send"].includes(node.attributes?.["data-action"]))
          .filter((node) => Object.hasOwn(node.attributes, "disabled"))
          .map((node) => node.attributes["data-action"]);
        const texts = view.findAll((node) => node.tag === "#text").map((node) => node.text);
        return { text, inactive, texts };
      };
      assert.equal(drawn().text?.value, "набрано до", name);

      workspace.revalidateMembership();
      const during = drawn();
      assert.ok(during.text, `${name}: the composer stays while the list is reloaded`);
      // What is typed meanwhile goes into the same draft.
      during.text.value = "набрано до и после";
      during.text.listeners.input();
      assert.deepEqual(during.inactive, ["attach", "record", "send"], `${name}: they wait for the list`);
      await workspace.thread.send(workspace.openConversation, workspace.thread.draft(record.chat_id));
      // It waits: neither sent nor refused.
      assert.ok(!sent.some((s) => s.operation === "message_send"), `${name}: nothing sent meanwhile`);
      assert.equal(workspace.thread.draft(record.chat_id).error, "", `${name}: no refusal meanwhile`);

      const loaded = workspace.loadChats(false);
      held.resolve(page);
      await loaded;
      const after = drawn();
      if (footer === "composer") {
        assert.equal(after.text?.value, "набрано до и после", name);
        assert.equal(workspace.revalidating, name === "the list fails", name);
        assert.deepEqual(after.inactive, name === "the list fails" ? ["attach", "record", "send"] : [], name);
      } else if (footer === "gone") {
        assert.equal(after.text, null, name);
        assert.ok(after.texts.includes(copy("ru")("emptyTitle")), name);
      } else {
        assert.equal(after.text, null, name);
        assert.ok(after.texts.includes(copy("ru")(footer)), name);
        assert.equal(workspace.thread.draft(record.chat_id).body, "набрано до и после", name);
      }
    }
  } finally {
    undo();
  }
});

test("a send in flight when membership is confirmed again finishes: the sent draft is cleared, an upload is not refused", async () => {
  const undoList = listEnvironment();
  const undoReader = installFileReader();
  const undo = () => {
    undoReader();
    undoList();
  };
  const record = chat("grp_open", "2026-02-01T00:00:00Z", { name: "Открытая" });
  const answers = {
    media_begin: { upload_id: "upl_1", max_size_bytes: 1000 },
    media_finalize: { asset_id: "med_1", status: "ready" },
    message_send: { message_id: "msg_1", chat_id: record.chat_id, sender_user_id: "usr_me", body: "уходит", sequence: 1 },
  };
  // name, the request still in flight when the list is cleared, whether the draft holds a file
  const cases = [
    ["the message itself", "message_send", false],
    ["an upload before it", "media_begin", true],
  ];
  try {
    for (const [name, heldOperation, withFile] of cases) {
      const held = deferred();
      const listed = deferred();
      const { workspace, sent } = signedIn({
        ...answers,
        conversations_list: () => listed.promise,
        message_list: { messages: [] },
        [heldOperation]: () => held.promise,
      });
      const focused = [];
      workspace.thread.environment = { ...workspace.thread.environment, focus: (target) => focused.push(target) };
      workspace.chats.set(record.chat_id, record);
      workspace.thread.chatId = record.chat_id;
      const draft = workspace.thread.draft(record.chat_id);
      draft.body = "уходит";
      if (withFile) assert.ok(workspace.thread.addFile(draft, new File(["xyz"], "notes.txt", { type: "text/plain" })), name);

      const sending = workspace.thread.send(record, draft);
      await new Promise((resolve) => setImmediate(resolve));
      assert.ok(sent.some((s) => s.operation === heldOperation), `${name}: in flight`);
      workspace.revalidateMembership();
      held.resolve(answers[heldOperation]);
      await sending;
      assert.equal(draft.error, "", `${name}: not refused while the list is reloaded`);
      assert.equal(sent.filter((s) => s.operation === "message_send").length, 1, `${name}: sent once`);
      assert.deepEqual(focused, ["composer"], `${name}: the composer keeps the focus`);
      // Listed again, the conversation shows an empty composer: what was sent is not offered again.
      const loaded = workspace.loadChats(false);
      listed.resolve({ conversations: [record] });
      await loaded;
      assert.equal(workspace.thread.draft(record.chat_id).body, "", name);
    }
  } finally {
    undo();
  }
});
