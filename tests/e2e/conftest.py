"""Fixtures for the end-to-end tests of the real app.

Run by scripts/test-all.sh inside a private D-Bus with an unlocked keyring
and a virtual display with a window manager. Paths come from the
environment, with the normal build's paths as defaults:

  TAMZO_APP            the app built for automation (WebDriver can drive it)
  TAMZO_APP_RELEASE    the app as users get it
  TAMZO_DEMO_GATEWAY   the demo gateway
  TAMZO_NOTIFICATION_SERVER  the test notification server
  TAMZO_ARTIFACTS      where screenshots go (artifacts/e2e)

Fixtures: `profile` (fresh HOME and XDG folders), `demo_gateway` and
`start_gateway` (one with chosen arguments), `driver`
(a WebDriver session on the app, against the demo gateway), `start_app`
(a session with a chosen environment), `run_app` (the app run to its end,
for exit statuses), `screenshot`, `notification_server` (the test
notification server on the run's session bus).
"""

from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

import harness

ROOT = Path(__file__).resolve().parents[2]


def _binary(variable: str, default: str) -> Path:
    value = os.environ.get(variable)
    path = Path(value) if value else ROOT / default
    if not path.is_file():
        if value:
            pytest.fail(f"{variable}={value} does not exist")
        pytest.skip(f"{path} is not built")
    return path


@pytest.fixture(scope="session")
def app_binary() -> Path:
    return _binary("TAMZO_APP", "build/src/tamzo-desktop-automation")


@pytest.fixture(scope="session")
def release_binary() -> Path:
    return _binary("TAMZO_APP_RELEASE", "build/src/tamzo-desktop")


@pytest.fixture(scope="session")
def gateway_binary() -> Path:
    return _binary("TAMZO_DEMO_GATEWAY", "build/tests/support/tamzo-demo-gateway")


@pytest.fixture(scope="session")
def notification_server_binary() -> Path:
    return _binary("TAMZO_NOTIFICATION_SERVER", "build/tests/support/tamzo-test-notification-server")


@pytest.fixture
def notification_server(notification_server_binary, tmp_path):
    server = harness.NotificationServer(notification_server_binary, tmp_path / "notifications")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def artifacts_dir() -> Path:
    folder = Path(os.environ.get("TAMZO_ARTIFACTS", ROOT / "artifacts" / "e2e"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture(scope="session", autouse=True)
def _display():
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        pytest.skip("no display: run under scripts/with-display.sh (scripts/test-all.sh does)")


def _safe_name(node_id: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", node_id)[-120:]


@pytest.fixture
def profile(tmp_path) -> harness.Profile:
    return harness.Profile.create(tmp_path / "profile")


@pytest.fixture
def start_gateway(gateway_binary, tmp_path):
    """start_gateway(*arguments) -> a demo gateway started with those
    arguments; every one stops with the test."""
    gateways = []

    def start(*arguments):
        gateway = harness.Gateway(gateway_binary, tmp_path / f"gateway-{len(gateways)}", arguments)
        gateways.append(gateway)
        return gateway

    yield start
    for gateway in gateways:
        gateway.stop()


@pytest.fixture
def demo_gateway(start_gateway):
    return start_gateway()


@pytest.fixture
def start_app(app_binary, tmp_path, request):
    """start_app(env, arguments=("--automation",)) -> a selenium WebDriver
    session on a newly started app; every session ends with the test."""
    drivers = []

    def start(env: dict, arguments=("--automation",)):
        driver = harness.Driver(app_binary, env, tmp_path / f"driver-{len(drivers)}", arguments)
        drivers.append(driver)
        return driver.session

    yield start
    request.node._tamzo_sessions = [d.session for d in drivers if d.session is not None]
    _capture_on_failure(request)
    for driver in drivers:
        driver.stop()


@pytest.fixture
def driver(start_app, profile, demo_gateway):
    """A WebDriver session on the app, fresh profile, demo gateway."""
    return start_app(profile.with_gateway(demo_gateway))


@pytest.fixture
def run_app(release_binary, profile):
    """run_app(arguments=(), env=None, timeout=60, binary=None) -> the
    CompletedProcess of the app run to its end (stdout/stderr as bytes)."""

    def run(arguments=(), env=None, timeout=60.0, binary=None):
        return harness.run_app(binary or release_binary, env if env is not None else profile.env, arguments, timeout)

    return run


@pytest.fixture
def screenshot(artifacts_dir, request):
    """screenshot(session, label) saves a PNG under artifacts/e2e and returns
    its path."""

    def take(session, label: str) -> Path:
        path = artifacts_dir / f"{_safe_name(request.node.nodeid)}-{_safe_name(label)}.png"
        _wait_for_paint(session)
        path.write_bytes(harness.screenshot_png(session))
        return path

    return take


def _wait_for_paint(session) -> None:
    """Waits until what the document holds now has been painted: the frame
    after the next one (a busy machine can take seconds for a first paint,
    and a screenshot shows what was painted last)."""
    session.set_script_timeout(30)
    session.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"_tamzo_report_{report.when}", report)


def _capture_on_failure(request) -> None:
    """Keeps a screenshot of every open session when the test failed."""
    report = getattr(request.node, "_tamzo_report_call", None)
    if report is None or not report.failed:
        return
    folder = Path(os.environ.get("TAMZO_ARTIFACTS", ROOT / "artifacts" / "e2e"))
    folder.mkdir(parents=True, exist_ok=True)
    for number, session in enumerate(getattr(request.node, "_tamzo_sessions", [])):
        try:
            png = harness.screenshot_png(session)
            (folder / f"{_safe_name(request.node.nodeid)}-failed-{number}.png").write_bytes(png)
        except Exception:
            pass
