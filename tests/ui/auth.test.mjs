import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import * as auth from "../../ui/dist/messenger/auth.js";
import { installHost, removeHost } from "./host.mjs";

afterEach(removeHost);

/**
 * A page stand-in with the fields the card's actions read, and a host whose
 * gateway answers come from `answers` by operation (a function, or a value
 * answered with status 200).
 */
function page(answers = {}) {
  const sent = [];
  installHost({
    invoke: async (command, args) => {
      const { operation, ...rest } = args.request;
      sent.push({ operation, ...rest });
      const answer = answers[operation];
      if (typeof answer === "function") return answer(rest);
      return { status: 200, body: answer ?? {} };
    },
  });
  const app = {
    auth: auth.newAuth(),
    configured: true,
    workspace: null,
    renders: 0,
    opened: [],
    render() {
      this.renders += 1;
    },
    openWorkspace(session) {
      if (!session) throw new Error("no session");
      this.opened.push(session);
      this.auth = auth.newAuth();
    },
  };
  return { app, sent };
}

const offer = { version: "v1", text: "Условия", text_en: "" };

test("the resend link waits for its time, one capped wait after another", () => {
  const cases = [
    ["ahead", 20_000, 0, 20_030],
    ["far ahead is capped", 600_000, 0, 60_000],
    ["passed", 1_000, 2_000, null],
    ["now", 5, 5, null],
    ["unparsed", 0, 1_000, null],
  ];
  for (const [name, until, now, expected] of cases) assert.equal(auth.resendDelay(until, now), expected, name);
  assert.equal(auth.resendTime("2026-05-04T00:00:20Z"), Date.parse("2026-05-04T00:00:20Z"));
  assert.equal(auth.resendTime("soon"), 0);
  assert.equal(auth.resendTime(undefined), 0);
});

test("English terms fall back to the Russian text", () => {
  assert.equal(auth.termsText(offer, "en"), "Условия");
  assert.equal(auth.termsText({ ...offer, text_en: "Terms" }, "en"), "Terms");
  assert.equal(auth.termsText({ ...offer, text_en: "Terms" }, "ru"), "Условия");
  assert.equal(auth.termsText(null, "ru"), "");
});

test("a sign-in failure shows the text its status and code choose", async () => {
  const cases = [
    ["401 with unauthorized", { status: 401, body: { error: "unauthorized" } }, "invalidLogin"],
    ["invalid credentials", { status: 400, body: { error: "invalid_credentials" } }, "invalidLogin"],
    ["rate limited", { status: 429, body: { error: "slow_down" } }, "limited"],
    ["no usable session", { status: 200, body: { account_id: "" } }, "offline"],
    ["unknown code", { status: 500, body: { error: "boom" } }, "invalidLogin"],
    ["a proxy's 502 while the gateway is down", { status: 502, body: { error: "gateway_request_failed" } }, "offline"],
    ["a proxy's 504 without a body", { status: 504, body: null }, "offline"],
  ];
  for (const [name, answer, key] of cases) {
    const { app, sent } = page({ login: () => answer });
    await auth.login(app, { identifier: "  someone@example.org ", password: " secret ", remember: "on" });
    assert.equal(app.auth.error, key, name);
    assert.equal(app.auth.busy, false, name);
    assert.deepEqual(sent, [
      { operation: "login", remember: true, body: { identifier: "someone@example.org", password: " secret " } },
    ]);
  }
  const { app } = page({ login: { account_id: "usr_1", persistence: "persistent" } });
  await auth.login(app, { identifier: "a", password: "b" });
  assert.deepEqual(app.opened, [{ accountId: "usr_1", persistence: "persistent" }]);
});

test("nothing is sent while the card is blocked", async () => {
  const cases = [
    ["not configured", (app) => (app.configured = false)],
    ["busy", (app) => (app.auth.busy = true)],
    ["workspace open", (app) => (app.workspace = {})],
  ];
  for (const [name, arrange] of cases) {
    const { app, sent } = page();
    arrange(app);
    await auth.login(app, { identifier: "a", password: "b" });
    await auth.requestRecovery(app, { email: "a@b.c" });
    assert.deepEqual(sent, [], name);
  }
});

test("registration refuses locally what it cannot send", async () => {
  const values = { display_name: "Анна", email: "a@b.c", password: "password1", repeat_password: "password1", accepted: "on" };
  const cases = [
    ["passwords differ", offer, { ...values, repeat_password: "password2" }, "passwordsMismatch"],
    ["terms not accepted", offer, { ...values, accepted: undefined }, ""],
    ["no terms loaded", null, values, ""],
  ];
  for (const [name, loaded, typed, error] of cases) {
    const { app, sent } = page();
    app.auth.view = "register";
    app.auth.offer = loaded;
    await auth.register(app, typed);
    assert.deepEqual(sent, [], name);
    assert.equal(app.auth.error, error, name);
  }
});

test("registration, confirmation and resend carry the e-mail, flow and remember flag", async () => {
  const later = new Date(Date.now() + 20_000).toISOString();
  const { app, sent } = page({
    register: { registration_flow: "flow-1", resend_available_at: later },
    registration_resend: { resend_available_at: "soon" },
    registration_confirm: { account_id: "usr_new", persistence: "persistent" },
  });
  app.auth.view = "register";
  app.auth.offer = offer;
  await auth.register(app, {
    display_name: " Анна ",
    email: " anna@example.org ",
    password: "password1",
    repeat_password: "password1",
    accepted: "on",
    remember: "on",
  });
  const record = app.auth;
  assert.equal(record.view, "confirm");
  assert.deepEqual(record.pending, { email: "anna@example.org", remember: true, flow: "flow-1" });
  assert.equal(record.resendUntil, Date.parse(later));

  // Too early: nothing is sent.
  await auth.resendRegistration(app);
  record.resendUntil = Date.now() - 1;
  await auth.resendRegistration(app);
  assert.equal(record.notice, "resent");
  assert.equal(record.pending.flow, "flow-1", "an answer without a flow keeps the old one");
  assert.equal(record.resendUntil, 0);

  await auth.confirmRegistration(app, { code: " 123456 " });
  assert.deepEqual(app.opened, [{ accountId: "usr_new", persistence: "persistent" }]);
  assert.deepEqual(sent, [
    {
      operation: "register",
      body: {
        email: "anna@example.org",
        password: "password1",
        display_name: "Анна",
        registration_disclaimer_accepted: true,
        registration_disclaimer_version: "v1",
      },
    },
    { operation: "registration_resend", body: { email: "anna@example.org", registration_flow: "flow-1" } },
    {
      operation: "registration_confirm",
      remember: true,
      body: { email: "anna@example.org", code: "123456", registration_flow: "flow-1" },
    },
  ]);
});

test("a wrong confirmation code keeps the confirmation view", async () => {
  const { app, sent } = page({
    registration_confirm: () => ({ status: 400, body: { error: "invalid_confirmation_code" } }),
  });
  app.auth.view = "confirm";
  app.auth.pending = { email: "a@b.c", remember: false, flow: "" };
  await auth.confirmRegistration(app, { code: "000000" });
  assert.equal(app.auth.error, "invalid");
  assert.equal(app.auth.view, "confirm");
  assert.deepEqual(sent, [{ operation: "registration_confirm", remember: false, body: { email: "a@b.c", code: "000000" } }]);
});

test("recovery completion checks the passwords and the token before sending", async () => {
  const password = { password: "password1", repeat_password: "password1" };
  const cases = [
    ["passwords differ", { reset_token: "A".repeat(20), password: "password1", repeat_password: "other" }, "passwordsMismatch", 0],
    ["token in the query", { reset_token: `https://t.example/r?token=${"A".repeat(20)}`, ...password }, "invalid", 0],
    ["short raw token", { reset_token: "A".repeat(15), ...password }, "invalid", 0],
    ["refused with an unknown code", { reset_token: "B".repeat(20), ...password }, "expired", 1],
  ];
  for (const [name, values, error, requests] of cases) {
    const { app, sent } = page({ recovery_complete: () => ({ status: 400, body: { error: "bad_token" } }) });
    app.auth.view = "recover_complete";
    await auth.completeRecovery(app, values);
    assert.equal(app.auth.error, error, name);
    assert.equal(sent.length, requests, name);
  }

  const { app, sent } = page({ recovery_complete: {} });
  app.auth.view = "recover_complete";
  const before = app.auth;
  await auth.completeRecovery(app, { reset_token: `https://t.example/r#token=${"C".repeat(20)}`, ...password });
  assert.notEqual(app.auth, before);
  assert.deepEqual([app.auth.view, app.auth.notice], ["login", "passwordChanged"]);
  assert.deepEqual(sent, [{ operation: "recovery_complete", body: { token: "C".repeat(20), password: "password1" } }]);
});

test("an answer for a replaced record changes nothing", async () => {
  let answer;
  const { app } = page({ recovery_start: () => new Promise((resolve) => (answer = resolve)) });
  app.auth.view = "recover";
  const pending = auth.requestRecovery(app, { email: "a@b.c" });
  const old = app.auth;
  app.auth = auth.newAuth();
  answer({ status: 500, body: { error: "boom" } });
  await pending;
  assert.deepEqual([old.view, old.error, app.auth.error, app.auth.view], ["recover", "", "", "login"]);
});

test("changing views clears messages and forgets a pending registration on the way back", () => {
  const { app } = page({ registration_offer: offer });
  app.auth.view = "confirm";
  app.auth.error = "invalid";
  app.auth.pending = { email: "a@b.c", remember: false, flow: "" };
  auth.showAuth(app, "login");
  assert.deepEqual([app.auth.view, app.auth.error, app.auth.pending], ["login", "", null]);
  app.auth.busy = true;
  auth.showAuth(app, "recover");
  assert.equal(app.auth.view, "login");
});

test("the confirmation view is drawn again when a far resend time comes, one capped wait after another", (t) => {
  let now = 1_000_000;
  const timers = [];
  t.mock.method(Date, "now", () => now);
  t.mock.method(globalThis, "setTimeout", (callback, delay) => timers.push({ callback, delay }) && timers.length);
  t.mock.method(globalThis, "clearTimeout", () => {});
  const { app } = page();
  app.auth.view = "confirm";
  app.auth.resendUntil = now + 150_000;

  auth.scheduleResend(app, app.auth);
  const waits = [];
  while (timers.length > 0) {
    const timer = timers.shift();
    waits.push(timer.delay);
    now += timer.delay;
    timer.callback();
  }
  assert.deepEqual(waits, [60_000, 60_000, 30_030]);
  assert.equal(app.renders, 3);
  assert.ok(now >= app.auth.resendUntil);

  // A record that was left or replaced is not drawn again.
  app.auth.resendUntil = now + 10_000;
  auth.scheduleResend(app, app.auth);
  app.auth = auth.newAuth();
  timers.shift().callback();
  assert.equal(app.renders, 3);
  assert.equal(timers.length, 0);
});
