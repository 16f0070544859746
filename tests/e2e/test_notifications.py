"""System notifications in the real app: an event that the demo gateway pushes
over the realtime WebSocket shows a notification through libnotify, on a
thread of its own, on a notification server that the test runs on the app's
session bus; a click on it opens the conversation at the message, and a
server that stops answering holds nothing else up."""

from __future__ import annotations

import json
import time

from test_conversation import ANNA, BORIS, click, gateway, open_chat, seed, signed_in, until
from test_realtime import SUBSCRIBE, controlled_gateway, wait_for  # noqa: F401 (a fixture)
from test_session import DEMO, request
from test_shell import invoke, ready, run

ZERO_TIME = "0001-01-01T00:00:00Z"
CONTEXT = {"active_chat_id": None, "voice_allowed": False, "notifications_enabled": True, "dialog_open": False}


def message_created(message_id: str, sequence: int, sender: str) -> str:
    return json.dumps({"type": "message.created", "chat_id": "chat_1", "message_id": message_id,
                       "sequence": sequence, "sender_user_id": sender})


def subscribed(start_app, profile, controlled_gateway):
    """The app signed in as the demo account, its context set and realtime subscribed."""
    session = ready(start_app(profile.with_gateway(controlled_gateway)))
    assert request(session, "login", body=DEMO)["ok"]["status"] == 200
    assert invoke(session, "native_set_context", {"context": CONTEXT}) == {"ok": None}
    assert run(session, SUBSCRIBE) == {"ok": None}
    wait_for(session, lambda m: len(m) >= 1)
    assert controlled_gateway.command("wait-sockets 1") == "ok"
    return session

def test_a_new_message_from_someone_else_shows_a_notification(start_app, profile, controlled_gateway,
                                                              notification_server):
    session = subscribed(start_app, profile, controlled_gateway)

    assert controlled_gateway.command("push demo " + message_created("m2", 2, "anna")) == "pushed 1"
    shown = notification_server.wait_shown(1)
    assert len(shown) == 1
    assert (shown[0]["app_name"], shown[0]["summary"], shown[0]["body"]) == ("Тамзо", "Тамзо", "Новое сообщение")
    assert shown[0]["actions"][0::2] == ["default"]


def test_a_click_on_the_notification_opens_the_conversation_at_the_message(start_app, profile, demo_gateway,
                                                                           notification_server, screenshot):
    session = signed_in(start_app(profile.with_gateway(demo_gateway)))
    me = run(session, "return (await window.__HOST_INTERNALS__.invoke('desktop_status', {})).session.account_id;")["ok"]
    click(session, '#app [data-tab="settings"]')
    click(session, '#app input[data-focus="settings-notifications"]')
    until(session, "return document.querySelector('#app input[data-focus=\"settings-notifications\"]').checked;",
          "the notification switch is off")
    click(session, '#app [data-tab="chats"]')
    anna = until(session, "return document.querySelector(`#app [data-chat-row][aria-label=\"${arguments[0]}\"]`)"
                          "?.dataset.chatRow;", "no chat with Anna", args=ANNA)
    boris = open_chat(session, BORIS)

    # While Boris's conversation is open, Anna answers a message of the account's:
    # her answer reaches the app over the WebSocket only.
    seed(session, anna, 1)
    [shown] = notification_server.wait_shown(1)
    assert (shown["summary"], shown["body"]) == ("Тамзо", "Новое сообщение")
    newest = gateway(session, "message_list", {"chat_id": anna}, {"limit": 1})["messages"][0]
    assert newest["sender_user_id"] != me
    # Never deleted, the message carries the gateway's zero time as its deletion time.
    assert (newest["deleted"], newest["deleted_at"]) == (False, ZERO_TIME)
    assert until(session, "return document.querySelector('#app .conversation')?.dataset.chat;",
                 "no conversation open") == boris

    notification_server.click(shown["id"])
    placed = until(session, """
        const article = document.getElementById('desktop-message-' + arguments[0]);
        const thread = document.querySelector('#app .thread');
        if (!article || !thread || !article.classList.contains('highlighted')) return null;
        const a = article.getBoundingClientRect(), t = thread.getBoundingClientRect();
        return {chat: article.closest('.conversation').dataset.chat,
                inView: a.top >= t.top - 1 && a.bottom <= t.bottom + 1,
                text: article.querySelector('.bubble-body').textContent};
        """, "the clicked message is not shown highlighted", args=newest["message_id"])
    screenshot(session, "opened-from-notification")
    assert placed == {"chat": anna, "inView": True, "text": newest["body"]}, placed


def test_a_notification_server_that_never_answers_holds_up_neither_commands_nor_realtime(
        start_app, profile, controlled_gateway, notification_server):
    notification_server.hold()
    session = subscribed(start_app, profile, controlled_gateway)
    assert invoke(session, "realtime_ready", {"epoch": 1}) == {"ok": None}
    wait_for(session, lambda m: len(m) >= 2)

    assert controlled_gateway.command("push demo " + message_created("m2", 2, "anna")) == "pushed 1"
    notification_server.wait_held(1)

    # The show now waits on the server; the app answers and delivers meanwhile.
    started = time.monotonic()
    assert invoke(session, "desktop_status", {})["ok"]["session"]["account_id"] == "demo"
    assert time.monotonic() - started < 1.0, "a command waited for the notification server"
    started = time.monotonic()
    assert controlled_gateway.command('push demo {"type":"receipt.updated","chat_id":"chat_1"}') == "pushed 1"
    received = wait_for(session, lambda m: len(m) >= 4, timeout=1)
    assert time.monotonic() - started < 1.0, "a realtime frame waited for the notification server"
    assert [m["kind"] for m in received] == ["reconcile", "status", "event", "event"]
    assert [m["event"]["type"] for m in received[2:]] == ["message.created", "receipt.updated"]
