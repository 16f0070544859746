// The page's only door to the native side: commands through the host, the
// gateway operations wrapped around `gateway_request`, one error type with a
// short code, the map from codes to catalogue keys, and the normalised
// desktop status and session records.

import { isObject } from "./model.js";

const codePattern = /^[a-z0-9_]{1,60}$/;

/** The page's one error type: a short code and the gateway's HTTP status (0 when none). */
export class GatewayFailure extends Error {
  /**
   * @param {unknown} code kept when it matches [a-z0-9_]{1,60}, else "internal_error"
   * @param {unknown} [status] an integer HTTP status; anything else reads as 0
   */
  constructor(code, status = 0) {
    super("Desktop request failed");
    this.name = "GatewayFailure";
    /** @type {string} */
    this.code = typeof code === "string" && codePattern.test(code) ? code : "internal_error";
    /** @type {number} */
    this.status = Number.isInteger(status) ? /** @type {number} */ (status) : 0;
  }
}

/** Failure code to catalogue key. @type {Readonly<Record<string, string>>} */
export const errorNames = Object.freeze({
  forbidden: "denied",
  membership_required: "denied",
  unauthorized: "sessionEnded",
  session_expired: "sessionEnded",
  invalid_request: "invalid",
  invalid_credentials: "invalidLogin",
  invalid_confirmation_code: "invalid",
  registration_expired: "expired",
  confirmation_expired: "expired",
  invalid_token: "expired",
  reset_expired: "expired",
  reset_invalid: "expired",
  too_many_requests: "limited",
  rate_limited: "limited",
  gateway_unavailable: "offline",
  service_unavailable: "offline",
  gateway_not_configured: "gatewayHint",
  desktop_unavailable: "gatewayHint",
  unsupported_operation: "unsupported",
});

/**
 * @typedef {object} SessionRecord
 * @property {string} accountId
 * @property {"persistent" | "session_only"} persistence
 */

/**
 * @typedef {object} DesktopStatus
 * @property {boolean} configured
 * @property {string} realm
 * @property {SessionRecord | null} session
 */

/**
 * @typedef {object} GatewayOptions
 * @property {Record<string, unknown>} [params]
 * @property {Record<string, unknown>} [query]
 * @property {Record<string, unknown> | null} [body]
 * @property {boolean | null} [remember]
 */

/** @returns {((command: string, args: object) => Promise<unknown>) | null} */
function hostInvoke() {
  /** @type {any} */
  const scope = globalThis;
  const primary = scope.__HOST__?.core?.invoke;
  if (typeof primary === "function") return primary;
  const internal = scope.__HOST_INTERNALS__?.invoke;
  return typeof internal === "function" ? internal : null;
}

/**
 * Runs a native command and answers its result unchanged.
 * @param {string} command
 * @param {object} [args]
 * @returns {Promise<any>} rejects with a GatewayFailure
 */
export async function desktopInvoke(command, args = {}) {
  const invoke = hostInvoke();
  if (!invoke) throw new GatewayFailure("desktop_unavailable");
  try {
    return await invoke(command, args);
  } catch (rejection) {
    // A command failure is {"code"}; a decoding or permission refusal is plain text.
    const code = isObject(rejection) && rejection.code != null ? rejection.code : "gateway_unavailable";
    const status = isObject(rejection) ? rejection.status : 0;
    throw new GatewayFailure(code, status);
  }
}

/**
 * Calls a gateway operation and answers the JSON body of a 2xx answer.
 * @param {string} operation
 * @param {GatewayOptions} [options]
 * @returns {Promise<any>} rejects with a GatewayFailure, also for a refused answer
 */
export async function gateway(operation, options = {}) {
  /** @type {Record<string, unknown>} */
  const request = { operation };
  for (const key of /** @type {const} */ (["params", "query", "body", "remember"])) {
    if (options[key] !== undefined) request[key] = options[key];
  }
  const answer = await desktopInvoke("gateway_request", { request });
  const status = isObject(answer) ? answer.status : undefined;
  if (!Number.isInteger(status)) throw new GatewayFailure("gateway_unavailable");
  const body = answer?.body;
  if (status < 200 || status >= 300) {
    const code = isObject(body) ? (body.error != null ? body.error : body.code) : undefined;
    throw new GatewayFailure(code, status);
  }
  return body;
}

/**
 * Statuses a proxy in front of a gateway that is down or too slow answers
 * with: whatever code came with them, the service was not reached.
 */
const unreachableStatuses = new Set([502, 503, 504]);

/**
 * The catalogue key for a failure: `offline` for a gateway that could not be
 * reached, else its row in errorNames, else 403 as `denied` and 429 as
 * `limited`, else the fallback. Anything that is not a GatewayFailure (a
 * script error) gives the fallback.
 * @param {unknown} failure
 * @param {string} [fallback]
 * @returns {string}
 */
export function errorKey(failure, fallback = "failed") {
  if (!(failure instanceof GatewayFailure)) return fallback;
  // Read before the codes, so that a sign-in against a gateway that is down never asks the user to retype a password.
  if (unreachableStatuses.has(failure.status)) return "offline";
  if (Object.hasOwn(errorNames, failure.code)) return errorNames[failure.code];
  if (failure.status === 403) return "denied";
  if (failure.status === 429) return "limited";
  return fallback;
}

/**
 * A session record from the native side's session object, or null.
 * @param {unknown} raw
 * @returns {SessionRecord | null}
 */
export function validatedSession(raw) {
  if (!isObject(raw)) return null;
  const accountId = raw.account_id;
  if (typeof accountId !== "string" || accountId.length < 1 || accountId.length > 200) return null;
  return { accountId, persistence: raw.persistence === "persistent" ? "persistent" : "session_only" };
}

/**
 * The desktop status record from a `desktop_status` or `restore_session` answer.
 * @param {unknown} raw
 * @returns {DesktopStatus}
 */
export function desktopStatus(raw) {
  const status = isObject(raw) ? raw : {};
  return {
    configured: status.gateway_configured === true,
    realm: typeof status.realm === "string" ? status.realm : "",
    session: validatedSession(status.session),
  };
}
