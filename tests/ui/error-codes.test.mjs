import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { errorNames } from "../../ui/dist/messenger/bridge.js";

// Codes the page shows with the view's own default text on purpose: each
// names a fault the user cannot act on beyond trying again, or one that a
// view handles before it reaches a text (the microphone, attachments).
const defaultText = new Set([
  "local_window_required",
  "internal_error",
  "window_action_failed",
  "gateway_configuration_invalid",
  "gateway_origin_denied",
  "gateway_busy",
  "gateway_unreachable",
  "gateway_redirect_denied",
  "invalid_gateway_response",
  "response_too_large",
  "request_too_large",
  "invalid_avatar",
  "secret_chat_unavailable",
  "session_unavailable",
  "session_changed",
  "secure_storage_unavailable",
  "realm_already_open",
  "realtime_scope_changed",
  "microphone_unavailable",
  "unsafe_attachment",
  "attachment_unavailable",
  "attachment_save_failed",
  "attachment_open_failed",
]);

/** The codes of the native side's catalogue, in their order there. */
function nativeCodes() {
  const header = readFileSync(new URL("../../src/errors/codes.hpp", import.meta.url), "utf8");
  return [...header.matchAll(/BridgeError\s+(\w+)\{"([a-z_]+)"\}/g)].map(([, name, code]) => {
    assert.equal(name, code, `the catalogue names ${code} ${name}`);
    return code;
  });
}

test("every code the native side answers with has a text or falls back on purpose", () => {
  const codes = nativeCodes();
  assert.ok(codes.length > 20, "the catalogue was not read");
  assert.equal(new Set(codes).size, codes.length, "a code is declared twice");
  for (const code of codes) {
    const named = Object.hasOwn(errorNames, code);
    assert.notEqual(named, defaultText.has(code), `${code}: ${named ? "named and listed as falling back" : "neither named nor listed as falling back"}`);
  }
  for (const code of defaultText) assert.ok(codes.includes(code), `${code} is listed but the native side no longer answers it`);
});
