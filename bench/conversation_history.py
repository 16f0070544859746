"""A conversation of 10,000 messages in the real app, scrolled through window
by window: from the newest messages up to the first one, one older page at
a time, then back to the newest (`--passes N` goes up and back N times, to
see whether memory levels off or keeps growing). Every redraw of the page is
timed (its script, style and layout, and the work it leaves for the next
frame), and the web process's memory and the page's element count are taken
as the scroll goes on, side by side with the same page showing the same group
empty. Prints both and their ratios; every redraw should stay under one
frame (16 ms), and memory should stay bounded by the history windows the
page keeps, not grow with the length of the conversation.

Memory is taken twice: resident, and its anonymous part (what the page and
its engine made; mapped files come and go with the system's page cache). The
engine collects the page's garbage mostly in young-generation passes: bubbles,
records and answers that a scroll dropped after they survived one pass wait for
a full collection, which the long scroll may never trigger, and the memory they
hold (the elements behind their wrappers) keeps the process growing meanwhile.
Each young pass keeps, until the next full one, what the page holds at that
moment (mostly its window of up to 240 records and their bubbles), so the growth follows the
number of young passes, that is what the scroll allocates, and the engine
counts only part of it: elements and short texts are not in its figures.
With JSC_useGenerationalGC=0 in the environment every collection is a full
one: the figures then show what the page really keeps (a diagnosis, not how
the app runs).
With JSC_logGC=2 the engine logs its collections to the web process's
standard error; they are read back from the driver's log and counted (young
and full, and the heap's size at the start of each full one). They are also
stamped as they arrive in the log, so that every redraw (and every part of the
sample column) can be told whether a collection of the page's heap ran while
it did: the slow redraws listed name it, with the page's pause for it, and the
redraws that held one are summed apart from the others. Between steps, the
benchmark reads how long the page's thread ran and how long it waited for a
processor (/proc's schedstat): when the steps with a slow redraw waited a
larger share of their time than the others, the system, not the page, is the
likely cause (a step's figure covers the whole step, not the one redraw).
The other threads of the page's process are read the same way, by name: the
page's thread runs slower, on a processor of its own, while the allocator's
scavenger hands freed memory back to the system (the page then faults it in
again) or the collector's helpers mark beside it, and the steps with a slow
redraw show it as more of their time.

The bound shows pass by pass (`--passes N`): the memory at the end of each
pass and the most and the least it reached during it (taken after every
step), against the empty conversation. Memory bounded by the windows levels
off from one pass to the next; memory held by the length of the
conversation goes on growing by the same amount each pass. The line but one
at the end says whether it came back: whether the later half of the passes
went, after some step, no higher than the first pass ended (2% let through),
which needs the engine's full collection there: with 10,000 messages it came in the
fourth to sixth pass, so eight passes (ten minutes or so) show the bound.

Needs a build (build/src/tamzo-desktop-automation and the demo gateway) and
a display:

  bash scripts/with-display.sh -- python3 bench/conversation_history.py [--messages N]
"""

from __future__ import annotations

import bisect
import codecs
import ctypes
import os
import re
import select
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench"))

import harness  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from workspace_list import FRAME_MS, WAIT, binaries_parser, long_and_empty, sign_in, web_process_memory_kib, web_processes  # noqa: E402

CHAT = "grp_bulk_history"
REDRAWS = 6
CHECKPOINTS = 8

# Times every redraw of the page from here on: the app's render (its script,
# then the style and layout of the new document, read at once so that they
# count for the redraw that caused them; the script's share and the nodes it
# made are kept apart) and the work the redraw leaves for
# the next animation frame (read-full buttons measured, scroll positions
# put back). The module is the page's own: importing it again answers the
# instance that runs.
INSTRUMENT = """
const done = arguments[arguments.length - 1];
(async () => {
  if (window.__benchRenders) return done(true);
  const { DesktopApp } = await import('./messenger/app.js');
  const renders = [];
  const scripts = [];
  const created = [];
  const frames = [];
  const frameStarts = [];
  // When each redraw began, on the page's clock: lined up afterwards with the
  // engine's collections.
  const starts = [];
  // Nodes the page makes, counted per redraw: elements, and the text nodes it
  // makes itself (createTextNode); a deep copy counts its elements, counted
  // once per original so that the count adds no work or garbage to the
  // redraw it times. Text nodes made from strings (append, textContent) and
  // those inside copies are not counted.
  let made = 0;
  for (const name of ['createElement', 'createTextNode']) {
    const original = document[name].bind(document);
    document[name] = (...args) => {
      made += 1;
      return original(...args);
    };
  }
  const clone = Node.prototype.cloneNode;
  const sizes = new WeakMap();
  const size = (node) => {
    let count = node instanceof Element ? 1 : 0;
    for (let child = node.firstChild; child; child = child.nextSibling) count += size(child);
    return count;
  };
  Node.prototype.cloneNode = function (deep) {
    const copy = clone.call(this, deep);
    if (!deep) {
      made += this instanceof Element ? 1 : 0;
    } else {
      if (!sizes.has(this)) sizes.set(this, size(this));
      made += sizes.get(this);
    }
    return copy;
  };
  const render = DesktopApp.prototype.render;
  DesktopApp.prototype.render = function () {
    const before = made;
    const start = performance.now();
    render.call(this);
    const scripted = performance.now();
    void this.root.offsetHeight;
    renders.push(performance.now() - start);
    scripts.push(scripted - start);
    starts.push(start);
    created.push(made - before);
  };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => request((stamp) => {
    const start = performance.now();
    callback(stamp);
    frames.push(performance.now() - start);
    frameStarts.push(start);
  });
  // The benchmark's own waits for a frame use the original and are not counted.
  window.__benchRenders = { renders, scripts, created, frames, starts, frameStarts, request };
  done(true);
})().catch((error) => done(String(error)));
"""

# One step of the scroll: the thread scrolled to its top, the older page
# asked for, and the page waited for until it is drawn; then a few plain
# redraws of the page as it stands (the in-chat search opened and closed).
# Answers the redraw and frame times taken meanwhile and what is shown.
STEP = """
const [chat, redraws, action] = arguments;
const done = arguments[arguments.length - 1];
const root = document.getElementById('app');
const thread = () => document.querySelector(`#app .thread[data-scroll="thread-${chat}"]`);
const first = () => Number(thread()?.querySelector('article')?.dataset.messageSequence ?? 0);
const last = () => Number([...(thread()?.querySelectorAll('article') ?? [])].at(-1)?.dataset.messageSequence ?? 0);
const control = (name) => document.querySelector(`#app button[data-action="${name}"]`);
// A page lands over a few frames, newest part first: it has landed once the
// older-history button is back above it, or the first message is shown.
const landed = () => control('load-older')?.disabled === false || first() === 1
  || root.querySelector('.thread-empty')?.textContent === 'Сообщений пока нет';
// Wakes on every change under the page's root, up to a bound.
const until = (test, what) => new Promise((resolve, reject) => {
  if (test()) return resolve();
  const observer = new MutationObserver(() => {
    if (!test()) return;
    observer.disconnect();
    clearTimeout(timer);
    resolve();
  });
  const timer = setTimeout(() => { observer.disconnect(); reject(new Error(what)); }, 60000);
  observer.observe(root, { childList: true, subtree: true });
});
(async () => {
  const bench = window.__benchRenders;
  const frame = () => new Promise((resolve) => bench.request(resolve));
  const take = () => {
    const taken = {};
    for (const name of ['renders', 'scripts', 'created', 'frames', 'starts', 'frameStarts']) {
      taken[name] = [...bench[name]];
      bench[name].length = 0;
    }
    return taken;
  };
  take();
  const before = { first: first(), last: last() };
  if (action === 'older') {
    // A periodic refresh may be loading: the button is disabled until it ends.
    await until(() => control('load-older') && !control('load-older').disabled, 'no enabled load-older button');
    const box = thread();
    box.scrollTop = 0;
    box.dispatchEvent(new Event('scroll'));
    control('load-older').click();
    await until(() => first() < before.first && landed(), 'the older page did not come');
  } else if (action === 'latest') {
    control('latest-messages').click();
    await until(() => control('latest-messages') === null && last() > before.last, 'the latest page did not come');
  } else if (action === 'open') {
    document.querySelector(`#app [data-chat-row="${chat}"]`).click();
    await until(() => (thread()?.querySelector('article') || root.querySelector('.thread-empty')) && landed(),
                'the conversation was not drawn');
  }
  await frame();
  const loading = take();
  for (let i = 0; i < redraws; i += 1) {
    control('find-in-chat').click();
    await frame();
  }
  await frame();
  done({
    loading,
    redraws: take(),
    first: first(),
    last: last(),
    articles: thread()?.querySelectorAll('article').length ?? 0,
    elements: document.getElementsByTagName('*').length,
    older: control('load-older') !== null,
    detached: control('latest-messages') !== null,
  });
})().catch((error) => done({ error: String(error) }));
"""


# What the user's frames cost while the workspace first appears, from the
# sign-in until the unseen sample conversation column is gone (out of the page
# or emptied), and at least 2 s: the whole span on a build without one. Installed on the sign-in
# card: every animation frame's time stamp (a gap between two frames well
# over one refresh is a frame dropped, whatever took the time: script, style,
# layout or paint), every sample part (a timer callback scheduled right after
# a frame while the sample column is in the page: its script and the style
# and layout it forces), and when the conversation list is first drawn and
# the frame that shows it. The benchmark's own waits use the engine's timer
# directly and are not counted.
APPEARING = """
if (window.__benchAppearing) return true;
const request = window.requestAnimationFrame.bind(window);
const timeout = window.setTimeout.bind(window);
const seen = { start: 0, end: 0, frames: [], parts: [], listDrawn: 0, listFrame: 0,
               stageIn: 0, stageOut: 0, inFrame: false, done: false, timeout,
               restore: null };
window.__benchAppearing = seen;
const stage = () => document.querySelector('body > .rehearsal');
const begin = () => { if (!seen.start) seen.start = performance.now(); };
const clicked = (event) => {
  if (event.target instanceof Element && event.target.closest('button[type=submit]')) begin();
};
document.addEventListener('submit', begin, true);
document.addEventListener('click', clicked, true);
const frame = (stamp) => {
  if (seen.start && !seen.done) seen.frames.push(stamp);
  if (!seen.done) request(frame);
};
request(frame);
window.requestAnimationFrame = (callback) => request((stamp) => {
  seen.inFrame = true;
  try { callback(stamp); } finally { seen.inFrame = false; }
});
window.setTimeout = (callback, delay, ...rest) => {
  if (typeof callback !== 'function' || !seen.inFrame || delay) return timeout(callback, delay, ...rest);
  return timeout(() => {
    // A part of the sample: the stage holds something before or after it
    // (the stage itself stays, emptied, once the sample is done).
    const drawn = () => Boolean(stage()?.firstChild);
    const before = drawn();
    additions.takeRecords();
    const start = performance.now();
    try { callback(...rest); } finally {
      const took = performance.now() - start;
      if (seen.start && !seen.done && !seen.stageOut && (before || drawn())) {
        seen.parts.push([start - seen.start, took, added(additions.takeRecords())]);
      }
    }
  }, delay);
};
// What a part put in the page, read once the part is timed: the last element it added.
const additions = new MutationObserver(() => {});
additions.observe(document.body, { childList: true, subtree: true });
const added = (records) => {
  const node = records.flatMap((record) => [...record.addedNodes]).filter((n) => n instanceof Element).at(-1);
  if (!node) return '';
  const name = node.getAttribute('data-action') || node.getAttribute('aria-label') || node.className;
  return name ? `${node.localName} ${String(name).split(' ')[0]}` : node.localName;
};
const timers = window.setTimeout;
const frames = window.requestAnimationFrame;
const observer = new MutationObserver(() => {
  const now = performance.now();
  if (!seen.start || seen.done) return;
  if (!seen.stageIn && stage()) seen.stageIn = now - seen.start;
  // Gone once out of the page or emptied.
  if (seen.stageIn && !seen.stageOut && !stage()?.firstChild) seen.stageOut = now - seen.start;
  if (!seen.listDrawn && document.querySelector('#app [data-chat-row]')) {
    seen.listDrawn = now - seen.start;
    request((stamp) => { seen.listFrame = stamp - seen.start; });
  }
});
observer.observe(document.body, { childList: true, subtree: true });
// Once the span is timed nothing of this measurement stays in the page, so
// that it adds no work or garbage to what is measured after it.
seen.restore = () => {
  if (window.setTimeout === timers) window.setTimeout = timeout;
  if (window.requestAnimationFrame === frames) window.requestAnimationFrame = request;
  observer.disconnect();
  additions.disconnect();
  document.removeEventListener('submit', begin, true);
  document.removeEventListener('click', clicked, true);
};
return true;
"""

# Waits for the end of the span that APPEARING times, and answers its figures.
APPEARED = """
const done = arguments[arguments.length - 1];
const seen = window.__benchAppearing;
const check = () => {
  const now = performance.now();
  if (!seen.start || now - seen.start < 2000 || (seen.stageIn && !seen.stageOut)) return seen.timeout(check, 50);
  seen.done = true;
  seen.restore();
  done({ origin: seen.start, span: now - seen.start, frames: seen.frames.map((stamp) => stamp - seen.start), parts: seen.parts,
         listDrawn: seen.listDrawn, listFrame: seen.listFrame, stageIn: seen.stageIn, stageOut: seen.stageOut });
};
check();
"""

# A gap between two animation frames this long means a refresh (16.7 ms at
# 60 Hz) went by without a new frame: on a display the frame is shown a
# refresh late. The page's clock counts whole milliseconds.
DROPPED_MS = 20.0


def web_process_cpu_s(root_pid: int) -> float:
    """The CPU time (user and system) that the web processes below `root_pid` used so far."""
    ticks = sum(int(fields[11]) + int(fields[12]) for fields in web_processes(root_pid).values())
    return ticks / os.sysconf("SC_CLK_TCK")


def page_thread(root_pid: int) -> int:
    """The web process below `root_pid` that has run most: its main thread runs the page."""
    ran = {pid: int(fields[11]) + int(fields[12]) for pid, fields in web_processes(root_pid).items()}
    return max(ran, key=ran.get, default=0)


def child_pids(pid: int) -> set[int]:
    try:
        return {int(child) for child in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()}
    except OSError:
        return set()


def thread_times_ms(pid: int) -> tuple[float, float]:
    """How long the thread `pid` has run on a processor, and how long it has
    waited for one while ready to run (/proc's schedstat), in ms."""
    try:
        ran, waited, _ = Path(f"/proc/{pid}/schedstat").read_text().split()
    except (OSError, ValueError):
        return 0.0, 0.0
    return int(ran) / 1e6, int(waited) / 1e6


def sibling_threads_ms(pid: int) -> dict[str, float]:
    """How long the other threads of the page's process have run on a processor
    so far, in ms, summed by thread name (/proc's comm and schedstat). Threads
    named like the process itself (the allocator's scavenger, which returns
    freed memory to the system) are told apart from the page's thread."""
    ran: dict[str, float] = {}
    try:
        tasks = list(Path(f"/proc/{pid}/task").iterdir())
    except OSError:
        return ran
    for task in tasks:
        if task.name == str(pid):
            continue
        try:
            name = (task / "comm").read_text().strip()
            took = int((task / "schedstat").read_text().split()[0]) / 1e6
        except (OSError, ValueError, IndexError):
            continue
        name = "other " + name if name.startswith("WebKitWebProces") else name
        ran[name] = ran.get(name, 0.0) + took
    return ran


def wait_for_conversation_row(session) -> None:
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script(f"return document.querySelector('#app [data-chat-row=\"{CHAT}\"]') !== null"),
        "the long conversation is not in the list")


def wait_until_drawn(session, messages: int) -> None:
    shown = ("document.querySelector('#app .conversation article') !== null" if messages
             else "document.querySelector('#app .thread-empty')?.textContent === 'Сообщений пока нет'")
    WebDriverWait(session, WAIT).until(lambda s: s.execute_script(f"return {shown}"),
                                       "the conversation was not drawn")


# A collection as JSC_logGC=2 logs it: the heap it ran on, who runs it (M: the
# thread of the page, C: the collector's), the heap's size at the
# start, its kind and what was allocated since the last one.
COLLECTION = re.compile(r"\[GC<(0x[0-9a-f]+)>: START (\S+) (\d+)kb => (Eden|Full)Collection, ca=([\d.]+)kb")


# The end of a collection in the same log: how long the thread that runs the
# page was stopped for it, and the whole collection's time.
COLLECTION_END = re.compile(r"p=([\d.]+)ms \(max [\d.]+\), cycle ([\d.]+)ms END\]")
# The finalisation that follows a collection, on the page's thread.
FINALIZE = re.compile(r"\[GC<(0x[0-9a-f]+)>: finalize ([\d.]+)ms\]")

IN_MODIFY = 0x2


class LogClock:
    """Stamps what the web process writes to the driver's log with the wall time
    it arrives, so that each collection the engine logs (JSC_logGC) can be lined
    up with the redraws the page timed. The engine writes a collection's start
    when it begins and its end when it ends, unbuffered. A thread of this
    process waits on the file with inotify and reads what was added: it wakes
    only when the log grows, and takes nothing from the web process. A stamp is
    when the reader got the text, so it may come a little after the line was
    written (at most one wake-up's delay)."""

    def __init__(self, log: Path):
        self.chunks: list[tuple[float, bytes]] = []
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._watch = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._watch < 0 or self._libc.inotify_add_watch(self._watch, os.fsencode(str(log)), IN_MODIFY) < 0:
            raise harness.HarnessError(f"cannot watch {log}: errno {ctypes.get_errno()}")
        self._file = open(log, "rb", buffering=0)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self) -> None:
        while True:
            stopping = self._stopping.is_set()
            ready, _, _ = select.select([self._watch], [], [], 0.2)
            if ready:
                try:
                    os.read(self._watch, 65536)
                except BlockingIOError:
                    pass
            now = time.time()
            while data := self._file.read():
                self.chunks.append((now, data))
            if stopping:
                return

    def stop(self) -> None:
        self._stopping.set()
        self._thread.join()
        self._file.close()
        os.close(self._watch)

    def collections(self) -> list[dict]:
        """Every logged collection: its heap, kind, conductor (M: the page's own
        thread, C: the collector's), the wall times (s) its start and its end
        arrived, the page's pause and the whole cycle (ms), and the finalisation
        after it (ms)."""
        # The wall time of each character: that of the chunk that brought it
        # (decoded as one stream: a character may be split between chunks).
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        pieces, ends, stamps, at = [], [], [], 0
        for stamp, data in self.chunks:
            piece = decoder.decode(data)
            pieces.append(piece)
            at += len(piece)
            ends.append(at)
            stamps.append(stamp)
        text = "".join(pieces) + decoder.decode(b"", final=True)

        def stamp_at(position: int) -> float:
            return stamps[min(bisect.bisect_right(ends, position), len(stamps) - 1)]

        found = []
        for start in COLLECTION.finditer(text):
            found.append({"heap": start[1], "conductor": start[2], "kind": start[4], "allocated": float(start[5]),
                          "position": start.start(),
                          "start": stamp_at(start.start()), "end": None, "pause": 0.0, "cycle": 0.0,
                          "finalize": 0.0})
        # An end closes the oldest collection still open before it. End lines
        # name no heap, so where two heaps collect at once (heaps of other
        # processes may write in between) the pairing is a best guess.
        open_ones = []
        events = sorted([(c["position"], "start", c) for c in found]
                        + [(m.start(), "end", m) for m in COLLECTION_END.finditer(text)]
                        + [(m.start(), "finalize", m) for m in FINALIZE.finditer(text)], key=lambda e: e[0])
        for position, what, item in events:
            if what == "start":
                open_ones.append(item)
            elif what == "end" and open_ones:
                collection = open_ones.pop(0)
                collection.update(end=stamp_at(position), pause=float(item[1]), cycle=float(item[2]))
            elif what == "finalize":
                ended = [c for c in found if c["heap"] == item[1] and c["end"] is not None
                         and c["position"] < position and not c["finalize"]]
                if ended:
                    ended[-1]["finalize"] = float(item[2])
                    ended[-1]["end"] = stamp_at(position)
        return [c for c in found if c["end"] is not None]


def page_clock_offset(session) -> tuple[float, float]:
    """The page's clock (performance.now(), ms) minus the wall clock (ms), from
    the quickest of a few round trips, and half that round trip: how far off it
    may be."""
    best = None
    for _ in range(25):
        before = time.time() * 1000
        page = session.execute_script("return performance.now()")
        after = time.time() * 1000
        if best is None or after - before < best[1] - best[0]:
            best = (before, after, page)
    before, after, page = best
    return page - (before + after) / 2, (after - before) / 2


def collections(log: Path) -> dict | None:
    """The collections of the page's heap in the web process's log, when the
    engine was asked to log them: how many young and full ones, and the heap's
    size at the start of each full one. The page's heap is the one that
    allocated most: the shared context of command calls has a heap of its own,
    small, that may collect more often."""
    if not os.environ.get("JSC_logGC") or not log.exists():
        return None
    heaps: dict[str, list[tuple[str, int, float]]] = {}
    for found in COLLECTION.finditer(log.read_text(errors="replace")):
        heaps.setdefault(found[1], []).append((found[4], int(found[3]), float(found[5])))
    page = max(heaps.values(), key=lambda heap: sum(allocated for _, _, allocated in heap), default=[])
    return {"eden": sum(1 for kind, _, _ in page if kind == "Eden"),
            "full": [kib for kind, kib, _ in page if kind == "Full"]}


def step(session, action: str, thread: int = 0) -> dict:
    """One step of the scroll, with how long the page's thread ran and how long
    it waited for a processor meanwhile (read between steps, outside the redraws)."""
    ran, waited = thread_times_ms(thread)
    siblings = sibling_threads_ms(thread)
    result = session.execute_async_script(STEP, CHAT, REDRAWS, action)
    if "error" in result:
        raise harness.HarnessError(f"{action}: {result['error']}")
    now_ran, now_waited = thread_times_ms(thread)
    now_siblings = sibling_threads_ms(thread)
    result.update(action=action, ran=now_ran - ran, waited=now_waited - waited,
                  siblings={name: took - siblings.get(name, 0.0) for name, took in now_siblings.items()})
    return result


def run(app: Path, gateway_binary: Path, folder: Path, messages: int, passes: int = 1) -> dict:
    gateway = harness.Gateway(gateway_binary, folder / "gateway", ["--bulk-messages", str(messages)],
                              start_timeout=120)
    driver = None
    clock = None
    try:
        profile = harness.Profile.create(folder / "profile")
        driver = harness.Driver(app, profile.with_gateway(gateway), folder / "driver")
        if os.environ.get("JSC_logGC"):
            clock = LogClock(driver.log)
        session = driver.session
        session.set_script_timeout(WAIT)
        WebDriverWait(session, WAIT).until(
            lambda s: s.execute_script("return document.querySelector('#app .auth-card') !== null"))
        if session.execute_script(APPEARING) is not True:
            raise harness.HarnessError("could not time the workspace's appearance")
        sign_in(session)
        appearing = session.execute_async_script(APPEARED)
        wait_for_conversation_row(session)
        installed = session.execute_async_script(INSTRUMENT)
        if installed is not True:
            raise harness.HarnessError(f"could not time the page's redraws: {installed}")
        root = driver.process.pid
        offsets = [page_clock_offset(session)]
        thread = page_thread(min(child_pids(root), default=0))
        if not thread:
            raise harness.HarnessError("no web process found below the driver")
        # The first step opens the conversation: its redraws are timed too.
        steps = [step(session, "open", thread)]
        wait_until_drawn(session, messages)
        memory = [(0, steps[0]["first"], *web_process_memory_kib(root), steps[0]["elements"])]
        # Per pass: the most and the least resident memory seen after a step, and what the pass ended with.
        passes_seen: list[dict] = []
        started = time.monotonic()
        cpu_started = web_process_cpu_s(root)
        every = max(1, messages // 45 // CHECKPOINTS)
        for scrolled in range(passes):
            peak, least = 0, float("inf")
            while steps[-1]["older"]:
                steps.append(step(session, "older", thread))
                now = web_process_memory_kib(root)
                peak = max(peak, now[0])
                least = min(least, now[0])
                if (len(steps) - 1) % every == 0 or not steps[-1]["older"]:
                    memory.append((len(steps) - 1, steps[-1]["first"], *now, steps[-1]["elements"]))
                    print(f"  {len(steps) - 1:4} pages up, first shown #{steps[-1]['first']}, "
                          f"{steps[-1]['articles']} shown, {time.monotonic() - started:.1f} s", flush=True)
            if steps[-1]["detached"]:
                steps.append(step(session, "latest", thread))
            end = web_process_memory_kib(root)
            passes_seen.append({"peak": max(peak, end[0]), "least": min(least, end[0]), "end": end[0], "anonymous": end[1]})
            if scrolled + 1 < passes:
                memory.append((len(steps) - 1, steps[-1]["first"], *end, steps[-1]["elements"]))
        scroll_s = time.monotonic() - started
        cpu_s = web_process_cpu_s(root) - cpu_started
        session.execute_script("return null")
        offsets.append(page_clock_offset(session))
        memory.append((len(steps) - 1, steps[-1]["first"], *web_process_memory_kib(root), steps[-1]["elements"]))
        result = {"steps": steps, "memory": memory, "passes": passes_seen, "scroll_s": scroll_s, "cpu_s": cpu_s,
                  "appearing": appearing, "offsets": offsets}
    finally:
        if driver:
            driver.stop()
        gateway.stop()
        if clock:
            clock.stop()
    if clock:
        line_up(result, clock.collections())
    # The app's and its web process's standard error go to the driver's log, complete once the driver stopped.
    result["collections"] = collections(driver.log)
    return result


def line_up(result: dict, logged: list[dict]) -> None:
    """Marks every timed redraw and sample part with the collections of the
    page's heap that ran while it did, on the page's clock. The page's clock
    counts whole milliseconds and the offset is known within half a round
    trip: a collection counts for a redraw when the two overlap within that."""
    heaps: dict[str, float] = {}
    for c in logged:
        heaps[c["heap"]] = heaps.get(c["heap"], 0) + c["allocated"]
    offsets = result["offsets"]
    offset = statistics.mean(o for o, _ in offsets)
    slack = 1.0 + max(error for _, error in offsets)
    # The page's heap is the one that allocated most (see `collections`).
    page = max(heaps, key=heaps.get, default="")
    spans = [(c["start"] * 1000 + offset, c["end"] * 1000 + offset, c) for c in logged if c["heap"] == page]
    result["timed_collections"] = [c for c in logged if c["heap"] == page]
    result["clock"] = {"offsets": offsets, "slack": slack}

    def ran_in(begin: float, took: float) -> list[dict]:
        return [c for start, end, c in spans if start <= begin + took + slack and end >= begin - slack]

    for taken in result["steps"]:
        for part in ("loading", "redraws"):
            figures = taken[part]
            figures["collections"] = [ran_in(begin, took) for begin, took in zip(figures["starts"], figures["renders"])]
            figures["frameCollections"] = [ran_in(begin, took)
                                           for begin, took in zip(figures["frameStarts"], figures["frames"])]
    appearing = result["appearing"]
    appearing["collections"] = [ran_in(appearing["origin"] + at, took) for at, took, _ in appearing["parts"]]


def described(found: list[dict]) -> str:
    return ", ".join(f"{c['kind'].lower()} {c['conductor']} pause {c['pause']:.1f} ms" for c in found) or "none"


def print_collections(figures: dict) -> None:
    """What the collections of the page's heap cost while the conversation was
    scrolled, and how the redraws they ran in compare with the others."""
    if "timed_collections" not in figures:
        return
    steps = figures["steps"]
    clock = figures["clock"]
    timed = [(render, script, found) for s in steps for part in ("loading", "redraws")
             for render, script, found in zip(s[part]["renders"], s[part]["scripts"], s[part]["collections"])]
    logged = figures["timed_collections"]
    pauses = [c["pause"] for c in logged]
    print(f"collections of the page's heap lined up with the redraws (clock offset "
          f"{', '.join(f'{o:.1f}±{e:.1f}' for o, e in clock['offsets'])} ms): {len(logged)} in the run, "
          f"{sum(1 for c in logged if c['kind'] == 'Eden')} young; "
          f"{sum(1 for c in logged if c['conductor'] == 'M')} run on the page's thread; pause "
          + (f"median {statistics.median(pauses):.1f} ms  worst {max(pauses):.1f} ms" if pauses else "-"))
    inside = [t for t in timed if t[2]]
    outside = [t for t in timed if not t[2]]
    slow = [t for t in timed if t[0] >= FRAME_MS]
    print(f"  redraws a collection ran in: {len(inside)} of {len(timed)}; "
          f"of the {len(slow)} over {FRAME_MS:.0f} ms: {sum(1 for t in slow if t[2])}")
    for caption, chosen in (("  with a collection", inside), ("  without", outside)):
        if chosen:
            print(f"{caption:30} {summary([t[0] for t in chosen])}  script median "
                  f"{statistics.median(t[1] for t in chosen):6.2f} ms (worst {max(t[1] for t in chosen):6.2f})")


def slow_and_others(steps: list[dict]) -> tuple[list[dict], list[dict]]:
    """The steps with a redraw over one frame, and the others."""
    slow: list[dict] = []
    others: list[dict] = []
    for s in steps:
        over = any(t >= FRAME_MS for part in ("loading", "redraws") for t in s[part]["renders"])
        (slow if over else others).append(s)
    return slow, others


def print_waiting(steps: list[dict]) -> None:
    """How long the page's thread waited for a processor in the steps that had
    a redraw over one frame, against the others: a redraw the system kept
    waiting is slow whatever the page does."""
    slow, others = slow_and_others(steps)
    line = "the page's thread waiting for a processor, per step:"
    for caption, chosen in (("with a redraw over one frame", slow), ("the others", others)):
        if chosen:
            waited = [s["waited"] for s in chosen]
            # A longer step waits longer anyway: its share of the time it wanted a processor tells more.
            share = [s["waited"] / (s["ran"] + s["waited"]) * 100 if s["ran"] + s["waited"] else 0.0 for s in chosen]
            line += (f"  {caption} ({len(chosen)}) median {statistics.median(waited):.1f} ms, worst {max(waited):.1f} "
                     f"(running median {statistics.median(s['ran'] for s in chosen):.0f} ms; "
                     f"waiting share median {statistics.median(share):.0f}%)")
    print(line)


def print_siblings(steps: list[dict]) -> None:
    """How long the other threads of the page's process ran in the steps that
    had a redraw over one frame, against the others: the page's thread runs
    slower while they work beside it (the allocator's scavenger handing freed
    memory back to the system, which the page's thread then faults in again;
    the collector's helpers marking), even with a processor of its own."""
    slow, others = slow_and_others(steps)
    if not slow or not others:
        return
    names = sorted({name for s in steps for name in s["siblings"]},
                   key=lambda name: -sum(s["siblings"].get(name, 0.0) for s in steps))[:6]
    print(f"the page process's other threads running, ms per step (mean; with a redraw over one frame ({len(slow)}) / "
          f"the others ({len(others)})): "
          + ", ".join(f"{name} {statistics.mean(s['siblings'].get(name, 0.0) for s in slow):.1f} / "
                      f"{statistics.mean(s['siblings'].get(name, 0.0) for s in others):.1f}" for name in names))


def print_appearing(figures: dict, caption: str) -> None:
    """The frames of the workspace's appearance: the span, when the list was first drawn, each sample
    part, the gaps between animation frames and where each dropped one came."""
    frames = figures["frames"]
    gaps = [(later - earlier, later) for earlier, later in zip(frames, frames[1:])]
    parts = [took for _, took, _ in figures["parts"]]
    sample = (f"sample column {figures['stageIn']:.0f}-{figures['stageOut']:.0f} ms, {len(parts)} parts: "
              + (f"median {statistics.median(parts):5.2f} ms  worst {max(parts):5.2f} ms  "
                 f"over {FRAME_MS:.0f} ms: {sum(1 for t in parts if t >= FRAME_MS)}" if parts else "none timed")
              if figures["stageIn"] else "no sample column")
    dropped = [(gap, at) for gap, at in gaps if gap >= DROPPED_MS]
    print(f"appearing, {caption}: {figures['span']:.0f} ms from sign-in; list drawn at {figures['listDrawn']:.0f} ms "
          f"(its frame {figures['listFrame']:.0f}); {sample}; {len(frames)} frames, gap median "
          + (f"{statistics.median(g for g, _ in gaps):5.2f} ms  worst {max(g for g, _ in gaps):5.2f} ms" if gaps else "-")
          + f"  dropped (gap of {DROPPED_MS:.0f} ms or more): {len(dropped)}"
          + (f", {sum(1 for gap, at in dropped if figures['stageIn'] <= at - gap <= figures['stageOut'])} of them "
             "from a frame while the sample was drawn" if figures["stageIn"] else ""))
    slow = [(index, at, took, what) for index, (at, took, what) in enumerate(figures["parts"]) if took >= FRAME_MS]
    found = figures.get("collections")
    if slow:
        print(f"  sample parts over {FRAME_MS:.0f} ms (part, what it added, at ms from sign-in, time): "
              + ", ".join(f"#{index + 1} {what or '-'} at {at:.0f} {took:.0f} ms"
                          + (f" (collections: {described(found[index])})" if found else "")
                          for index, at, took, what in slow))
    if dropped:
        print("  dropped frames (gap, ending at ms from sign-in): "
              + ", ".join(f"{gap:.0f} at {at:.0f}" for gap, at in dropped))


def summary(times: list[float]) -> str:
    if not times:
        return "none"
    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    over = sum(1 for t in times if t >= FRAME_MS)
    return (f"{len(times):5} redraws  median {statistics.median(times):6.2f} ms  p95 {p95:6.2f} ms  "
            f"worst {max(times):6.2f} ms  over {FRAME_MS:.0f} ms: {over}")


def collect(steps: list[dict], part: str, kind: str) -> list[float]:
    return [t for s in steps for t in s[part][kind]]


def over_a_frame(steps: list[dict]) -> list[dict]:
    """Every redraw of the long run that took a frame or more, in the order they came, with its step
    (what the step did: opening, an older page, back to the latest, or a plain redraw of the page as
    it stands), its place among the step's redraws, its script and its style and layout, and the nodes
    it made; and every piece of next-frame work that took as long, with its step and place among the
    step's frame callbacks (its script, style and layout are not told apart)."""
    slow = []
    for index, taken in enumerate(steps):
        for part in ("loading", "redraws"):
            figures = taken[part]
            what = taken["action"] if part == "loading" else "plain"
            found = figures.get("collections") or [None] * len(figures["renders"])
            for place, (render, script, created, ran) in enumerate(zip(figures["renders"], figures["scripts"],
                                                                       figures["created"], found)):
                if render >= FRAME_MS:
                    slow.append({"step": index, "what": what, "place": place + 1, "of": len(figures["renders"]),
                                 "render": render, "script": script, "layout": render - script, "created": created,
                                 "most": created == max(figures["created"]), "collections": ran})
            found = figures.get("frameCollections") or [None] * len(figures["frames"])
            for place, (took, ran) in enumerate(zip(figures["frames"], found)):
                if took >= FRAME_MS:
                    slow.append({"step": index, "what": what, "frame": True, "place": place + 1,
                                 "of": len(figures["frames"]), "render": took, "collections": ran})
    return slow


def print_over_a_frame(steps: list[dict], listed: int) -> None:
    slow = over_a_frame(steps)
    if not slow:
        return
    kept = sorted(sorted(slow, key=lambda r: -r["render"])[:listed], key=lambda r: (r["step"], r["what"] == "plain"))
    more = f", the {listed} slowest listed" if len(slow) > listed else ""
    print(f"redraws and next-frame work over {FRAME_MS:.0f} ms: {len(slow)}{more} (step, what it did, its place "
          "among the step's redraws or frame callbacks, time, script, style and layout, nodes made):")
    for r in kept:
        ran = "" if r["collections"] is None else f"  collections: {described(r['collections'])}"
        head = f"  step {r['step']:4} {r['what']:6} {r['place']:2} of {r['of']:2}  {r['render']:6.2f} ms  "
        if r.get("frame"):
            print(f"{head}next-frame work{ran}")
            continue
        landing = "  the step's page-drawing one" if r["what"] != "plain" and r["most"] and r["created"] else ""
        print(f"{head}script {r['script']:6.2f}  style and layout {r['layout']:6.2f}  nodes {r['created']:4}{landing}{ran}")


def print_bound(passes: list[dict]) -> None:
    """Whether memory came back: the later half of the passes went, after
    some step, no higher than the first pass ended (2% let through). Memory
    held by the length of the conversation grows with every pass and never
    comes back; garbage waiting for the engine's full collection rises over a
    few passes and falls back to what the page keeps (its window) when that
    collection comes, wherever in a pass that is. (The passes just after the
    first start where it ended, so they prove nothing.)"""
    if len(passes) < 4:
        print("memory bound not judged: needs --passes 4 or more, so that the engine's full collection can come")
        return
    first = passes[0]["end"]
    most = max(p["peak"] for p in passes)
    half = len(passes) // 2
    number, least = min(((n, seen["least"]) for n, seen in enumerate(passes[half:], start=half + 1)),
                        key=lambda pair: pair[1])
    came_back = least <= first * 1.02
    print(f"memory {'bounded' if came_back else 'bound not shown'}: the least in passes {half + 1}-{len(passes)} "
          f"{least / 1024:.1f} MiB (pass {number}) against the {first / 1024:.1f} MiB the first pass ended with"
          f"{'' if came_back else ' (the engine may not have made a full collection yet: give more passes)'}; "
          f"the most over all passes {most / 1024:.1f} MiB")


def main() -> int:
    parser = binaries_parser()
    parser.add_argument("--messages", type=int, default=10_000)
    parser.add_argument("--listed", type=int, default=30,
                        help="the most redraws and next-frame work over one frame listed one by one, the slowest first kept "
                             "(default 30)")
    parser.add_argument("--passes", type=int, default=1,
                        help="times the conversation is scrolled up to its first message and back (default 1)")
    options = parser.parse_args()
    long, empty = long_and_empty(lambda *given: run(*given, max(1, options.passes)), options, options.messages,
                                 "tamzo-bench-history-")
    steps = long["steps"]
    times = f"{options.passes} times " if options.passes > 1 else ""
    print(f"conversation of {options.messages} messages: {len(steps) - 1} steps up and back {times}"
          f"in {long['scroll_s']:.1f} s, at most {max(s['articles'] for s in steps)} messages shown, "
          f"against the same group empty; web process CPU over the scroll {long['cpu_s']:.1f} s "
          f"({1000 * long['cpu_s'] / max(1, len(steps) - 1):.0f} ms a step)")
    for figures, caption in ((long, "the conversation"), (empty, "empty")):
        print_appearing(figures["appearing"], caption)
    opening = steps[0]["loading"]
    if opening["renders"]:
        print(f"{'opening the conversation':30} {summary(opening['renders'])}  "
              f"nodes made {sum(opening['created'])} (most in one {max(opening['created'])})")
    rows = (("page redraws while scrolling", collect(steps[1:], "loading", "renders"), None),
            ("  their next-frame work", collect(steps[1:], "loading", "frames"), None),
            ("plain redraws", collect(steps, "redraws", "renders"), collect(empty["steps"], "redraws", "renders")),
            ("  their next-frame work", collect(steps, "redraws", "frames"), collect(empty["steps"], "redraws", "frames")))
    for caption, times, baseline in rows:
        line = f"{caption:30} {summary(times)}"
        if baseline:
            ratio = statistics.median(times) / statistics.median(baseline) if statistics.median(baseline) else 0
            line += f"  empty median {statistics.median(baseline):5.2f} ms  ratio {ratio:5.1f}x"
        print(line)
    # The redraw of each step that drew its new page: the one that made the most nodes.
    landing = [max(zip(s["loading"]["created"], s["loading"]["renders"], s["loading"]["scripts"]))
               for s in steps[1:] if s["loading"]["renders"]]
    if landing:
        print(f"{'  the page-drawing one a step':30} {summary([r for _, r, _ in landing])}  "
              f"script median {statistics.median(s for _, _, s in landing):6.2f} ms")
    for part, caption in (("loading", "while scrolling"), ("redraws", "plain")):
        chosen = steps[1:] if part == "loading" else steps
        scripts = collect(chosen, part, "scripts")
        layouts = [r - s for r, s in zip(collect(chosen, part, "renders"), scripts)]
        created = collect(chosen, part, "created")
        if scripts:
            print(f"  {caption} redraws: script median {statistics.median(scripts):6.2f} ms "
                  f"(worst {max(scripts):6.2f}), style and layout {statistics.median(layouts):6.2f} (worst {max(layouts):6.2f}), "
                  f"nodes made median {statistics.median(created):6.0f} (most {max(created)})")
    print_over_a_frame(steps, options.listed)
    print_collections(long)
    print_waiting(steps[1:])
    print_siblings(steps[1:])
    print("memory as the scroll goes on (step, first message shown, web process resident and anonymous, elements):")
    for index, first, kib, anonymous, elements in long["memory"]:
        print(f"  step {index:4}  #{first:6}  {kib / 1024:7.1f} MiB  {anonymous / 1024:7.1f} MiB  {elements:6} elements")
    end, base_end = long["memory"][-1], empty["memory"][-1]
    ratio = end[2] / base_end[2] if base_end[2] else float("inf")
    anonymous_ratio = end[3] / base_end[3] if base_end[3] else float("inf")
    print(f"web process memory at the end {end[2] / 1024:.1f} MiB  empty {base_end[2] / 1024:.1f} MiB  "
          f"ratio {ratio:.2f}x; anonymous {end[3] / 1024:.1f} MiB  empty {base_end[3] / 1024:.1f} MiB  "
          f"ratio {anonymous_ratio:.2f}x; elements {end[4]}  empty {base_end[4]}")
    base = empty["passes"][-1]["end"]
    print(f"web process memory pass by pass (resident at the end of the pass, the most and the least during it; empty {base / 1024:.1f} MiB):")
    for number, seen in enumerate(long["passes"], start=1):
        print(f"  pass {number}: end {seen['end'] / 1024:6.1f} MiB ({seen['end'] / base:4.2f}x), anonymous "
              f"{seen['anonymous'] / 1024:6.1f} MiB, most {seen['peak'] / 1024:6.1f} MiB ({seen['peak'] / base:4.2f}x), least {seen['least'] / 1024:6.1f} MiB")
    if len(long["passes"]) > 1:
        growth = [later["end"] - earlier["end"] for earlier, later in zip(long["passes"], long["passes"][1:])]
        print(f"  growth from pass to pass at their ends: {', '.join(f'{g / 1024:+.1f}' for g in growth)} MiB; "
              f"most over all passes {max(s['peak'] for s in long['passes']) / 1024:.1f} MiB")
    for figures, caption in ((long, "the conversation"), (empty, "empty")):
        if figures["collections"] is not None:
            full = figures["collections"]["full"]
            print(f"collections of the page's heap, {caption}: {figures['collections']['eden']} young, {len(full)} full"
                  + (f" (heap at their start {', '.join(f'{kib / 1024:.0f}' for kib in full)} MiB)" if full else ""))
    print_bound(long["passes"])
    worst = max(collect(steps, "loading", "renders") + collect(steps, "redraws", "renders"))
    after = max(collect(steps, "loading", "frames") + collect(steps, "redraws", "frames"), default=0.0)
    print(f"every redraw {'within' if worst < FRAME_MS else 'NOT within'} one frame ({FRAME_MS:.0f} ms): "
          f"worst {worst:.2f} ms; their next-frame work {'within' if after < FRAME_MS else 'NOT within'}: "
          f"worst {after:.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
