"""Sessions end to end: the real app signs in through the demo gateway,
remembers the session in the Secret Service, restores it after a restart and
signs out, and the page never sees a token."""

from __future__ import annotations

import json
import os
import subprocess
import time
from pathlib import Path

import pytest
from selenium.webdriver.support.ui import WebDriverWait

import harness
from test_shell import invoke, ready

DEMO = {"identifier": "demo@tamzo.local", "password": "demo-password"}
KEYCHAIN_SERVICE = "ru.tamzo.desktop.session.v1"
TOKEN_KEYS = ("access_token", "refresh_token")


def request(session, operation: str, **fields):
    return invoke(session, "gateway_request", {"request": dict(fields, operation=operation)})


def assert_no_token(answer) -> None:
    text = json.dumps(answer)
    for key in TOKEN_KEYS:
        assert key not in text, f"{key} reached the page"


def keychain_has_item(realm: str) -> bool:
    found = subprocess.run(["secret-tool", "lookup", "service", KEYCHAIN_SERVICE, "account", realm],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return found.returncode == 0


needs_keyring = pytest.mark.skipif(os.environ.get("TAMZO_SECRET_SERVICE") != "running",
                                   reason="needs the test keyring (run inside tests/session/with_keyring.sh)")


@needs_keyring
def test_sign_in_bearer_call_and_sign_out_never_show_a_token(driver):
    session = ready(driver)
    answers = []

    signed_in = request(session, "login", body=DEMO, remember=True)
    answers.append(signed_in)
    assert signed_in == {"ok": {"status": 200, "body": {"account_id": "demo", "persistence": "persistent"}}}

    profile = request(session, "profile_get")
    answers.append(profile)
    assert profile["ok"]["status"] == 200, profile
    assert profile["ok"]["body"]["account_id"] == "demo"

    status = invoke(session, "desktop_status", {})
    answers.append(status)
    assert status["ok"]["session"] == {"account_id": "demo", "persistence": "persistent"}

    signed_out = request(session, "logout")
    answers.append(signed_out)
    assert signed_out["ok"]["status"] in (202, 204), signed_out

    # Signed out, a bearer call has no session to lease.
    after = request(session, "profile_get")
    answers.append(after)
    assert after == {"error": {"code": "session_expired"}, "type": "object"}
    for answer in answers:
        assert_no_token(answer)


@needs_keyring
def test_a_remembered_session_is_restored_after_a_restart(start_app, profile, demo_gateway):
    env = profile.with_gateway(demo_gateway)
    first = ready(start_app(env))
    assert request(first, "login", body=DEMO, remember=True)["ok"]["body"]["persistence"] == "persistent"
    realm = invoke(first, "desktop_status", {})["ok"]["realm"]
    assert keychain_has_item(realm)
    first.quit()

    second = ready(start_app(env))
    # The page asks for the restore as it starts; asking again is harmless.
    WebDriverWait(second, 30).until(lambda s: invoke(s, "desktop_status", {})["ok"]["session"] is not None)
    restored = invoke(second, "restore_session", {})
    assert_no_token(restored)
    assert restored == {"ok": {"gateway_configured": True, "realm": realm,
                               "session": {"account_id": "demo", "persistence": "persistent"}}}
    assert request(second, "profile_get")["ok"]["status"] == 200

    assert request(second, "logout")["ok"]["status"] in (202, 204)
    assert not keychain_has_item(realm)


BARE_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


@pytest.fixture
def bus_without_secret_service(tmp_path):
    """A session bus that activates nothing, so no Secret Service can appear."""
    folder = tmp_path / "bare-bus"
    folder.mkdir()
    config = folder / "bus.conf"
    config.write_text(BARE_BUS.format(folder=folder))
    daemon = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = harness.read_line(daemon, 20)
    if not address:
        harness.stop_process(daemon)
        pytest.fail("the bare session bus did not start")
    yield address
    harness.stop_process(daemon)


def test_without_a_secret_service_a_remembered_sign_in_is_session_only(
        start_app, profile, demo_gateway, bus_without_secret_service):
    env = dict(profile.with_gateway(demo_gateway), DBUS_SESSION_BUS_ADDRESS=bus_without_secret_service)
    session = ready(start_app(env))
    started = time.monotonic()
    signed_in = request(session, "login", body=DEMO, remember=True)
    # Nothing waits for a keychain that is not there (its own call limit is 5 s).
    assert time.monotonic() - started < 20
    assert signed_in == {"ok": {"status": 200, "body": {"account_id": "demo", "persistence": "session_only"}}}
    assert request(session, "profile_get")["ok"]["status"] == 200
    assert request(session, "logout")["ok"]["status"] in (202, 204)
