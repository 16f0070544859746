import assert from "node:assert/strict";
import { afterEach, test } from "node:test";

import {
  GatewayFailure,
  desktopInvoke,
  desktopStatus,
  errorKey,
  gateway,
  validatedSession,
} from "../../ui/dist/messenger/bridge.js";
import { installHost, removeHost } from "./host.mjs";

afterEach(removeHost);

/** The failure a promise rejects with. */
async function failureOf(promise) {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  assert.fail("the call did not fail");
}

test("GatewayFailure keeps only well-formed codes and integer statuses", () => {
  const cases = [
    ["session_expired", 401, "session_expired", 401],
    ["a".repeat(60), undefined, "a".repeat(60), 0],
    ["a".repeat(61), 0, "internal_error", 0],
    ["Session_expired", 0, "internal_error", 0],
    ["session-expired", 0, "internal_error", 0],
    ["", 0, "internal_error", 0],
    [undefined, 0, "internal_error", 0],
    [42, 0, "internal_error", 0],
    ["forbidden", "403", "forbidden", 0],
    ["forbidden", 403.5, "forbidden", 0],
  ];
  for (const [code, status, expectedCode, expectedStatus] of cases) {
    const failure = new GatewayFailure(code, status);
    assert.equal(failure.code, expectedCode, String(code));
    assert.equal(failure.status, expectedStatus, String(status));
    assert.equal(failure.message, "Desktop request failed");
    assert.ok(failure instanceof Error);
  }
});

test("errorKey maps an unreachable gateway's statuses, then codes, then statuses 403 and 429, then the fallback", () => {
  const cases = [
    [new GatewayFailure("gateway_request_failed", 502), "invalidLogin", "offline"],
    [new GatewayFailure("service_unavailable", 503), "failed", "offline"],
    [new GatewayFailure("internal_error", 504), "invalidLogin", "offline"],
    [new GatewayFailure("invalid_credentials", 502), "invalidLogin", "offline"],
    [new GatewayFailure("gateway_request_failed", 500), "invalidLogin", "invalidLogin"],
    [new GatewayFailure("gateway_request_failed", 505), "failed", "failed"],
    [new GatewayFailure("invalid_credentials", 401), "failed", "invalidLogin"],
    [new GatewayFailure("unauthorized", 401), "failed", "sessionEnded"],
    [new GatewayFailure("reset_invalid", 400), "failed", "expired"],
    [new GatewayFailure("rate_limited", 400), "failed", "limited"],
    [new GatewayFailure("desktop_unavailable"), "failed", "gatewayHint"],
    [new GatewayFailure("gateway_unavailable"), "failed", "offline"],
    [new GatewayFailure("gateway_request_failed", 403), "failed", "denied"],
    [new GatewayFailure("slow_down", 429), "failed", "limited"],
    [new GatewayFailure("not_found", 404), "invalid", "invalid"],
    [new GatewayFailure("local_window_required"), "expired", "expired"],
    [new Error("script error"), "invalid", "invalid"],
    [{ code: "forbidden", status: 403 }, "failed", "failed"],
    [new GatewayFailure("toString"), "failed", "failed"],
  ];
  for (const [failure, fallback, expected] of cases) {
    assert.equal(errorKey(failure, fallback), expected, `${failure.code ?? failure.message}`);
  }
  assert.equal(errorKey(new Error("x")), "failed");
});

test("a command rejection becomes a GatewayFailure", async () => {
  const cases = [
    [{ code: "local_window_required" }, "local_window_required", 0, "failed"],
    [{ code: "Session" }, "internal_error", 0, "failed"],
    ["invalid args `request`", "gateway_unavailable", 0, "offline"],
    [{ code: null }, "gateway_unavailable", 0, "offline"],
    [{ code: "forbidden", status: 403 }, "forbidden", 403, "denied"],
  ];
  for (const [rejection, code, status, key] of cases) {
    installHost({ invoke: () => Promise.reject(rejection) });
    const failure = await failureOf(desktopInvoke("desktop_status"));
    assert.ok(failure instanceof GatewayFailure);
    assert.deepEqual([failure.code, failure.status, errorKey(failure)], [code, status, key], JSON.stringify(rejection));
  }
});

test("without a host every command fails with desktop_unavailable", async () => {
  const failure = await failureOf(desktopInvoke("desktop_status"));
  assert.equal(failure.code, "desktop_unavailable");
  assert.equal(errorKey(failure), "gatewayHint");
});

test("the internal invoke serves when the primary one is missing", async () => {
  const calls = [];
  installHost({ invoke: async (command, args) => (calls.push([command, args]), "answer"), primary: false });
  assert.equal(await desktopInvoke("restore_session"), "answer");
  assert.deepEqual(calls, [["restore_session", {}]]);
});

test("gateway sends only the members given and answers a 2xx body", async () => {
  const calls = [];
  installHost({
    invoke: async (command, args) => {
      calls.push([command, JSON.stringify(args)]);
      return { status: 204, body: null };
    },
  });
  assert.equal(await gateway("logout"), null);
  assert.equal(await gateway("login", { body: { identifier: "a", password: "b" }, remember: false }), null);
  assert.deepEqual(calls, [
    ["gateway_request", '{"request":{"operation":"logout"}}'],
    ["gateway_request", '{"request":{"operation":"login","body":{"identifier":"a","password":"b"},"remember":false}}'],
  ]);
});

test("gateway turns refused and malformed answers into failures", async () => {
  const cases = [
    ["404 with a code outside the table", { status: 404, body: { error: "chat_missing" } }, "chat_missing", 404, "failed"],
    ["403 generic", { status: 403, body: { error: "gateway_request_failed" } }, "gateway_request_failed", 403, "denied"],
    ["429 unknown code", { status: 429, body: { error: "slow", retry_after: 3 } }, "slow", 429, "limited"],
    ["code member", { status: 400, body: { code: "invalid_request" } }, "invalid_request", 400, "invalid"],
    ["no code", { status: 500, body: { message: "boom" } }, "internal_error", 500, "failed"],
    ["null body from a proxy whose gateway is down", { status: 502, body: null }, "internal_error", 502, "offline"],
    ["199", { status: 199, body: {} }, "internal_error", 199, "failed"],
    ["300", { status: 300, body: {} }, "internal_error", 300, "failed"],
    ["status as text", { status: "200", body: {} }, "gateway_unavailable", 0, "offline"],
    ["no answer", null, "gateway_unavailable", 0, "offline"],
  ];
  for (const [name, answer, code, status, key] of cases) {
    installHost({ invoke: async () => answer });
    const failure = await failureOf(gateway("health"));
    assert.deepEqual([failure.code, failure.status, errorKey(failure)], [code, status, key], name);
  }
  installHost({ invoke: async () => ({ status: 299, body: { ok: 1 } }) });
  assert.deepEqual(await gateway("health"), { ok: 1 });
});

test("session and status records are normalised", () => {
  const sessions = [
    [{ account_id: "usr_1", persistence: "persistent" }, { accountId: "usr_1", persistence: "persistent" }],
    [{ account_id: "usr_1", persistence: "PERSISTENT" }, { accountId: "usr_1", persistence: "session_only" }],
    [{ account_id: "usr_1" }, { accountId: "usr_1", persistence: "session_only" }],
    [{ account_id: "x".repeat(200) }, { accountId: "x".repeat(200), persistence: "session_only" }],
    [{ account_id: "x".repeat(201) }, null],
    [{ account_id: "" }, null],
    [{ account_id: 7 }, null],
    [null, null],
    [["usr_1"], null],
  ];
  for (const [raw, expected] of sessions) assert.deepEqual(validatedSession(raw), expected, JSON.stringify(raw));

  assert.deepEqual(desktopStatus({ gateway_configured: true, realm: "origin-x", session: { account_id: "a" } }), {
    configured: true,
    realm: "origin-x",
    session: { accountId: "a", persistence: "session_only" },
  });
  assert.deepEqual(desktopStatus({ gateway_configured: "true", realm: 5, session: null }), {
    configured: false,
    realm: "",
    session: null,
  });
  assert.deepEqual(desktopStatus(undefined), { configured: false, realm: "", session: null });
});
