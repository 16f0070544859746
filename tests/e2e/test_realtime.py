"""The realtime channel end to end: the real app subscribes through the command
bridge, the demo gateway pushes events over its WebSocket, and the page gets
each one as an object once it has acknowledged the epoch."""

from __future__ import annotations

import json

import pytest
from selenium.webdriver.support.ui import WebDriverWait

import harness
from test_session import DEMO, request
from test_shell import invoke, ready, run

# Subscribes with a page callback that keeps every frame in window.__realtime.
SUBSCRIBE = """
const host = window.__HOST_INTERNALS__;
window.__realtime = [];
const id = host.addCallback((frame) => window.__realtime.push(frame));
return await host.invoke("realtime_start", {onEvent: "__CHANNEL__:" + id});
"""


def messages(session):
    return session.execute_script("return window.__realtime.filter((f) => 'message' in f).map((f) => f.message)")


def wait_for(session, predicate, timeout=30):
    """The messages once `predicate` holds for them."""
    found = []

    def check(s):
        found[:] = messages(s)
        return predicate(found)

    WebDriverWait(session, timeout).until(check)
    return found


@pytest.fixture
def controlled_gateway(gateway_binary, tmp_path):
    gateway = harness.Gateway(gateway_binary, tmp_path / "gateway", control=True)
    yield gateway
    gateway.stop()


def test_a_pushed_event_reaches_the_page_as_an_object_after_the_epoch_is_acknowledged(start_app, profile,
                                                                                      controlled_gateway):
    session = ready(start_app(profile.with_gateway(controlled_gateway)))
    assert request(session, "login", body=DEMO)["ok"]["status"] == 200
    realm = invoke(session, "desktop_status", {})["ok"]["realm"]

    assert run(session, SUBSCRIBE) == {"ok": None}
    first = wait_for(session, lambda m: len(m) >= 1)
    assert first == [{"realm": realm, "account_id": "demo", "kind": "reconcile", "epoch": 1}]
    assert controlled_gateway.command("wait-sockets 1") == "ok"

    event = {"type": "message.created", "chat_id": "chat_1", "message_id": "m1", "access_token": "secret"}
    assert controlled_gateway.command("push demo " + json.dumps(event)) == "pushed 1"
    assert invoke(session, "realtime_ready", {"epoch": 1}) == {"ok": None}
    received = wait_for(session, lambda m: len(m) >= 3)
    assert [m["kind"] for m in received] == ["reconcile", "status", "event"]
    assert received[1]["state"] == "connected"
    delivered = received[2]
    # Member order as the page sees it (WebDriver does not keep it).
    keys = session.execute_script(
        "return Object.keys(window.__realtime.filter((f) => 'message' in f)[2].message)")
    assert keys == ["realm", "account_id", "kind", "epoch", "order", "event"]
    assert (delivered["realm"], delivered["account_id"], delivered["epoch"], delivered["order"]) == (realm, "demo", 1, 1)
    assert delivered["event"] == {"chat_id": "chat_1", "message_id": "m1", "type": "message.created"}

    # Acknowledged, the next event goes through at once with the next order.
    assert controlled_gateway.command('push demo {"type":"receipt.updated","chat_id":"chat_1"}') == "pushed 1"
    received = wait_for(session, lambda m: len(m) >= 4)
    assert (received[3]["kind"], received[3]["order"], received[3]["event"]["type"]) == ("event", 2, "receipt.updated")

    # Stopped, the epoch can no longer be acknowledged and the socket closes.
    assert invoke(session, "realtime_stop", {}) == {"ok": None}
    assert invoke(session, "realtime_ready", {"epoch": 1}) == {"error": {"code": "realtime_scope_changed"}, "type": "object"}
    assert controlled_gateway.command("wait-sockets 0") == "ok"
