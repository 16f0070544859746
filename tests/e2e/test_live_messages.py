"""A message written by another member reaches an open conversation by the
realtime WebSocket, in the real app signed in to the demo gateway: the
gateway pushes a "message.created" event for a message that its history does
not hold, so no reload of the history can be what shows it."""

from __future__ import annotations

import json

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from test_conversation import ANNA, gateway, open_chat, seed, settled, signed_in, until
from test_realtime import controlled_gateway  # noqa: F401 (a fixture)
from test_shell import run

WAIT = 30
# The page checks its connection every 8 s; a pushed message must not wait for that.
POLL_MS = 8000

# Watches the conversation for the message of id arguments[0] and keeps what
# it showed, and when, in window.__pushed the moment it appears.
WATCH = """
const id = arguments[0];
window.__pushed = null;
window.__pushStart = performance.now();
const observer = new MutationObserver(() => {
  const article = document.getElementById('desktop-message-' + id);
  if (!article || window.__pushed) return;
  window.__pushed = {
    text: article.querySelector('.bubble-body')?.textContent ?? '',
    mine: article.classList.contains('mine'),
    chat: article.closest('.conversation')?.dataset.chat ?? '',
    after: performance.now() - window.__pushStart,
  };
  observer.disconnect();
});
observer.observe(document.getElementById('app'), {childList: true, subtree: true, characterData: true});
"""


def push_after(controlled_gateway, chat_id: str, after: dict, pushed_id: str, body: str):
    """Pushes over the account's WebSocket a new message that follows `after` in the conversation."""
    event = {**after, "type": "message.created", "message_id": pushed_id, "sequence": after["sequence"] + 1,
             "body": body, "chat_id": chat_id}
    assert controlled_gateway.command("push demo " + json.dumps(event)) == "pushed 1"


def test_a_message_from_another_member_appears_in_the_open_conversation_without_polling(
        start_app, profile, controlled_gateway):
    session = signed_in(start_app(profile.with_gateway(controlled_gateway)))
    assert controlled_gateway.command("wait-sockets 1") == "ok"
    me = run(session, "return (await window.__HOST_INTERNALS__.invoke('desktop_status', {})).session.account_id;")["ok"]
    chat_id = until(session, "return document.querySelector(`#app [data-chat-row][aria-label=\"${arguments[0]}\"]`)"
                             "?.dataset.chatRow;", "no chat with Anna", args=ANNA)

    def newest():
        return gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 1})["messages"][0]

    # Anna answers what the demo account sends: her answer is a record of hers to model the pushed one on.
    seed(session, chat_id, 1)
    WebDriverWait(session, WAIT).until(lambda s: "Сообщение 1" in newest()["body"] and newest()["body"] != "Сообщение 1",
                                       "Anna did not answer")
    hers = newest()
    assert hers["sender_user_id"] != me
    open_chat(session, ANNA)
    until(session, "return document.getElementById('desktop-message-' + arguments[0]) !== null;",
          "Anna's answer is not shown", args=hers["message_id"])

    pushed_id = hers["message_id"] + "live"
    text = "Анна пишет, пока беседа открыта"
    session.execute_script(WATCH, pushed_id)
    push_after(controlled_gateway, chat_id, hers, pushed_id, text)

    WebDriverWait(session, WAIT).until(lambda s: s.execute_script("return window.__pushed;"),
                                       "the pushed message was not shown")
    shown = session.execute_script("return window.__pushed;")
    assert (shown["text"], shown["mine"], shown["chat"]) == (text, False, chat_id)
    assert shown["after"] < POLL_MS, shown
    # The gateway's history never held it: only the WebSocket could bring it.
    listed = gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 45})["messages"]
    assert pushed_id not in [m["message_id"] for m in listed]


def test_a_click_whose_press_and_release_straddle_a_live_redraw_still_acts(start_app, profile, controlled_gateway):
    session = signed_in(start_app(profile.with_gateway(controlled_gateway)))
    assert controlled_gateway.command("wait-sockets 1") == "ok"
    chat_id = open_chat(session, ANNA)
    settled(session)
    newest = gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 1})["messages"][0]

    find = session.find_element(By.CSS_SELECTOR, '#app .conversation [data-action="find-in-chat"]')
    ActionChains(session).move_to_element(find).click_and_hold().perform()
    # While the button is held down, a message arrives and the page redraws (and refreshes 260 ms later).
    pushed_id = newest["message_id"] + "held"
    push_after(controlled_gateway, chat_id, newest, pushed_id, "Пришло, пока кнопка нажата")
    until(session, "return document.getElementById('desktop-message-' + arguments[0]) !== null;",
          "the pushed message was not shown", args=pushed_id)
    settled(session)
    ActionChains(session).release().perform()

    until(session, "return document.querySelector('#app .conversation .thread-search input') !== null;",
          "the press and release around a redraw did not open the search")
