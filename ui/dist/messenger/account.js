// The settings screen: the profile form, the avatar, the notification switch,
// who may find the account, and sign-out. It saves the profile, the privacy
// choices and the avatar itself; every answer must be the account's own
// record before the page keeps it.

import { acceptAvatar, encodeBlob, inspectFile } from "../integrations/media.js";
import { GatewayFailure, errorKey } from "./bridge.js";
import { button, element, field, form, status } from "./dom.js";
import { isObject, personRecord, publicName, safeText } from "./model.js";

/** @typedef {import("./workspace.js").Workspace} Workspace */
/** @typedef {import("./workspace.js").ProfileDraft} ProfileDraft */
/** @typedef {import("./workspace.js").Consent} Consent */
/** @typedef {import("./model.js").PersonRecord} PersonRecord */

/** The largest avatar, in bytes. */
export const maxAvatarBytes = 5_242_880;
/** Profile text limits. */
export const nameLimit = 64;
export const nicknameLimit = 64;
export const statusLimit = 140;

/**
 * The profile form's values: the unsaved ones, else the profile's and the page's.
 * @param {Workspace} workspace
 * @returns {ProfileDraft}
 */
export function profileDraft(workspace) {
  const settings = workspace.settings;
  if (settings.pending) return settings.pending;
  const profile = settings.profile;
  return {
    display_name: profile?.display_name ?? "",
    nickname: profile?.nickname ?? "",
    status_text: profile?.status_text ?? "",
    locale: workspace.app.locale,
    theme: workspace.app.theme,
  };
}

/**
 * The privacy form's values.
 * @param {Workspace} workspace
 * @returns {Consent}
 */
export function consentDraft(workspace) {
  return workspace.settings.consentPending ?? workspace.settings.consent ?? { email: false, phone: false };
}

/**
 * The keys whose choice differs from the current consent, in the order they are sent.
 * @param {Consent} current
 * @param {Consent} chosen
 * @returns {Array<"email" | "phone">}
 */
export function changedConsent(current, chosen) {
  return /** @type {const} */ (["email", "phone"]).filter((key) => chosen[key] !== current[key]);
}

/**
 * Why an avatar file is refused before any request, or empty when it may go.
 * @param {import("../integrations/media.js").AcceptedFile | null} file
 */
export function avatarRefusal(file) {
  if (!file || file.kind !== "photo" || file.blob.size > maxAvatarBytes) return "fileRejected";
  return "";
}

/**
 * The account's own record from an answer, or a failure.
 * @param {Workspace} workspace
 * @param {unknown} answer
 * @returns {PersonRecord}
 */
function ownRecord(workspace, answer) {
  const profile = personRecord(answer);
  if (!profile || profile.user_id !== workspace.accountId) throw new GatewayFailure("invalid_profile");
  return profile;
}

/**
 * @param {Workspace} workspace
 * @param {Record<string, string>} values
 */
export async function saveProfile(workspace, values) {
  const settings = workspace.settings;
  if (settings.saving) return;
  settings.saving = true;
  const draft = {
    display_name: values.display_name ?? "",
    nickname: values.nickname ?? "",
    status_text: values.status_text ?? "",
    locale: values.locale === "en" ? "en" : "ru",
    theme: values.theme === "dark" ? "dark" : "light",
  };
  settings.pending = draft;
  workspace.renderApp();
  try {
    const answer = await workspace.request("profile_update", {
      body: {
        display_name: safeText(draft.display_name, nameLimit),
        nickname: safeText(draft.nickname, nicknameLimit),
        status_text: safeText(draft.status_text, statusLimit),
        locale: draft.locale,
        theme: draft.theme,
      },
    });
    const profile = ownRecord(workspace, answer);
    settings.profile = profile;
    workspace.rememberPerson(profile);
    workspace.app.applyAppearance(draft.theme, draft.locale);
    settings.pending = null;
    settings.feedback = "saved";
  } catch (failure) {
    settings.feedback = errorKey(failure, "failed");
  } finally {
    settings.saving = false;
    workspace.renderApp();
  }
}

/**
 * Sends each privacy choice that changed, one key per request.
 * @param {Workspace} workspace
 * @param {Consent} chosen
 */
export async function saveConsent(workspace, chosen) {
  const settings = workspace.settings;
  if (settings.savingConsent) return;
  settings.savingConsent = true;
  settings.consentPending = chosen;
  workspace.renderApp();
  try {
    for (const key of /** @type {const} */ (["email", "phone"])) {
      const current = settings.consent ?? { email: false, phone: false };
      if (chosen[key] === current[key]) continue;
      const answer = await workspace.request("discovery_consent_update", { body: { [key]: chosen[key] } });
      settings.consent = {
        email: isObject(answer) && answer.email === true,
        phone: isObject(answer) && answer.phone === true,
      };
    }
    settings.consentPending = null;
    settings.consentFeedback = "saved";
  } catch (failure) {
    settings.consentFeedback = errorKey(failure, "failed");
  } finally {
    settings.savingConsent = false;
    workspace.renderApp();
  }
}

/**
 * Uploads a chosen picture as the account's avatar; refused files never reach the gateway.
 * @param {Workspace} workspace
 * @param {File | null | undefined} chosen
 */
export async function changeAvatar(workspace, chosen) {
  const settings = workspace.settings;
  if (settings.uploadingAvatar || !chosen) return;
  const file = inspectFile(chosen);
  const refusal = avatarRefusal(file);
  if (refusal || !file) {
    settings.feedback = refusal;
    workspace.renderApp();
    return;
  }
  settings.uploadingAvatar = true;
  workspace.renderApp();
  try {
    const bytes = await encodeBlob(file.blob);
    workspace.assertCurrent();
    const answer = await workspace.request("profile_avatar_update", {
      body: { bytes_base64: bytes, content_type: file.mime },
    });
    const profile = ownRecord(workspace, answer);
    settings.profile = profile;
    workspace.rememberPerson(profile);
    settings.feedback = "saved";
    void workspace.loadAvatar(profile, true);
  } catch (failure) {
    settings.feedback = errorKey(failure, "fileUnavailable");
  } finally {
    settings.uploadingAvatar = false;
    workspace.renderApp();
  }
}

/**
 * @param {string} name
 * @param {string} caption
 * @param {string} value
 * @param {number} limit
 * @param {boolean} disabled
 * @param {boolean} [required]
 */
function textField(name, caption, value, limit, disabled, required = false) {
  return field(
    caption,
    element("input", {
      name,
      value,
      maxlength: limit,
      required,
      disabled,
      "data-focus": `settings-${name}`,
    }),
  );
}

/**
 * @param {string} name
 * @param {string} caption
 * @param {Array<[string, string]>} choices value and caption
 * @param {string} chosen
 * @param {boolean} disabled
 */
function choiceField(name, caption, choices, chosen, disabled) {
  return field(
    caption,
    element(
      "select",
      { name, disabled, "data-focus": `settings-${name}` },
      choices.map(([value, text]) => element("option", { value, selected: value === chosen }, text)),
    ),
  );
}

/**
 * @param {Workspace} workspace
 * @returns {HTMLElement}
 */
export function renderSettings(workspace) {
  const app = workspace.app;
  const t = app.t;
  const settings = workspace.settings;
  const profile = settings.profile;
  const draft = profileDraft(workspace);
  const saving = settings.saving;

  // Typed values are kept without a redraw, so that nothing typed is lost.
  /** @param {HTMLFormElement} node */
  const keep = (node) => {
    const values = Object.fromEntries(
      [...new FormData(node)].filter((entry) => typeof entry[1] === "string"),
    );
    settings.pending = { ...draft, ...values };
  };

  const chooser = /** @type {HTMLInputElement} */ (
    element("input", {
      type: "file",
      accept: acceptAvatar,
      hidden: true,
      "data-action": "avatar-file",
      on: {
        change: () => {
          const file = chooser.files?.[0];
          chooser.value = "";
          void changeAvatar(workspace, file);
        },
      },
    })
  );

  const head = profile
    ? element(
        "div",
        { class: "profile-head" },
        workspace.renderAvatar(profile, t("profile"), "large"),
        element(
          "div",
          null,
          element("h3", null, publicName(profile, t("profile"))),
          profile.username && element("p", { class: "muted" }, profile.username),
          button(t("changeAvatar"), () => chooser.click(), {
            class: "quiet",
            disabled: settings.uploadingAvatar,
            "data-action": "change-avatar",
          }),
          chooser,
        ),
      )
    : settings.error
      ? element(
          "div",
          null,
          status(t(settings.error), true, true),
          button(t("retry"), () => void workspace.loadProfile(), { class: "quiet", "data-action": "retry" }),
        )
      : status(t("loading"));

  const profileForm = form(
    (values) => void saveProfile(workspace, values),
    textField("display_name", t("name"), draft.display_name, nameLimit, saving, true),
    textField("nickname", t("nickname"), draft.nickname, nicknameLimit, saving),
    textField("status_text", t("status"), draft.status_text, statusLimit, saving),
    choiceField("locale", t("language"), [["ru", "Русский"], ["en", "English"]], draft.locale, saving),
    choiceField("theme", t("appearance"), [["light", t("light")], ["dark", t("dark")]], draft.theme, saving),
    element("button", { type: "submit", class: "primary", disabled: saving, "data-action": "save-profile" }, t("save")),
  );
  profileForm.classList.add("settings-box");
  profileForm.addEventListener("input", () => keep(profileForm));
  profileForm.addEventListener("change", () => keep(profileForm));

  const notifications = element(
    "label",
    { class: "check settings-box" },
    element("input", {
      type: "checkbox",
      checked: settings.notifications,
      "data-focus": "settings-notifications",
      on: {
        change: (/** @type {Event} */ event) => {
          settings.notifications = /** @type {HTMLInputElement} */ (event.target).checked;
          workspace.realtime?.context();
        },
      },
    }),
    element("span", null, t("desktopNotifications")),
  );

  /** @type {HTMLElement} */
  let privacy;
  if (settings.consent) {
    const chosen = consentDraft(workspace);
    const busy = settings.savingConsent;
    privacy = form(
      (_values, node) => {
        const ticked = (/** @type {string} */ name) =>
          /** @type {HTMLInputElement | null} */ (node.querySelector(`input[name="${name}"]`))?.checked === true;
        void saveConsent(workspace, { email: ticked("email"), phone: ticked("phone") });
      },
      element("h3", null, t("privacy")),
      ...(/** @type {const} */ (["email", "phone"])).map((key) =>
        element(
          "label",
          { class: "check" },
          element("input", {
            type: "checkbox",
            name: key,
            checked: chosen[key],
            disabled: busy,
            "data-focus": `settings-discover-${key}`,
          }),
          element("span", null, t(key === "email" ? "discoverEmail" : "discoverPhone")),
        ),
      ),
      settings.consentFeedback &&
        status(t(settings.consentFeedback), settings.consentFeedback !== "saved", true),
      element("button", { type: "submit", class: "primary", disabled: busy, "data-action": "save-privacy" }, t("save")),
    );
    privacy.classList.add("settings-box");
    privacy.addEventListener("change", () => {
      const ticked = (/** @type {string} */ name) =>
        /** @type {HTMLInputElement | null} */ (privacy.querySelector(`input[name="${name}"]`))?.checked === true;
      settings.consentPending = { email: ticked("email"), phone: ticked("phone") };
    });
  } else {
    privacy = element(
      "div",
      { class: "settings-box" },
      element("h3", null, t("privacy")),
      settings.consentError
        ? [
            status(t(settings.consentError), true, true),
            button(t("retry"), () => void workspace.loadConsent(), { class: "quiet", "data-action": "retry-privacy" }),
          ]
        : status(t("loading")),
    );
  }

  const back = () => workspace.showDetail(false);

  return element(
    "section",
    { class: "conversation settings", "aria-label": t("settings"), "data-scroll": "settings" },
    element(
      "div",
      { class: "settings-panel" },
      element(
        "header",
        { class: "settings-head" },
        button(t("back"), back, { caption: "‹", class: "icon-button quiet mobile-back" }),
        element("h2", null, t("profile")),
      ),
      head,
      settings.feedback && status(t(settings.feedback), settings.feedback !== "saved", true),
      profileForm,
      notifications,
      privacy,
      button(t("logout"), () => workspace.confirm("logoutPrompt", "logout", async () => void app.logout(workspace)), {
        class: "danger",
        "data-action": "settings-logout",
      }),
      workspace.persistence === "session_only" && status(t("temporarySession"), false, true),
    ),
  );
}
