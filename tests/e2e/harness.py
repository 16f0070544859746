"""Processes that the end-to-end tests run: the demo gateway, WebKitWebDriver
driving the app, and the app run on its own.

Every wait here is on an event with a bound (a line on a pipe, a port that
answers, a process that ends); nothing sleeps for a fixed time and hopes.
"""

from __future__ import annotations

import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions

APP_ID = "ru.tamzo.desktop"
ORIGIN_VARIABLE = "MSG_TAURI_GATEWAY_ORIGIN"
CA_FILE_VARIABLE = "MSG_TAURI_GATEWAY_CA_FILE"


class HarnessError(RuntimeError):
    """A process the tests depend on did not start or stop as it should."""


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop_process(process: subprocess.Popen, grace: float = 10.0) -> int | None:
    """Ends a process: SIGTERM, then SIGKILL after the grace period."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=grace)
    return process.returncode


def read_line(process: subprocess.Popen, timeout: float) -> str | None:
    """The next line the process writes on stdout, or None if it ends or
    stays silent for `timeout` seconds."""
    deadline = time.monotonic() + timeout
    buffer = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while b"\n" not in buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                return None
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                return None
            buffer += chunk
    return buffer.split(b"\n", 1)[0].decode("utf-8", "replace").strip()


@dataclass
class Profile:
    """A home of its own for one test: fresh folders every time, so no test
    sees what an earlier one left (sign-in, settings, saved files)."""

    root: Path
    env: dict = field(default_factory=dict)

    @classmethod
    def create(cls, root: Path) -> "Profile":
        folders = {
            "HOME": root / "home",
            "XDG_CONFIG_HOME": root / "home/.config",
            "XDG_DATA_HOME": root / "home/.local/share",
            "XDG_CACHE_HOME": root / "home/.cache",
            "XDG_STATE_HOME": root / "home/.local/state",
            "XDG_DOWNLOAD_DIR": root / "home/Downloads",
            "TMPDIR": root / "tmp",
        }
        for folder in folders.values():
            folder.mkdir(parents=True, exist_ok=True)
            folder.chmod(0o700)
        env = dict(os.environ)
        # What the surrounding shell configured must not leak into a test.
        for name in (ORIGIN_VARIABLE, CA_FILE_VARIABLE):
            env.pop(name, None)
        env.update({name: str(path) for name, path in folders.items()})
        env.setdefault("LANG", "C.UTF-8")
        # Keeps GTK from looking for an accessibility bus that is not there.
        env["NO_AT_BRIDGE"] = "1"
        return cls(root=root, env=env)

    @property
    def config_dir(self) -> Path:
        """The app's configuration folder (where "gateway-origin" lives)."""
        return Path(self.env["XDG_CONFIG_HOME"]) / APP_ID

    @property
    def data_dir(self) -> Path:
        return Path(self.env["XDG_DATA_HOME"]) / APP_ID

    def with_gateway(self, gateway: "Gateway") -> dict:
        env = dict(self.env)
        env[ORIGIN_VARIABLE] = gateway.origin
        env[CA_FILE_VARIABLE] = str(gateway.ca_file)
        return env


class Gateway:
    """The demo gateway binary on a free loopback port, with its own CA. What
    it would e-mail goes to its log, where `mail` finds it. With `control`,
    `command` drives it (push to its WebSockets, wait for them)."""

    def __init__(self, binary: Path, folder: Path, arguments=(), start_timeout: float = 20.0,
                 control: bool = False):
        folder.mkdir(parents=True, exist_ok=True)
        self.ca_file = folder / "gateway-ca.pem"
        self.log = folder / "gateway.log"
        self._log = open(self.log, "wb")
        self.process = subprocess.Popen(
            [str(binary), "--ca-out", str(self.ca_file), *arguments, *(["--control-stdin"] if control else [])],
            stdin=subprocess.PIPE if control else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=self._log,
        )
        line = read_line(self.process, start_timeout)
        if not line or not line.startswith("https://"):
            self.stop()
            raise HarnessError(f"the demo gateway did not start (said {line!r}; log {self.log})")
        self.origin = line

    def command(self, line: str, timeout: float = 30.0) -> str | None:
        """Sends one control command and returns the gateway's one-line answer."""
        self.process.stdin.write(line.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        return read_line(self.process, timeout)

    def stop(self) -> None:
        stop_process(self.process)
        if not self._log.closed:
            self._log.close()

    def mail(self, address: str, what: str, number: int = 1, timeout: float = 20.0) -> str:
        """The secret of the `number`th mail of a kind ("confirmation code" or
        "password reset token") sent to `address`. The gateway writes it
        before it answers the request that sent it; the bound only covers a
        slow file system."""
        pattern = re.compile(rf"mail to {re.escape(address)}: {re.escape(what)} (\S+)")
        deadline = time.monotonic() + timeout
        while True:
            found = pattern.findall(self.log.read_text(encoding="utf-8", errors="replace"))
            if len(found) >= number:
                return found[number - 1]
            if time.monotonic() > deadline:
                raise HarnessError(f"no {what} mail #{number} to {address} in {self.log}")
            time.sleep(0.05)


class NotificationServer:
    """The test notification server program on the session bus of this run: it
    owns org.freedesktop.Notifications while it runs, records what the app
    shows and clicks as the server (clients take a click only from the name's
    owner)."""

    def __init__(self, binary: Path, folder: Path, start_timeout: float = 20.0):
        folder.mkdir(parents=True, exist_ok=True)
        self.log = folder / "notification-server.log"
        self._log = open(self.log, "wb")
        self.process = subprocess.Popen([str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self._log)
        line = read_line(self.process, start_timeout)
        if line != "ready":
            self.stop()
            raise HarnessError(f"the notification server did not start (said {line!r}; log {self.log})")

    def command(self, line: str, timeout: float = 40.0) -> str | None:
        """Sends one command and returns the server's one-line answer."""
        self.process.stdin.write(line.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        return read_line(self.process, timeout)

    def wait_shown(self, count: int) -> list:
        """Every notification shown so far, once there are at least `count`."""
        answer = self.command(f"wait-shown {count}")
        if answer is None or answer == "timeout":
            raise HarnessError(f"fewer than {count} notifications were shown")
        return json.loads(answer)

    def click(self, notification_id: int) -> None:
        """A click on the body of a shown notification."""
        if self.command(f"action {notification_id} default") != "ok":
            raise HarnessError("the notification server did not click")

    def hold(self) -> None:
        """From now on the server takes Notify calls and never answers them."""
        if self.command("hold") != "ok":
            raise HarnessError("the notification server did not start holding")

    def wait_held(self, count: int) -> None:
        """Returns once at least `count` Notify calls are held unanswered."""
        if self.command(f"wait-held {count}") != "ok":
            raise HarnessError(f"fewer than {count} notifications were held")

    def stop(self) -> None:
        if self.process.stdin and not self.process.stdin.closed:
            self.process.stdin.close()
        stop_process(self.process)
        if not self._log.closed:
            self._log.close()


class _AppOptions(ArgOptions):
    """Capabilities for WebKitWebDriver: start our binary, and ask for no
    particular browser name (the driver would compare it with the name the
    app reports)."""

    KEY = "webkitgtk:browserOptions"

    def __init__(self, binary: Path, arguments: list[str]):
        super().__init__()
        self._binary = str(binary)
        for argument in arguments:
            self.add_argument(argument)

    @property
    def default_capabilities(self):
        return {}

    def to_capabilities(self):
        caps = self._caps
        caps[self.KEY] = {"binary": self._binary, "args": list(self.arguments)}
        return caps


class Driver:
    """WebKitWebDriver on a free port, started with the app's environment
    (the driver starts the app, which inherits it), and one session."""

    def __init__(self, app: Path, env: dict, folder: Path, arguments=("--automation",), start_timeout: float = 30.0):
        executable = shutil.which("WebKitWebDriver")
        if not executable:
            raise HarnessError("WebKitWebDriver is not installed (package webkit2gtk-driver)")
        folder.mkdir(parents=True, exist_ok=True)
        self.log = folder / "webdriver.log"
        self._log = open(self.log, "wb")
        self.port = free_port()
        self.process = subprocess.Popen(
            [executable, f"--port={self.port}", "--host=127.0.0.1"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=self._log,
            stderr=subprocess.STDOUT,
        )
        self.url = f"http://127.0.0.1:{self.port}"
        self.session = None
        try:
            self._wait_ready(start_timeout)
            self.session = webdriver.Remote(command_executor=self.url, options=_AppOptions(app, list(arguments)))
        except Exception:
            self.stop()
            raise

    def _wait_ready(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise HarnessError(f"WebKitWebDriver exited with {self.process.returncode} (log {self.log})")
            try:
                with urllib.request.urlopen(self.url + "/status", timeout=2) as answer:
                    if json.load(answer).get("value", {}).get("ready"):
                        return
            except (urllib.error.URLError, ConnectionError, ValueError):
                pass
            # The port opens within milliseconds of the start: a short pause
            # between attempts only keeps this loop from spinning.
            time.sleep(0.05)
        raise HarnessError(f"WebKitWebDriver did not answer within {timeout} s (log {self.log})")

    def stop(self) -> None:
        if self.session is not None:
            try:
                self.session.quit()
            except Exception:
                pass
            self.session = None
        stop_process(self.process)
        self._log.close()


# WebKit's WebDriver answers a screenshot with the first frame presented after
# the request. With accelerated compositing off (the app turns it off on a
# machine without a GPU) an idle page presents no frame, and the request
# would wait for ever. While it runs, an invisible element outside the app's
# own tree gains and loses a transparent outline every frame: each change is
# repainted, which keeps frames coming, and no pixel of the picture changes.
_PULSE_START = """
const pulse = document.createElement("div");
pulse.id = "tamzo-test-screenshot-pulse";
pulse.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
document.documentElement.append(pulse);
let odd = false;
const tick = () => {
  if (!pulse.isConnected) return;
  odd = !odd;
  pulse.style.outline = odd ? "1px solid transparent" : "none";
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""
_PULSE_STOP = 'document.getElementById("tamzo-test-screenshot-pulse")?.remove();'


def screenshot_png(session) -> bytes:
    """A PNG of the page as the window shows it."""
    session.execute_script(_PULSE_START)
    try:
        png = session.get_screenshot_as_png()
    except BaseException:
        # The screenshot's own failure is the one to report, not a second one
        # from a session that may be broken by now.
        try:
            session.execute_script(_PULSE_STOP)
        except Exception:
            pass
        raise
    session.execute_script(_PULSE_STOP)
    return png


def run_app(app: Path, env: dict, arguments=(), timeout: float = 60.0, input_bytes: bytes | None = None):
    """Runs the app to its end (for start-up failures and exit statuses) and
    returns the CompletedProcess, output captured as text."""
    return subprocess.run(
        [str(app), *arguments],
        env=env,
        input=input_bytes,
        stdin=None if input_bytes is not None else subprocess.DEVNULL,
        capture_output=True,
        timeout=timeout,
    )


def decode(output: bytes) -> str:
    return output.decode("utf-8", "replace")
