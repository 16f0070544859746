"""The shell end to end: the page served from the app's own scheme, its
content-security policy, the window's refusals, the command bridge and its
channels, the data store, and how the process starts and ends."""

from __future__ import annotations

import json
import re
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.support.ui import WebDriverWait

import harness

LOCAL_PAGE = "tamzo://localhost/index.html"
POLICY = (
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'self' ipc:; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'; form-action 'none'"
)
ASSETS = {
    "/index.html": "text/html",
    "/theme.js": "text/javascript",
    "/messenger.css": "text/css",
    "/brand.png": "image/png",
    "/messenger/app.js": "text/javascript",
    "/messenger/auth.js": "text/javascript",
    "/messenger/bridge.js": "text/javascript",
    "/messenger/dom.js": "text/javascript",
    "/messenger/model.js": "text/javascript",
    "/messenger/text.js": "text/javascript",
    "/messenger/workspace.js": "text/javascript",
    "/messenger/navigator.js": "text/javascript",
    "/messenger/thread.js": "text/javascript",
    "/messenger/thread-view.js": "text/javascript",
    "/messenger/account.js": "text/javascript",
    "/integrations/media.js": "text/javascript",
    "/integrations/realtime.js": "text/javascript",
}

# Runs the body of an async function in the page (the WebDriver's own script
# evaluation: the page's policy forbids building code from strings); its value
# or thrown value comes back as {"ok": value} or {"error": value, "type": ...}.
RUN_ASYNC = """
const args = arguments[0];
const done = arguments[arguments.length - 1];
(async () => {%s})().then(
  (value) => done({ok: value === undefined ? null : value}),
  (error) => done({error: error instanceof Error ? String(error) : error, type: typeof error}));
"""

INVOKE = "return await window.__HOST_INTERNALS__.invoke(args.command, args.args);"


def run(session, body: str, args=None):
    session.set_script_timeout(30)
    return session.execute_async_script(RUN_ASYNC % body, args)


def invoke(session, command: str, args):
    return run(session, INVOKE, {"command": command, "args": args})


def ready(session):
    """Waits until the page's entry module has run."""
    WebDriverWait(session, 30).until(
        lambda s: s.execute_script("return document.getElementById('app').getAttribute('aria-busy')") == "false")
    return session


@pytest.fixture
def app(start_app, profile):
    """A WebDriver session on the app with a fresh profile and no gateway."""
    return ready(start_app(profile.env))


def test_page_loads_from_the_local_scheme_and_its_module_runs(app, screenshot):
    assert app.current_url == LOCAL_PAGE
    assert app.title == "Тамзо"
    state = app.execute_script(
        "return {theme: document.documentElement.dataset.theme, lang: document.documentElement.lang,"
        " secure: window.isSecureContext, size: [window.innerWidth, window.innerHeight],"
        " card: document.querySelector('#app .auth-card') !== null}")
    assert state["theme"] in ("light", "dark")
    assert state["lang"] == "ru"
    assert state["secure"] is True
    assert state["size"] == [1080, 760]
    # The start-up text stands in the served page until the first render
    # replaces it with the sign-in card.
    assert state["card"] is True
    served = run(app, "return await (await fetch('/index.html')).text();")["ok"]
    assert 'role="status">Открываем приложение…</p>' in served
    assert screenshot(app, "main-window").stat().st_size > 0


def test_the_policy_header_is_exact_and_enforced(app):
    result = run(app, """
      const answer = await fetch("/index.html");
      const header = answer.headers.get("content-security-policy");
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.body.append(script);
      const styled = document.createElement("p");
      styled.setAttribute("style", "color: rgb(1, 2, 3)");
      document.body.append(styled);
      await new Promise((resolve) => setTimeout(resolve, 0));
      return {header, inlineRan: window.__inlineRan === true,
              color: getComputedStyle(styled).color, violations};
    """)
    value = result["ok"]
    assert value["header"] == POLICY
    assert value["inlineRan"] is False
    assert value["color"] != "rgb(1, 2, 3)"
    assert any(v.startswith("script-src") for v in value["violations"])
    assert any(v.startswith("style-src") for v in value["violations"])


def test_the_document_names_the_card_modules_up_front(app):
    # The document's answer names the modules of its static graph, so the view
    # asks for them together instead of one import depth after another.
    link = run(app, 'return (await fetch("/index.html")).headers.get("link");')["ok"]
    named = re.findall(r"<([^>]+)>; rel=modulepreload", link)
    assert sorted(named) == sorted([
        "/messenger/app.js", "/messenger/auth.js", "/messenger/bridge.js",
        "/messenger/dom.js", "/messenger/model.js", "/messenger/text.js"])
    # The stylesheet and the classic script come first: the parser waits for the one and scripts for the other.
    assert re.findall(r"<([^>]+)>; rel=preload; as=(\w+)", link) == [("/theme.js", "script"), ("/messenger.css", "style")]
    assert link.index("rel=preload") < link.index("rel=modulepreload")
    assert run(app, 'return (await fetch("/theme.js")).headers.get("link");')["ok"] is None


def test_the_seventeen_assets_load_and_nothing_else(app):
    result = run(app, """
      const out = {};
      for (const path of args.paths) {
        const answer = await fetch(path);
        out[path] = {status: answer.status, type: answer.headers.get("content-type"),
                     policy: answer.headers.get("content-security-policy"),
                     size: (await answer.arrayBuffer()).byteLength};
      }
      return out;
    """, {"paths": list(ASSETS) + ["/missing.js", "/", "/messenger/", "/index.html/x"]})
    answers = result["ok"]
    for path, mime in ASSETS.items():
        assert answers[path]["status"] == 200, path
        assert answers[path]["type"].split(";")[0] == mime, path
        assert answers[path]["policy"] == POLICY, path
        assert answers[path]["size"] > 0, path
    for path in ("/missing.js", "/", "/messenger/", "/index.html/x"):
        assert answers[path]["status"] == 404, path


def _still_on_the_same_page(session):
    """After an invoke round trip (the navigation decision is made before the
    native side answers later messages), the marked document must still be
    there, and stay there for a short bounded while."""
    assert invoke(session, "test_echo", {"value": 1}) == {"ok": 1}
    try:
        WebDriverWait(session, 2).until(lambda s: s.current_url != LOCAL_PAGE)
        pytest.fail(f"the window left the page for {session.current_url}")
    except TimeoutException:
        pass
    assert session.execute_script("return window.__marker") == "kept"


def test_navigation_away_windows_downloads_and_permissions_do_nothing(app, profile):
    app.execute_script("window.__marker = 'kept'")

    app.execute_script("location.href = 'https://example.com/'")
    _still_on_the_same_page(app)

    opened = app.execute_script("return window.open('https://example.com/', '_blank') === null")
    assert opened is True
    app.execute_script("""
      const link = document.createElement('a');
      link.href = 'https://example.com/'; link.target = '_blank'; link.textContent = 'away';
      document.body.append(link); link.click();""")
    assert len(app.window_handles) == 1
    _still_on_the_same_page(app)

    app.execute_script("""
      const link = document.createElement('a');
      link.href = '/theme.js'; link.download = 'theme.js';
      document.body.append(link); link.click();""")
    _still_on_the_same_page(app)
    downloads = [p for p in profile.root.rglob("theme.js*")]
    assert downloads == []

    # Without a capture device the microphone request fails before it asks;
    # notifications and location ask the same permission handler.
    permission = run(app, """
      const notification = await Notification.requestPermission();
      const location = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve("granted"), (error) => resolve(error.code === error.PERMISSION_DENIED ? "denied" : error.message)));
      return {notification, location};""")
    assert permission == {"ok": {"notification": "denied", "location": "denied"}}


@pytest.mark.parametrize("command,args,expected", [
    pytest.param("test_echo", {"value": {"z": 1, "a": [True, None, "текст"]}},
                 {"ok": {"z": 1, "a": [True, None, "текст"]}}, id="value_round_trips"),
    pytest.param("test_fail", {}, {"error": {"code": "test_failure"}, "type": "object"}, id="code_rejection"),
], )
def test_invoke_answers_values_and_code_rejections(app, command, args, expected):
    assert invoke(app, command, args) == expected


def test_key_order_survives_the_round_trip(app):
    result = run(app, """
      const value = await window.__HOST__.core.invoke("test_echo", {value: {z: 1, a: 2, m: 3}});
      return Object.keys(value).join(",");""")
    assert result == {"ok": "z,a,m"}


@pytest.mark.parametrize("command,args,fragment", [
    pytest.param("no_such_command", {}, "no_such_command", id="unknown_command"),
    pytest.param("test_unregistered", {}, "not found", id="granted_but_not_in_the_table"),
    pytest.param("window_action", {"action": "explode"}, "action", id="bad_argument"),
    pytest.param("test_echo", {}, "value", id="missing_argument"),
])
def test_shell_refusals_reject_with_plain_strings(app, command, args, fragment):
    result = invoke(app, command, args)
    assert result["type"] == "string", result
    assert fragment in result["error"]


def test_an_argument_object_of_many_keys_is_read_and_answered(app):
    # A quarter of a million keys (about 3 MB of JSON): read off the window's
    # thread, in well under the script time-out.
    result = run(app, """
      const args = {value: "kept"};
      for (let i = 0; i < 250000; i++) args["k" + i] = i;
      const answer = await window.__HOST_INTERNALS__.invoke("test_echo", args);
      const after = await window.__HOST_INTERNALS__.invoke("test_echo", {value: 2});
      return [answer, after];""")
    assert result == {"ok": ["kept", 2]}


def test_json_nested_deeper_than_128_levels_is_refused_as_text(app):
    result = run(app, """
      const nest = (depth) => { let v = 0; for (let i = 0; i < depth; i++) v = [v]; return v; };
      const invoke = (value) => window.__HOST_INTERNALS__.invoke("test_echo", {value})
        .then(() => "accepted", (error) => typeof error);
      // The argument object is one level itself.
      return {at128: await invoke(nest(127)), at129: await invoke(nest(128))};""")
    assert result == {"ok": {"at128": "accepted", "at129": "string"}}


def test_only_answers_given_while_the_call_is_handled_come_as_script_values(app):
    # WebKit makes the page's answer with the script context it uses at that
    # moment and drops that context after ten seconds without a message: a
    # value made in the call's own context later could belong to a dropped one
    # and corrupt the app's heap. An answer from a task therefore comes as the
    # reply's error message behind the mark U+0001, which the host script reads
    # as an answer; one given by the handler itself stays a value.
    result = run(app, """
      const post = (command, args) => window.webkit.messageHandlers.tamzo.postMessage([command, JSON.stringify(args)])
        .then((value) => ({value}), (error) => ({error: error.message}));
      return {
        inline: await post("test_fail", {}),
        refused: await post("no_such_command", {}),
        task: await post("test_echo", {value: {"ответ": [1, null]}}),
        task_refused: await post("test_echo", {}),
        read: await window.__HOST_INTERNALS__.invoke("test_echo", {value: {"ответ": [1, null]}}),
      };""")
    value = result["ok"]
    assert value["inline"] == {"value": 'f{"code":"test_failure"}'}
    assert value["refused"]["value"].startswith("rcommand no_such_command")
    assert value["task"] == {"error": '\x01v{"ответ":[1,null]}'}
    assert value["task_refused"]["error"].startswith("\x01r") and "value" in value["task_refused"]["error"]
    assert value["read"] == {"ответ": [1, None]}


def run_channel(session, count, on_message, result):
    """Has test_channel send `count` messages to a page callback that keeps
    every frame in `frames` and runs `on_message` (JS, given `frame`) for each
    frame with a message; then returns the JS expression `result`."""
    return run(session, f"""
      const host = window.__HOST_INTERNALS__;
      const frames = [];
      let id;
      const ended = new Promise((resolve) => {{
        id = host.addCallback((frame) => {{
          frames.push(frame);
          if (frame.end === true) return resolve();
          {on_message}
        }});
      }});
      const answer = await host.invoke("test_channel", {{onEvent: "__CHANNEL__:" + id, count: {count}}});
      await ended;
      host.removeCallback(id);
      return {result};""")


def test_a_channel_delivers_frames_in_order_as_objects(app):
    result = run_channel(app, 25, "", """{answer, frames, objects: frames.filter((f) => "message" in f)
                                                                .every((f) => typeof f.message === "object")}""")
    value = result["ok"]
    assert value["answer"] is None
    assert value["objects"] is True
    frames = value["frames"]
    assert [f["index"] for f in frames] == list(range(26))
    assert [f["message"]["n"] for f in frames[:-1]] == list(range(25))
    assert frames[-1] == {"index": 25, "end": True}


def test_a_callback_that_throws_does_not_keep_later_frames_from_it(app):
    # Frames sent in a burst reach the page together; an error in the
    # callback for one of them must not cost the ones after it.
    result = run_channel(app, 25, """if (frame.message.n % 5 === 2) throw new Error("failed on " + frame.message.n);""",
                         "frames.map((f) => f.index)")
    assert result == {"ok": list(range(26))}


def test_local_storage_is_empty_after_a_restart(start_app, profile):
    first = ready(start_app(profile.env))
    first.execute_script("localStorage.setItem('tamzo.desktop.theme', 'dark')")
    assert first.execute_script("return localStorage.getItem('tamzo.desktop.theme')") == "dark"
    first.quit()

    second = ready(start_app(profile.env))
    assert second.execute_script("return localStorage.length") == 0


def test_a_shared_local_data_folder_ends_start_up_without_a_window(run_app, profile):
    profile.data_dir.mkdir(parents=True)
    profile.data_dir.chmod(0o755)
    completed = run_app(timeout=60)
    # The status of a panic that ends start-up.
    assert completed.returncode == 101
    assert "invalid private desktop data directory" in harness.decode(completed.stderr)
    # The folder is refused, not repaired.
    assert profile.data_dir.stat().st_mode & 0o777 == 0o755


def test_first_start_makes_private_folders(run_app, profile, release_binary):
    process = subprocess.Popen([str(release_binary)], env=profile.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        window = _wait_for_window(process)
        for folder in (profile.data_dir, profile.data_dir / "native-session-profiles"):
            assert folder.is_dir()
            assert folder.stat().st_mode & 0o777 == 0o700
        _close_with_the_window_manager(window, process)
        assert process.wait(timeout=30) == 0
    finally:
        harness.stop_process(process)


def test_the_window_class_matches_the_desktop_entry(profile, release_binary):
    # A desktop ties a running window to the installed entry (its name and
    # icon in a dock or a task switcher) through the entry's StartupWMClass.
    template = Path(__file__).resolve().parents[2] / "packaging" / "ru.tamzo.desktop.desktop.in"
    entry = dict(line.split("=", 1) for line in template.read_text(encoding="utf-8").splitlines() if "=" in line)
    process = subprocess.Popen([str(release_binary)], env=profile.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        window = _wait_for_window(process)
        shown = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True, timeout=30,
                               check=True).stdout
        # WM_CLASS(STRING) = "instance", "class"
        assert re.findall(r'"([^"]*)"', shown) == [entry["StartupWMClass"]] * 2, shown
        _close_with_the_window_manager(window, process)
        assert process.wait(timeout=30) == 0
    finally:
        harness.stop_process(process)


def _wait_for_window(process) -> str:
    if not shutil.which("xdotool") or not shutil.which("wmctrl"):
        pytest.skip("xdotool or wmctrl is not installed")
    # xdotool reads every window of the display and gives up with BadWindow
    # when one goes away while it reads it (windows come and go while the app
    # starts), so a search that ends that way is made again, within one bound.
    deadline = time.monotonic() + 60
    while True:
        found = subprocess.run(["xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid", str(process.pid),
                                "--name", "^Тамзо$"],
                               capture_output=True, timeout=60, text=True)
        if found.returncode == 0 or "BadWindow" not in found.stderr or time.monotonic() > deadline:
            break
    assert process.poll() is None, harness.decode(process.stderr.read())
    assert found.returncode == 0 and found.stdout.split(), found.stderr
    return found.stdout.split()[0]


def _close_with_the_window_manager(window: str, process) -> None:
    # As a user does it: the window manager's close button, asked for through
    # the window manager (a key shortcut depends on its settings daemon, which
    # the test bus does not start). Repeated until the process ends, since a
    # busy window manager may drop the first request (bounded).
    deadline = time.monotonic() + 30
    while process.poll() is None and time.monotonic() < deadline:
        subprocess.run(["wmctrl", "-i", "-c", hex(int(window))], check=True, timeout=30)
        try:
            process.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass


def test_an_unusable_gateway_origin_still_opens_the_window(start_app, profile):
    env = dict(profile.env, MSG_TAURI_GATEWAY_ORIGIN="not an origin")
    session = ready(start_app(env))
    assert invoke(session, "desktop_status", {}) == {
        "ok": {"gateway_configured": False, "realm": None, "session": None}}
    assert invoke(session, "restore_session", {}) == {
        "error": {"code": "gateway_configuration_invalid"}, "type": "object"}
    offer = invoke(session, "gateway_request", {"request": {"operation": "registration_offer"}})
    assert "ok" in offer and offer["ok"]["status"] == 200, offer
    assert invoke(session, "gateway_request", {"request": {"operation": "health"}}) == {
        "error": {"code": "gateway_configuration_invalid"}, "type": "object"}
    bad = invoke(session, "gateway_request", {"request": {"operation": "no_such_operation"}})
    assert bad["type"] == "string", bad
    profiles = profile.data_dir / "native-session-profiles"
    assert profiles.is_dir() and list(profiles.iterdir()) == []


def test_a_configured_gateway_opens_the_profile(driver, profile):
    status = invoke(ready(driver), "desktop_status", {})
    assert status["ok"]["gateway_configured"] is True, status
    assert isinstance(status["ok"]["realm"], str) and status["ok"]["realm"]
    profiles = [p for p in (profile.data_dir / "native-session-profiles").iterdir()]
    assert len(profiles) == 1
    assert re.fullmatch(r"origin-[0-9a-f]{64}", profiles[0].name)
    assert profiles[0].stat().st_mode & 0o777 == 0o700


def test_an_application_that_cannot_run_exits_with_status_1(run_app, profile):
    env = {k: v for k, v in profile.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    completed = run_app(env=env, timeout=60)
    assert completed.returncode == 1
    assert harness.decode(completed.stderr).startswith("\nТамзо: ")


def test_window_actions_reach_the_window(app):
    def width():
        return app.execute_script("return window.innerWidth")

    def act(action):
        return invoke(app, "window_action", {"action": action})

    # Each answer comes once the window manager has reported the new state.
    assert width() == 1080
    assert act("toggle_maximize") == {"ok": {"maximized": True}}
    WebDriverWait(app, 20).until(lambda s: width() > 1080)
    assert act("toggle_maximize") == {"ok": {"maximized": False}}
    WebDriverWait(app, 20).until(lambda s: width() == 1080)

    # Minimised, the window stays maximised; restoring undoes both.
    assert act("toggle_maximize") == {"ok": {"maximized": True}}
    assert act("minimize") == {"ok": {"maximized": True}}
    assert act({"restore": None}) == {"ok": {"maximized": False}}
    WebDriverWait(app, 20).until(lambda s: width() == 1080)
    assert act("restore") == {"ok": {"maximized": False}}
    assert app.execute_script("return document.hasFocus()") is True

    # The answer races the window's end (the script call itself may see the
    # window go), so only the closing is awaited here.
    try:
        app.execute_script("window.__HOST_INTERNALS__.invoke('window_action', {action: 'close'})")
    except WebDriverException:
        pass

    def closed(session):
        try:
            return len(session.window_handles) == 0
        except WebDriverException:
            return True

    WebDriverWait(app, 20).until(closed)


def test_the_page_area_never_shrinks_below_its_minimum(app):
    try:
        app.set_window_size(200, 200)
    except WebDriverException:
        pass  # the window keeps its minimum; the driver may report that as a failure
    WebDriverWait(app, 20).until(lambda s: s.execute_script("return window.innerWidth") < 1080)
    size = app.execute_script("return [window.innerWidth, window.innerHeight]")
    assert size == [360, 480]
