"""Typing survives a reconnect, in the real app signed in to the demo gateway:
the gateway drops the realtime WebSocket while the user types in an open
conversation; the app connects again, the page clears its list for the new
epoch and confirms the conversations again, and every key typed meanwhile
is in the composer."""

from __future__ import annotations

import itertools
import time

from selenium.webdriver.common.action_chains import ActionChains

from test_conversation import ANNA, COMPOSER, WAIT, click, gateway, open_chat, settled, signed_in, until
from test_live_messages import push_after
from test_realtime import controlled_gateway  # noqa: F401 (a fixture)

# Keeps in window.__reconnect what every change of the page showed: whether
# the list was cleared and later filled again, and how often the composer was
# missing or had lost the focus meanwhile.
WATCH = """
const state = window.__reconnect = {cleared: false, restored: false, gone: 0, unfocused: 0};
const observer = new MutationObserver(() => {
  const rows = document.querySelectorAll('#app [data-chat-row]').length;
  if (rows === 0) state.cleared = true;
  else if (state.cleared) state.restored = true;
  const composer = document.querySelector(arguments[0]);
  if (!composer) state.gone += 1;
  else if (document.activeElement !== composer) state.unfocused += 1;
});
observer.observe(document.getElementById('app'), {childList: true, subtree: true});
"""

TYPED = "chaos A29 #02 725e33 "
# Keys typed after the list is back, so that the test also types into what the new epoch drew.
AFTER = 6


def test_keys_typed_while_the_realtime_connection_is_dropped_and_a_new_epoch_reconciled_all_reach_the_draft(
        start_app, profile, controlled_gateway):
    session = signed_in(start_app(profile.with_gateway(controlled_gateway)))
    assert controlled_gateway.command("wait-sockets 1") == "ok"
    chat_id = open_chat(session, ANNA)
    settled(session)
    click(session, COMPOSER)
    until(session, f"return document.activeElement === document.querySelector('{COMPOSER}');",
          "the composer did not take the focus")
    session.execute_script(WATCH, COMPOSER)

    typed = ""
    keys = itertools.cycle(TYPED)

    def type_one():
        nonlocal typed
        key = next(keys)
        # To whatever has the focus, as a user's keyboard does.
        ActionChains(session).send_keys(key).perform()
        typed += key

    for _ in range(len(TYPED)):
        type_one()
    assert controlled_gateway.command("drop demo") == "dropped 1"
    deadline = time.monotonic() + WAIT
    while not session.execute_script("return window.__reconnect.restored;"):
        assert time.monotonic() < deadline, "the list was not cleared and loaded again after the drop"
        type_one()
    for _ in range(AFTER):
        type_one()

    watched = session.execute_script("return window.__reconnect;")
    assert (watched["gone"], watched["unfocused"]) == (0, 0), watched
    assert session.execute_script(f"return document.querySelector('{COMPOSER}').value;") == typed

    # The new epoch was acknowledged: a message pushed now reaches the open conversation.
    assert controlled_gateway.command("wait-sockets 1") == "ok"
    newest = gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 1})["messages"][0]
    pushed_id = newest["message_id"] + "after"
    push_after(controlled_gateway, chat_id, newest, pushed_id, "После нового соединения")
    until(session, "return document.getElementById('desktop-message-' + arguments[0]) !== null;",
          "the message pushed after the reconnect was not shown", args=pushed_id)
    assert session.execute_script(f"return document.querySelector('{COMPOSER}').value;") == typed
