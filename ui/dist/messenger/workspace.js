// The signed-in frame: who is signed in, whether the sign-in lasts beyond
// this run, and sign-out. Its requests go through `request`, so that a late
// answer for a closed frame is dropped and an ended session closes it.

import { GatewayFailure, errorKey, gateway } from "./bridge.js";
import { brand, button, element, status } from "./dom.js";
import { personRecord, publicName } from "./model.js";

/** @typedef {import("./app.js").DesktopApp} DesktopApp */
/** @typedef {import("./bridge.js").SessionRecord} SessionRecord */
/** @typedef {import("./bridge.js").GatewayOptions} GatewayOptions */
/** @typedef {import("./model.js").PersonRecord} PersonRecord */

export class Workspace {
  /**
   * @param {DesktopApp} app
   * @param {SessionRecord} session
   * @param {string} realm
   */
  constructor(app, session, realm) {
    this.app = app;
    this.accountId = session.accountId;
    this.persistence = session.persistence;
    this.realm = realm;
    /** @type {PersonRecord | null} */
    this.profile = null;
    /** The catalogue key of the last failed profile load, or empty. */
    this.error = "";
    /** Time of the last complete refresh, in milliseconds (0 at first). */
    this.lastRefresh = 0;
    this.ready = false;
    this.disposed = false;
    /** @type {Promise<boolean> | null} */
    this.refreshing = null;
    /** @type {unknown} */
    this.jumpTarget = null;
    this.prepending = false;
  }

  /** This frame is the page's and has not been disposed. */
  get current() {
    return !this.disposed && this.app.workspace === this;
  }

  /**
   * A gateway operation for the signed-in account; an ended session closes the frame.
   * @param {string} operation
   * @param {GatewayOptions} [options]
   */
  async request(operation, options) {
    if (!this.current) throw new GatewayFailure("workspace_closed");
    try {
      const answer = await gateway(operation, options);
      if (!this.current) throw new GatewayFailure("workspace_closed");
      return answer;
    } catch (failure) {
      const ended =
        failure instanceof GatewayFailure && (failure.status === 401 || failure.code === "session_expired");
      if (ended && this.current) this.app.closeWorkspace("sessionEnded");
      throw failure;
    }
  }

  initialize() {
    return this.refresh(false);
  }

  /**
   * Loads the account's profile; refreshes never overlap.
   * @param {boolean} _periodic
   * @returns {Promise<boolean>} whether the refresh was complete
   */
  refresh(_periodic) {
    if (!this.current) return Promise.resolve(false);
    if (this.refreshing) return this.refreshing;
    this.refreshing = this.loadProfile().finally(() => {
      this.refreshing = null;
    });
    return this.refreshing;
  }

  /** @returns {Promise<boolean>} */
  async loadProfile() {
    try {
      const profile = personRecord(await this.request("profile_get"));
      if (!profile || profile.user_id !== this.accountId) throw new GatewayFailure("invalid_profile");
      this.profile = profile;
      this.error = "";
      this.lastRefresh = Date.now();
      return true;
    } catch (failure) {
      if (!this.current) return false;
      this.error = errorKey(failure, "failed");
      return false;
    } finally {
      this.ready = true;
      if (this.current) this.app.render();
    }
  }

  afterRender() {}

  /** @returns {HTMLElement} */
  render() {
    const t = this.app.t;
    const name = publicName(this.profile, t("profile"));
    return element(
      "section",
      { class: "workspace-frame", "data-account": this.accountId },
      element(
        "div",
        { class: "frame-card" },
        element("header", { class: "auth-header" }, brand()),
        element("h1", { class: "frame-name" }, this.ready ? name : t("loading")),
        this.persistence === "session_only" && status(t("temporarySession"), false, true),
        this.app.offline && status(t("offline")),
        this.error && status(t(this.error), true),
        element(
          "div",
          { class: "auth-links" },
          this.error && button(t("retry"), () => void this.refresh(false), { class: "quiet" }),
          button(t("logout"), () => void this.app.logout(this), { class: "danger", "data-action": "logout" }),
        ),
      ),
    );
  }

  dispose() {
    this.disposed = true;
    this.profile = null;
  }
}
