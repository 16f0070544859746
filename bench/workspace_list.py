"""The conversation list with 5,000 conversations in the real app: every page
of the list appended, then the list searched, timing each redraw of the page
and the web process's memory afterwards, side by side with the same page
holding an empty list (a newly registered account). Prints both and their
ratios; a redraw of the full list should stay under one frame (16 ms).

Needs a build (build/src/tamzo-desktop-automation and the demo gateway) and
a display:

  bash scripts/with-display.sh -- python3 bench/workspace_list.py [--groups N]
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

WAIT = 120
FRAME_MS = 16.0
REPEATS = 15

# The conversations the list holds: a list that draws only the rows near the
# view says how many it holds; one that draws all has them all.
COUNT_ROWS = """
function listed() {
  const list = document.querySelector('#app .chat-rows');
  return list ? Number(list.dataset.rows) : document.querySelectorAll('#app [data-chat-row]').length;
}
"""

# A redraw is synchronous: the search box's input event runs the filter and
# redraws the whole page before dispatchEvent returns; reading a size then
# adds the style and layout of the new document.
TIME_REDRAW = COUNT_ROWS + """
const [text, repeats] = arguments;
const times = [];
const scripts = [];
for (let i = 0; i < repeats; i += 1) {
  for (const value of [text + ' ', text]) {
    // Each redraw replaces the box: take the one on screen.
    const box = document.querySelector('#app input[data-focus="list-search"]');
    box.value = value;
    const start = performance.now();
    box.dispatchEvent(new Event('input'));
    const built = performance.now();
    // Style and layout of the new document belong to the redraw too.
    void document.getElementById('app').offsetHeight;
    const end = performance.now();
    times.push(end - start);
    scripts.push(built - start);
  }
}
return {times, scripts, rows: listed(),
        drawn: document.querySelectorAll('#app [data-chat-row]').length,
        nodes: document.getElementById('app').getElementsByTagName('*').length};
"""


def rows(session) -> int:
    """The conversations the list holds (it may draw only those near the view)."""
    return session.execute_script(COUNT_ROWS + "return listed();")


def redraws(session, text: str) -> dict:
    """Median and worst redraw in ms with `text` in the list filter, the
    median of its script part (the state change, building the page and
    putting it in place; the rest is style and layout), the rows the list
    holds and draws, and the elements of the page."""
    times = []
    scripts = []
    result = {}
    for _ in range(REPEATS):
        result = session.execute_script(TIME_REDRAW, text, 1)
        times.extend(result["times"])
        scripts.extend(result["scripts"])
    return {"median": statistics.median(times), "worst": max(times), "script": statistics.median(scripts),
            "rows": result["rows"], "drawn": result["drawn"], "nodes": result["nodes"]}


def web_process_rss_kib(root_pid: int) -> int:
    """The resident memory of the web processes below `root_pid` (the app's page)."""
    return web_process_memory_kib(root_pid)[0]


def web_processes(root_pid: int) -> dict[int, list[str]]:
    """The web processes below `root_pid` (at any depth), each with the fields of
    its /proc stat that follow its name: the state, the parent, ...; utime and
    stime are the 12th and 13th."""
    stats: dict[int, list[str]] = {}
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name, fields = stat.rsplit(")", 1)
        pid = int(entry.name)
        if name.endswith("(WebKitWebProces"):
            stats[pid] = fields.split()
        children.setdefault(int(fields.split()[1]), []).append(pid)
    found = {}
    stack = [root_pid]
    while stack:
        pid = stack.pop()
        stack.extend(children.get(pid, []))
        if pid in stats:
            found[pid] = stats[pid]
    return found


def web_process_memory_kib(root_pid: int) -> tuple[int, int]:
    """The resident and the anonymous memory of the web processes below `root_pid`.
    The anonymous part is what the page and its engine made; the rest is mapped
    files, which the system may drop and read again when others need memory."""
    rss = anonymous = 0
    for pid in web_processes(root_pid):
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Rss:"):
                rss += int(line.split()[1])
            elif line.startswith("Anonymous:"):
                anonymous += int(line.split()[1])
    return rss, anonymous


def sign_in(session) -> None:
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script("const c = document.querySelector('#app .auth-card');"
                                   "return c && c.dataset.view === 'login' && c.getAttribute('aria-busy') === 'false'"))
    session.find_element(By.CSS_SELECTOR, '#app input[name="identifier"]').send_keys("demo@tamzo.local")
    session.find_element(By.CSS_SELECTOR, '#app input[name="password"]').send_keys("demo-password")
    session.find_element(By.CSS_SELECTOR, "#app form button[type=submit]").click()


def register(session, gateway) -> None:
    """A new account with nothing in it, through the card and the mailed code."""
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script("return document.querySelector('#app .auth-card') !== null"))
    session.find_element(By.CSS_SELECTOR, '#app button[aria-label="Регистрация"]').click()
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script("return document.querySelector('#app .terms') !== null"))
    for name, value in (("display_name", "Пустой Список"), ("email", "empty@example.org"),
                        ("password", "empty-password"), ("repeat_password", "empty-password")):
        session.find_element(By.CSS_SELECTOR, f'#app form input[name="{name}"]').send_keys(value)
    session.find_element(By.CSS_SELECTOR, '#app form input[name="accepted"]').click()
    session.find_element(By.CSS_SELECTOR, "#app form button[type=submit]").click()
    code = gateway.mail("empty@example.org", "confirmation code", timeout=WAIT)
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script("return document.querySelector('#app form input[name=code]') !== null"))
    session.find_element(By.CSS_SELECTOR, '#app form input[name="code"]').send_keys(code)
    session.find_element(By.CSS_SELECTOR, "#app form button[type=submit]").click()


def run(app: Path, gateway_binary: Path, folder: Path, groups: int) -> dict:
    gateway = harness.Gateway(gateway_binary, folder / "gateway", ["--bulk-groups", str(groups)] if groups else [])
    driver = None
    try:
        profile = harness.Profile.create(folder / "profile")
        driver = harness.Driver(app, profile.with_gateway(gateway), folder / "driver")
        session = driver.session
        session.set_script_timeout(WAIT)
        if groups:
            sign_in(session)
        else:
            register(session, gateway)
        if groups:
            WebDriverWait(session, WAIT).until(lambda s: rows(s) >= 40, "the first page did not come")
        else:
            WebDriverWait(session, WAIT).until(
                lambda s: s.execute_script("return document.querySelector('#app .list-message')?.textContent"
                                           " === 'Пока нет чатов'"), "the empty list did not come")
        # Every page of the list, one after another.
        pages = 1
        started = time.monotonic()
        more = '#app button[data-action="more-chats"]'
        enabled = f"const b = document.querySelector('{more}'); return b === null || !b.disabled;"
        while session.execute_script(f"return document.querySelector('{more}') !== null"):
            # A periodic refresh of the first page may hold the list: the
            # button is disabled meanwhile and a click then does nothing.
            WebDriverWait(session, WAIT).until(lambda s: s.execute_script(enabled), f"still loading after {pages} pages")
            before = rows(session)
            session.execute_script(f"document.querySelector('{more}')?.click()")
            WebDriverWait(session, WAIT).until(lambda s: rows(s) > before or s.execute_script(enabled),
                                               f"page {pages + 1} did not come")
            if rows(session) > before:
                pages += 1
                if pages % 10 == 0:
                    print(f"  {rows(session)} rows after {pages} pages, {time.monotonic() - started:.1f} s", flush=True)
        paging_s = time.monotonic() - started
        full = redraws(session, "")
        some = redraws(session, "Группа 01")
        one = redraws(session, "Группа 01234")
        # Whatever the web process holds once the list has been drawn and searched.
        session.execute_script("return null")
        root = driver.process.pid
        memory = web_process_rss_kib(root)
        return {"rows": full["rows"], "pages": pages, "paging_s": paging_s, "full": full, "some": some, "one": one,
                "memory_kib": memory}
    finally:
        if driver:
            driver.stop()
        gateway.stop()


def binaries_parser() -> argparse.ArgumentParser:
    """The options of a page benchmark: the app and the demo gateway it runs."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", type=Path, default=ROOT / "build/src/tamzo-desktop-automation")
    parser.add_argument("--gateway", type=Path, default=ROOT / "build/tests/support/tamzo-demo-gateway")
    return parser


def long_and_empty(run_one, options, count: int, prefix: str) -> tuple[dict, dict]:
    """Runs `run_one` with `count` items, then with none, each in a fresh folder."""
    with tempfile.TemporaryDirectory(prefix=prefix, ignore_cleanup_errors=True) as folder:
        base = Path(folder)
        long = run_one(options.app, options.gateway, base / "long", count)
        empty = run_one(options.app, options.gateway, base / "empty", 0)
    return long, empty


def main() -> int:
    parser = binaries_parser()
    parser.add_argument("--groups", type=int, default=5000)
    options = parser.parse_args()
    long, empty = long_and_empty(run, options, options.groups, "tamzo-bench-list-")
    print(f"list of {long['rows']} conversations in {long['pages']} pages (paged in {long['paging_s']:.1f} s) "
          f"against an empty list ({empty['rows']} rows)")
    for key, caption in (("full", "redraw, whole list"), ("some", "redraw, filter 'Группа 01'"),
                         ("one", "redraw, filter to one row")):
        figures, base = long[key], empty[key]
        ratio = figures["median"] / base["median"] if base["median"] > 0 else float("inf")
        print(f"{caption:32} {figures['rows']:5} rows ({figures['drawn']:3} drawn, {figures['nodes']:5} elements)  "
              f"median {figures['median']:7.2f} ms (script {figures['script']:6.2f})  worst {figures['worst']:7.2f} ms  "
              f"empty {base['median']:6.2f} ms  ratio {ratio:6.1f}x")
    ratio = long["memory_kib"] / empty["memory_kib"] if empty["memory_kib"] else float("inf")
    print(f"web process memory {long['memory_kib'] / 1024:.1f} MiB  empty {empty['memory_kib'] / 1024:.1f} MiB  "
          f"ratio {ratio:.2f}x")
    within = long["full"]["median"] < FRAME_MS
    print(f"whole-list redraw {'within' if within else 'OVER'} one frame ({FRAME_MS:.0f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
