import assert from "node:assert/strict";
import { test } from "node:test";

import { errorNames } from "../../ui/dist/messenger/bridge.js";
import { copy, translations } from "../../ui/dist/messenger/text.js";

const keys = Object.keys(translations);

test("the catalogue has exactly 178 keys, each with a Russian and an English text", () => {
  assert.equal(keys.length, 178);
  for (const key of keys) {
    const pair = translations[key];
    assert.equal(pair.length, 2, key);
    for (const text of pair) {
      assert.equal(typeof text, "string", key);
      assert.notEqual(text.trim(), "", key);
      assert.equal(text, text.trim(), `${key} has surrounding white space`);
    }
    assert.match(key, /^[a-z][A-Za-z]*$/, "keys are lower camel case");
  }
});

test("every key another part of the page names exists", () => {
  const vocabularies = [
    ["direct", "secret", "group", "channel"],
    ["chats", "contacts", "settings"],
    ["sent", "delivered", "read"],
    Object.values(errorNames),
    ["failed", "startup", "gatewaySetup", "offline", "logoutRemoteUnknown", "logoutStatusUnknown"],
  ];
  for (const key of vocabularies.flat()) assert.ok(Object.hasOwn(translations, key), key);
});

test("copy picks English only for exactly 'en'", () => {
  const cases = [
    ["en", "Sign out"],
    ["EN", "Выйти"],
    ["de", "Выйти"],
    [undefined, "Выйти"],
    ["ru", "Выйти"],
  ];
  for (const [locale, expected] of cases) assert.equal(copy(locale)("logout"), expected, String(locale));
});

test("an unknown key reads as the failure text of the language", () => {
  assert.equal(copy("ru")("noSuchKey"), "Не удалось выполнить действие. Повторите попытку.");
  assert.equal(copy("en")("noSuchKey"), "The action failed. Try again.");
  // Inherited object members are not keys.
  assert.equal(copy("en")("toString"), "The action failed. Try again.");
});

test("the texts with a fixed wording read exactly so", () => {
  const fixed = {
    startup: ["Открываем приложение…", "Opening the app…"],
    passwordsMismatch: ["Пароли не совпадают.", "The passwords do not match."],
    gatewaySetup: ["Адрес шлюза задаётся при запуске приложения.", "The gateway address is supplied when the app is launched."],
    invalid: ["Проверьте введённые данные.", "Check the information you entered."],
    sessionEnded: ["Сеанс завершён. Войдите снова.", "Your session ended. Sign in again."],
    expired: ["Срок действия истёк. Запросите новую ссылку или код.", "This link or code has expired. Request a new one."],
    recoverySent: [
      "Если адрес связан с аккаунтом, отправим ссылку для смены пароля.",
      "If the address belongs to an account, we will send a password reset link.",
    ],
  };
  for (const [key, [ru, en]] of Object.entries(fixed)) {
    assert.equal(copy("ru")(key), ru, key);
    assert.equal(copy("en")(key), en, key);
  }
});
