"""System notifications in the real app: an event that the demo gateway pushes
over the realtime WebSocket shows a notification through libnotify, on the
GTK main thread, on a notification server that the test runs on the app's
session bus."""

from __future__ import annotations

import json

from test_realtime import SUBSCRIBE, controlled_gateway, wait_for  # noqa: F401 (a fixture)
from test_session import DEMO, request
from test_shell import invoke, ready, run

CONTEXT = {"active_chat_id": None, "voice_allowed": False, "notifications_enabled": True, "dialog_open": False}


def message_created(message_id: str, sequence: int, sender: str) -> str:
    return json.dumps({"type": "message.created", "chat_id": "chat_1", "message_id": message_id,
                       "sequence": sequence, "sender_user_id": sender})


def test_a_new_message_from_someone_else_shows_a_notification(start_app, profile, controlled_gateway,
                                                              notification_server):
    session = ready(start_app(profile.with_gateway(controlled_gateway)))
    assert request(session, "login", body=DEMO)["ok"]["status"] == 200
    assert invoke(session, "native_set_context", {"context": CONTEXT}) == {"ok": None}
    assert run(session, SUBSCRIBE) == {"ok": None}
    wait_for(session, lambda m: len(m) >= 1)
    assert controlled_gateway.command("wait-sockets 1") == "ok"

    assert controlled_gateway.command("push demo " + message_created("m2", 2, "anna")) == "pushed 1"
    shown = notification_server.wait_shown(1)
    assert len(shown) == 1
    assert (shown[0]["app_name"], shown[0]["summary"], shown[0]["body"]) == ("Тамзо", "Тамзо", "Новое сообщение")
    assert shown[0]["actions"][0::2] == ["default"]
