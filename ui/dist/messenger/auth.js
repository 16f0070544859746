// The sign-in card, shown whenever no workspace is open: sign-in,
// registration with the registration terms and an e-mailed code, and password
// recovery with an e-mailed link. Each action is one gateway operation; the
// card's state is a record that is replaced, never reset, so that an answer
// arriving for a replaced record changes nothing.

import { GatewayFailure, errorKey, gateway, validatedSession } from "./bridge.js";
import { button, brand, element, field, form, status } from "./dom.js";
import { addressLimit, resetToken, safeText } from "./model.js";

/** @typedef {import("./app.js").DesktopApp} DesktopApp */
/** @typedef {"login" | "register" | "confirm" | "recover" | "recover_sent" | "recover_complete"} AuthView */

/**
 * @typedef {object} Offer
 * @property {string} version
 * @property {string} text
 * @property {string} text_en
 */

/**
 * @typedef {object} PendingRegistration
 * @property {string} email
 * @property {boolean} remember
 * @property {string} flow
 */

/**
 * @typedef {object} AuthRecord
 * @property {AuthView} view
 * @property {boolean} busy
 * @property {string} error a catalogue key, or empty
 * @property {string} notice a catalogue key, or empty
 * @property {Offer | null} offer
 * @property {boolean} offerBusy
 * @property {PendingRegistration | null} pending
 * @property {number} resendUntil milliseconds since the epoch; 0 allows a resend at once
 * @property {Record<string, boolean>} revealed password inputs shown as text, by name
 */

/** The longest single wait before the resend link is drawn again. */
const resendWaitCap = 60_000;
/** Drawn this long after the resend time, so that the link is enabled by then. */
const resendSlack = 30;

/** @type {WeakMap<AuthRecord, ReturnType<typeof setTimeout>>} */
const resendTimers = new WeakMap();

/**
 * A fresh sign-in record on the sign-in view.
 * @param {string} [notice] a catalogue key
 * @returns {AuthRecord}
 */
export function newAuth(notice = "") {
  return {
    view: "login",
    busy: false,
    error: "",
    notice,
    offer: null,
    offerBusy: false,
    pending: null,
    resendUntil: 0,
    revealed: {},
  };
}

/**
 * The time a gateway timestamp names, in milliseconds, or 0 when it does not parse.
 * @param {unknown} text
 * @returns {number}
 */
export function resendTime(text) {
  const time = typeof text === "string" ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? 0 : time;
}

/**
 * The delay before the card is drawn again to enable the resend link, or
 * null when the link is enabled already.
 * @param {number} resendUntil
 * @param {number} now
 * @returns {number | null}
 */
export function resendDelay(resendUntil, now) {
  const left = resendUntil - now;
  return left > 0 ? Math.min(left + resendSlack, resendWaitCap) : null;
}

/**
 * The terms text for the language: English falls back to the Russian text.
 * @param {Offer | null} offer
 * @param {"ru" | "en"} locale
 * @returns {string}
 */
export function termsText(offer, locale) {
  if (!offer) return "";
  return locale === "en" ? offer.text_en || offer.text : offer.text;
}

/**
 * The action is not possible now: the card is busy, a workspace is open or
 * the gateway is not configured.
 * @param {DesktopApp} app
 */
function blocked(app) {
  return app.auth.busy || app.workspace !== null || !app.configured;
}

/**
 * @param {DesktopApp} app
 * @param {AuthView} view
 */
export function showAuth(app, view) {
  const record = app.auth;
  if (record.busy || app.workspace) return;
  record.view = view;
  record.error = "";
  record.notice = "";
  if (view === "login") record.pending = null;
  app.render();
  if (view === "register" && !record.offer) void loadOffer(app);
}

/** @param {DesktopApp} app */
export async function loadOffer(app) {
  const record = app.auth;
  if (record.offerBusy || app.workspace) return;
  record.offerBusy = true;
  app.render();
  try {
    const answer = await gateway("registration_offer");
    if (record === app.auth && typeof answer?.version === "string") {
      record.offer = {
        version: answer.version,
        text: typeof answer.text === "string" ? answer.text : "",
        text_en: typeof answer.text_en === "string" ? answer.text_en : "",
      };
    }
  } catch {
    record.offer = null;
  } finally {
    record.offerBusy = false;
    if (record === app.auth) app.render();
  }
}

/**
 * Runs one action of the card: blocks it, runs the step and shows its failure.
 * @param {DesktopApp} app
 * @param {(record: AuthRecord) => Promise<void>} step
 * @param {string} fallback the catalogue key of a failure without its own text
 * @param {boolean} [signIn] a refusal with status 401 reads as wrong sign-in details
 */
export async function authAction(app, step, fallback, signIn = false) {
  if (blocked(app)) return;
  const record = app.auth;
  record.busy = true;
  record.error = "";
  record.notice = "";
  app.render();
  try {
    await step(record);
  } catch (failure) {
    if (record === app.auth) {
      record.error =
        signIn && failure instanceof GatewayFailure && failure.status === 401
          ? "invalidLogin"
          : errorKey(failure, fallback);
    }
  }
  if (record === app.auth) {
    record.busy = false;
    app.render();
  }
}

/**
 * @param {DesktopApp} app
 * @param {Record<string, string>} values
 */
export function login(app, values) {
  return authAction(
    app,
    async (record) => {
      const answer = await gateway("login", {
        remember: values.remember === "on",
        body: { identifier: safeText(values.identifier, addressLimit), password: String(values.password ?? "") },
      });
      if (record !== app.auth) return;
      const session = validatedSession(answer);
      if (!session) throw new GatewayFailure("gateway_unavailable");
      await app.openWorkspace(session);
    },
    "invalidLogin",
    true,
  );
}

/**
 * @param {DesktopApp} app
 * @param {Record<string, string>} values
 */
export function register(app, values) {
  const offer = app.auth.offer;
  if (blocked(app) || !offer?.version || values.accepted !== "on") return Promise.resolve();
  if (values.password !== values.repeat_password) {
    authError(app, "passwordsMismatch");
    return Promise.resolve();
  }
  return authAction(
    app,
    async (record) => {
      const email = safeText(values.email, addressLimit);
      const answer = await gateway("register", {
        body: {
          email,
          password: String(values.password ?? ""),
          display_name: safeText(values.display_name, 64),
          registration_disclaimer_accepted: true,
          registration_disclaimer_version: offer.version,
        },
      });
      if (record !== app.auth) return;
      record.pending = {
        email,
        remember: values.remember === "on",
        flow: safeText(answer?.registration_flow, 4096),
      };
      record.resendUntil = resendTime(answer?.resend_available_at);
      record.view = "confirm";
      scheduleResend(app, record);
    },
    "failed",
  );
}

/**
 * @param {DesktopApp} app
 * @param {Record<string, string>} values
 */
export function confirmRegistration(app, values) {
  const pending = app.auth.pending;
  if (!pending) return Promise.resolve();
  return authAction(
    app,
    async (record) => {
      /** @type {Record<string, unknown>} */
      const body = { email: pending.email, code: safeText(values.code, 12) };
      if (pending.flow) body.registration_flow = pending.flow;
      const answer = await gateway("registration_confirm", { remember: pending.remember, body });
      if (record !== app.auth) return;
      await app.openWorkspace(validatedSession(answer));
    },
    "invalid",
  );
}

/** @param {DesktopApp} app */
export function resendRegistration(app) {
  const pending = app.auth.pending;
  if (!pending || Date.now() < app.auth.resendUntil) return Promise.resolve();
  return authAction(
    app,
    async (record) => {
      /** @type {Record<string, unknown>} */
      const body = { email: pending.email };
      if (pending.flow) body.registration_flow = pending.flow;
      const answer = await gateway("registration_resend", { body });
      if (record !== app.auth) return;
      pending.flow = safeText(answer?.registration_flow, 4096) || pending.flow;
      record.resendUntil = resendTime(answer?.resend_available_at);
      record.notice = "resent";
      scheduleResend(app, record);
    },
    "failed",
  );
}

/**
 * Draws the confirmation view again once the resend time has come. A wait
 * is capped, and re-armed while the resend time still lies ahead.
 * @param {DesktopApp} app
 * @param {AuthRecord} record
 */
export function scheduleResend(app, record) {
  clearTimeout(resendTimers.get(record));
  const delay = resendDelay(record.resendUntil, Date.now());
  if (delay === null) return;
  resendTimers.set(
    record,
    setTimeout(() => {
      resendTimers.delete(record);
      if (record !== app.auth || record.view !== "confirm") return;
      app.render();
      scheduleResend(app, record);
    }, delay),
  );
}

/**
 * @param {DesktopApp} app
 * @param {Record<string, string>} values
 */
export function requestRecovery(app, values) {
  return authAction(
    app,
    async (record) => {
      await gateway("recovery_start", { body: { email: safeText(values.email, addressLimit) } });
      if (record === app.auth) record.view = "recover_sent";
    },
    "failed",
  );
}

/**
 * @param {DesktopApp} app
 * @param {Record<string, string>} values
 */
export function completeRecovery(app, values) {
  if (blocked(app)) return Promise.resolve();
  if (values.password !== values.repeat_password) {
    authError(app, "passwordsMismatch");
    return Promise.resolve();
  }
  const token = resetToken(values.reset_token);
  if (!token) {
    authError(app, "invalid");
    return Promise.resolve();
  }
  return authAction(
    app,
    async (record) => {
      await gateway("recovery_complete", { body: { token, password: String(values.password ?? "") } });
      if (record !== app.auth) return;
      app.auth = newAuth("passwordChanged");
      app.render();
    },
    "expired",
  );
}

/**
 * @param {DesktopApp} app
 * @param {string} key
 */
export function authError(app, key) {
  app.auth.error = key;
  app.render();
}

// ---------------------------------------------------------------- the card

/**
 * @typedef {object} InputSpec
 * @property {string} name
 * @property {string} [type]
 * @property {number} [maxlength]
 * @property {number} [minlength]
 * @property {string} [autocomplete]
 * @property {string} [inputmode]
 */

/**
 * A required input that keeps its focus and caret across renders.
 * @param {InputSpec} spec
 * @param {boolean} disabled
 */
function input(spec, disabled) {
  return element("input", {
    name: spec.name,
    type: spec.type ?? "text",
    required: true,
    maxlength: spec.maxlength,
    minlength: spec.minlength,
    autocomplete: spec.autocomplete,
    inputmode: spec.inputmode,
    disabled,
    "data-focus": `auth-${spec.name}`,
  });
}

/**
 * A password input with a quiet button that shows or hides what is typed.
 * @param {DesktopApp} app
 * @param {string} name
 * @param {string} caption
 * @param {"current-password" | "new-password"} autocomplete
 * @param {boolean} disabled
 */
function passwordField(app, name, caption, autocomplete, disabled) {
  const t = app.t;
  const record = app.auth;
  const id = `auth-${name}`;
  const control = /** @type {HTMLInputElement} */ (
    input({ name, type: record.revealed[name] ? "text" : "password", maxlength: 512, minlength: autocomplete === "new-password" ? 8 : 1, autocomplete }, disabled)
  );
  control.id = id;
  const toggleCaption = () => t(record.revealed[name] ? "hide" : "show");
  const toggle = button(
    toggleCaption(),
    () => {
      record.revealed[name] = !record.revealed[name];
      control.type = record.revealed[name] ? "text" : "password";
      toggle.textContent = toggleCaption();
      toggle.setAttribute("aria-label", toggleCaption());
    },
    { class: "quiet reveal", "aria-controls": id },
  );
  return element(
    "div",
    { class: "field" },
    element("label", { for: id }, caption),
    element("div", { class: "password-row" }, control, toggle),
  );
}

/**
 * @param {string} name
 * @param {string} caption
 * @param {boolean} disabled
 * @param {boolean} [required]
 */
function checkbox(name, caption, disabled, required = false) {
  return element(
    "label",
    { class: "check" },
    element("input", { type: "checkbox", name, required, disabled, "data-focus": `auth-${name}` }),
    element("span", null, caption),
  );
}

/**
 * @param {string} caption
 * @param {boolean} disabled
 * @param {boolean} busy
 * @param {DesktopApp} app
 */
function submit(caption, disabled, busy, app) {
  return element("button", { type: "submit", class: "primary", disabled }, busy ? app.t("loading") : caption);
}

/**
 * @param {...Node | false} links
 */
function links(...links) {
  return element("div", { class: "auth-links" }, ...links);
}

/**
 * @param {DesktopApp} app
 * @param {AuthView} view
 * @param {string} key
 */
function viewLink(app, view, key) {
  return button(app.t(key), () => showAuth(app, view), { class: "quiet", disabled: app.auth.busy });
}

/**
 * The card's status lines, top to bottom.
 * @param {DesktopApp} app
 */
function statusLines(app) {
  const t = app.t;
  const record = app.auth;
  return [
    !app.started && status(t("startup")),
    app.started && !app.configured && status(`${t("gatewaySetup")} ${t("gatewayHint")}`),
    app.configured && app.offline && !record.error && status(t("offline")),
    record.error && status(t(record.error), true),
    record.notice && status(t(record.notice), false, true),
  ];
}

/**
 * @param {DesktopApp} app
 * @param {boolean} locked
 */
function loginView(app, locked) {
  const t = app.t;
  return [
    element("h1", null, t("signInTitle")),
    element("p", { class: "hint" }, t("signInHint")),
    form(
      (values) => void login(app, values),
      field(t("identifier"), input({ name: "identifier", maxlength: addressLimit, autocomplete: "username" }, false)),
      passwordField(app, "password", t("password"), "current-password", false),
      checkbox("remember", t("remember"), false),
      submit(t("login"), locked, app.auth.busy, app),
    ),
    links(viewLink(app, "register", "register"), viewLink(app, "recover", "recoverLink")),
  ];
}

/**
 * @param {DesktopApp} app
 * @param {boolean} locked
 */
function registerView(app, locked) {
  const t = app.t;
  const record = app.auth;
  const text = termsText(record.offer, app.locale);
  let terms;
  if (text) {
    terms = [
      element("div", { class: "terms", tabindex: 0, "data-scroll": "auth-terms", role: "document" }, text),
      checkbox("accepted", t("offerAccept"), false, true),
    ];
  } else if (record.offerBusy) {
    terms = status(t("loading"));
  } else {
    terms = status(t("offerUnavailable"), true);
  }
  return [
    element("h1", null, t("register")),
    form(
      (values) => void register(app, values),
      field(t("name"), input({ name: "display_name", maxlength: 64, autocomplete: "name" }, false)),
      field(t("email"), input({ name: "email", type: "email", maxlength: addressLimit, autocomplete: "email" }, false)),
      passwordField(app, "password", t("password"), "new-password", false),
      passwordField(app, "repeat_password", t("repeatPassword"), "new-password", false),
      terms,
      checkbox("remember", t("remember"), false),
      submit(t("registerSubmit"), locked || !record.offer?.version || !text, record.busy, app),
    ),
    links(
      viewLink(app, "login", "back"),
      !record.offer && !record.offerBusy && button(t("retry"), () => void loadOffer(app), { class: "quiet" }),
    ),
  ];
}

/**
 * @param {DesktopApp} app
 * @param {boolean} locked
 */
function confirmView(app, locked) {
  const t = app.t;
  const record = app.auth;
  return [
    element("h1", null, t("confirmTitle")),
    element("p", { class: "hint" }, t("confirmHint")),
    form(
      (values) => void confirmRegistration(app, values),
      field(
        t("code"),
        input({ name: "code", maxlength: 12, inputmode: "numeric", autocomplete: "one-time-code" }, false),
      ),
      submit(t("confirm"), locked, record.busy, app),
    ),
    links(
      viewLink(app, "login", "back"),
      button(t("resend"), () => void resendRegistration(app), {
        class: "quiet",
        disabled: locked || Date.now() < record.resendUntil,
      }),
    ),
  ];
}

/**
 * @param {DesktopApp} app
 * @param {boolean} locked
 */
function recoveryView(app, locked) {
  const t = app.t;
  const record = app.auth;
  const heading = element("h1", null, t("recoverTitle"));
  if (record.view === "recover_complete") {
    return [
      heading,
      form(
        (values) => void completeRecovery(app, values),
        field(t("recoveryToken"), input({ name: "reset_token", maxlength: 4096, autocomplete: "off" }, false)),
        passwordField(app, "password", t("password"), "new-password", false),
        passwordField(app, "repeat_password", t("repeatPassword"), "new-password", false),
        submit(t("changePassword"), locked, record.busy, app),
      ),
      links(viewLink(app, "login", "back")),
    ];
  }
  const body =
    record.view === "recover_sent"
      ? status(t("recoverySent"), false, true)
      : form(
          (values) => void requestRecovery(app, values),
          field(t("email"), input({ name: "email", type: "email", maxlength: addressLimit, autocomplete: "email" }, false)),
          submit(t("sendRecovery"), locked, record.busy, app),
        );
  return [
    heading,
    body,
    links(viewLink(app, "recover_complete", "recoveryLinkReady"), viewLink(app, "login", "back")),
  ];
}

/**
 * The sign-in card for the current record.
 * @param {DesktopApp} app
 * @returns {HTMLElement}
 */
export function renderAuth(app) {
  const t = app.t;
  const record = app.auth;
  const locked = record.busy || !app.configured;
  const otherTheme = app.theme === "dark" ? "light" : "dark";
  const otherLocale = app.locale === "ru" ? "en" : "ru";
  let view;
  if (record.view === "login") view = loginView(app, locked);
  else if (record.view === "register") view = registerView(app, locked);
  else if (record.view === "confirm") view = confirmView(app, locked);
  else view = recoveryView(app, locked);
  return element(
    "section",
    { class: "auth-screen" },
    element(
      "div",
      { class: "auth-card", "data-view": record.view, "aria-busy": record.busy ? "true" : "false" },
      element(
        "header",
        { class: "auth-header" },
        brand(),
        element(
          "div",
          { class: "appearance" },
          button(t(otherTheme), () => app.setTheme(otherTheme), { class: "quiet", "data-action": "theme" }),
          button(t("language"), () => app.setLocale(otherLocale), {
            class: "quiet",
            caption: otherLocale.toUpperCase(),
            "data-action": "language",
          }),
        ),
      ),
      statusLines(app),
      view,
    ),
  );
}
