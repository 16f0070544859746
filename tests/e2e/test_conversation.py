"""The conversation end to end: the real app signed in to the demo gateway,
opening a chat and its older history, jumping to a search hit and back,
sending (one idempotency key across a retried send), replying, forwarding,
editing and deleting, attaching a picture, and the conversation's
screenshots in both themes at 360 and 950 px (artifacts/e2e)."""

from __future__ import annotations

import os
import signal
import struct
import zlib

from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import WebDriverWait

from test_page import sign_in
from test_shell import ready, run

WAIT = 30
ANNA = "Анна Смирнова"
# Boris never answers, so a seeded history stays as it was sent.
BORIS = "Борис Орлов"


# ---------------------------------------------------------------- helpers

def gateway(session, operation: str, params=None, query=None, body=None):
    """Calls a gateway operation through the app's own bridge and answers its body."""
    answer = run(session, "return await window.__HOST_INTERNALS__.invoke('gateway_request', {request: args});",
                 {"operation": operation, "params": params or {}, "query": query or {}, "body": body})
    assert "ok" in answer, answer
    assert 200 <= answer["ok"]["status"] < 300, answer
    return answer["ok"]["body"]


def until(session, script: str, what: str, timeout: float = WAIT, args=None):
    """Waits until `script` (a function body over `args`) answers something truthy, and answers it.
    Scripts answer values, never elements: the page redraws itself from state, so an
    element handed back may already be gone."""
    WebDriverWait(session, timeout).until(lambda s: s.execute_script(script, args), what)
    return session.execute_script(script, args)


def act(session, css: str, action, what: str = ""):
    """Finds the element and acts on it; the page redraws itself from state,
    so an element found just before a redraw is looked up again."""
    def attempt(s):
        action(s.find_element(By.CSS_SELECTOR, css))
        return True
    WebDriverWait(session, WAIT, ignored_exceptions=(StaleElementReferenceException, NoSuchElementException)).until(
        attempt, what or f"could not act on {css}")


def click(session, css: str) -> None:
    act(session, css, lambda element: element.click())


def open_chat(session, name: str) -> str:
    """Selects the conversation of that name in the list and answers its id."""
    chat_id = until(session, "return document.querySelector(`#app [data-chat-row][aria-label=\"${arguments[0]}\"]`)"
                             "?.dataset.chatRow;", f"no row {name!r}", args=name)
    click(session, f'#app [data-chat-row="{chat_id}"]')
    until(session, "return document.querySelector(`#app .conversation[data-chat=\"${arguments[0]}\"] article`) !== null;",
          f"no messages in {name!r}", args=chat_id)
    return chat_id


def bubbles(session) -> list[dict]:
    return session.execute_script(
        "return [...document.querySelectorAll('#app .conversation article')].map((a) => ({"
        " id: a.id.replace('desktop-message-', ''), sequence: Number(a.dataset.messageSequence),"
        " text: a.querySelector('.bubble-body')?.textContent ?? '', mine: a.classList.contains('mine'),"
        " highlighted: a.classList.contains('highlighted')}));")


COMPOSER = '#app textarea[data-focus="composer"]'


def draft_text(session) -> str:
    return session.execute_script(f"return document.querySelector('{COMPOSER}')?.value;")


def write(session, text: str) -> None:
    """Types into the composer and sends with Enter."""
    act(session, COMPOSER, lambda field: field.send_keys(text))
    until(session, f"return document.querySelector('{COMPOSER}').value.endsWith(arguments[0]);", "typing was lost",
          args=text)
    act(session, COMPOSER, lambda field: field.send_keys(Keys.ENTER))


def dialog_button(session, label: str) -> None:
    until(session, "return document.querySelector(`dialog[open] button[aria-label=\"${arguments[0]}\"]`) !== null;",
          f"no dialog button {label!r}", args=label)
    click(session, f'dialog[open] button[aria-label="{label}"]')


# Live events end in a list refresh 260 ms later; a page that has not redrawn
# for this long has taken in what it was sent.
QUIET_MS = 700


def settled(session) -> None:
    """Waits until the page has not redrawn for QUIET_MS. A redraw builds again
    the elements whose content changed, and an element looked up before it may
    be gone after it."""
    session.set_script_timeout(WAIT)
    session.execute_async_script("""
        const [quiet, done] = arguments;
        let timer = setTimeout(finish, quiet);
        const renders = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(finish, quiet); });
        renders.observe(document.getElementById('app'), {childList: true, subtree: true});
        function finish() { renders.disconnect(); done(null); }
        """, QUIET_MS)


def message_actions(session, message_id: str, choice: str) -> None:
    settled(session)
    click(session, f'#desktop-message-{message_id} [data-action="message-actions"]')
    dialog_button(session, choice)


def seed(session, chat_id: str, count: int, tail: str = "", every: int = 1) -> None:
    """Sends `count` numbered messages ("Сообщение N", and the tail when N is a multiple of `every`) into the
    chat through the bridge."""
    run(session,
        "for (let i = 1; i <= args.count; i += 1) {"
        "  const answer = await window.__HOST_INTERNALS__.invoke('gateway_request', {request: {"
        "    operation: 'message_send', params: {chat_id: args.chat},"
        "    body: {body: `Сообщение ${i}${i % args.every === 0 ? args.tail : ''}`,"
        "           idempotency_key: 'desktop_' + crypto.randomUUID().replaceAll('-', ''), attachments: []}}});"
        "  if (answer.status >= 300) throw answer;"
        "}", {"chat": chat_id, "count": count, "tail": tail, "every": every})
    # The list moves the conversation up once it learns of the new messages:
    # a click on a row before then could land on the row that was there.
    until(session, "return document.querySelector('#app [data-chat-row]')?.dataset.chatRow === arguments[0];",
          "the list does not put the conversation with the new messages first", args=chat_id)


def open_seeded(session, count: int, tail: str = "", every: int = 1) -> str:
    """Seeds the chat with Boris with `count` numbered messages, opens it and answers its id."""
    chat_id = until(session, "return document.querySelector(`#app [data-chat-row][aria-label=\"${arguments[0]}\"]`)"
                             "?.dataset.chatRow;", "no chat with Boris", args=BORIS)
    seed(session, chat_id, count, tail, every)
    open_chat(session, BORIS)
    return chat_id


def next_frame(session) -> None:
    """Waits for the page's next frame: the window's resize and scroll events
    of what happened before are dispatched by then (they are, at the start of
    each frame, before its animation callbacks)."""
    session.set_script_timeout(30)
    session.execute_async_script("requestAnimationFrame(() => arguments[0](null));")


def scroll_thread(session, to_bottom: bool) -> None:
    """Scrolls the open thread to its top or bottom as a user would: once the
    page has placed every box it drew, and done once the page has seen the
    scroll. The page puts each scroll box back in the animation frame after a
    render, where it stood when the render began; a scroll that slips in
    between is undone. So the scroll waits for a frame with no render since
    the one before it. Renders are counted at the app's own render, as one
    that changes nothing in the page still puts the boxes back."""
    session.set_script_timeout(30)
    failed = session.execute_async_script("""
        const [toBottom, done] = arguments;
        (async () => {
          if (!window.__testRenders) {
            // The page's own module: importing it again answers the instance that runs.
            const { DesktopApp } = await import('./messenger/app.js');
            const counted = { renders: 0 };
            const render = DesktopApp.prototype.render;
            DesktopApp.prototype.render = function (...args) {
              counted.renders += 1;
              return render.apply(this, args);
            };
            window.__testRenders = counted;
          }
          const counted = window.__testRenders;
          let seen = counted.renders;
          const frame = () => requestAnimationFrame(() => {
            if (counted.renders !== seen) {
              seen = counted.renders;
              return frame();
            }
            const t = document.querySelector('#app .thread');
            if (!t) return done('no thread to scroll');
            t.scrollTop = toBottom ? t.scrollHeight : 0;
            requestAnimationFrame(() => done(null));
          });
          frame();
        })().catch((error) => done(String(error)));
        """, to_bottom)
    assert failed is None, failed


def png(width: int = 6, height: int = 4) -> bytes:
    """A small opaque PNG."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x30\x80\xd0" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def attach_picture(session, path):
    """Writes a small PNG to `path` and chooses it in the composer's file chooser, as the file dialog would."""
    session.file_detector = UselessFileDetector()
    path.write_bytes(png())
    def choose(chooser):
        session.execute_script("arguments[0].hidden = false;", chooser)
        chooser.send_keys(str(path))
    act(session, '#app input[data-role="file-chooser"]', choose)
    until(session, "return document.querySelector('#app .composer-file')?.textContent.includes(arguments[0]);",
          "the chosen file is not in the draft", args=path.name)


def signed_in(driver):
    session = ready(driver)
    sign_in(session)
    until(session, "return document.querySelector('#app .workspace [data-chat-row]') !== null;", "no conversation list")
    return session


# ---------------------------------------------------------------- tests

def test_a_long_conversation_opens_at_the_newest_and_loads_older_pages(driver):
    session = signed_in(driver)
    open_seeded(session, 60)
    until(session, "return [...document.querySelectorAll('#app .conversation article')]"
                   ".some((a) => a.textContent.includes('Сообщение 60'));", "the newest message is not shown")
    # The page lands over a few frames from the newest message upwards; the
    # older-history button comes back above it once it has all landed.
    until(session, "return document.querySelector('#app [data-action=\"load-older\"]') !== null;",
          "the newest page did not land")
    first = bubbles(session)
    assert len(first) == 45
    assert first[-1]["text"] == "Сообщение 60"
    until(session, "const t = document.querySelector('#app .thread');"
                   "return t.scrollHeight - t.scrollTop - t.clientHeight < 40;", "the conversation does not open at its bottom")

    click(session, '#app [data-action="load-older"]')
    # A page lands over a few frames, from the message drawn first upwards.
    until(session, "return document.querySelector('#app .conversation article')?.dataset.messageSequence === '1';",
          "no older page")
    older = bubbles(session)
    assert len(older) == 63 and older[0]["sequence"] == 1
    assert [b["sequence"] for b in older] == sorted(b["sequence"] for b in older)
    assert not session.find_elements(By.CSS_SELECTOR, '#app [data-action="load-older"]'), "the start was reached"


def test_older_pages_keep_the_message_in_view_in_place_also_once_the_window_is_full(driver):
    session = signed_in(driver)
    open_seeded(session, 300)
    until(session, "return document.querySelector('#app .conversation article')?.dataset.messageSequence === '259';",
          "the newest page is not shown")
    # Boris's three messages and 300 more, 45 a page, at most 240 held: the last two pages
    # drop as many newer messages at the bottom.
    for expected_first in (214, 169, 124, 79, 34, 1):
        scroll_thread(session, False)
        before = session.execute_script(
            "const a = document.querySelector('#app .thread article');"
            "return {id: a.id, top: a.getBoundingClientRect().top};")
        click(session, '#app [data-action="load-older"]')
        until(session, "return document.querySelector('#app .thread article')?.dataset.messageSequence === arguments[0];",
              f"the page down to {expected_first} did not land", args=str(expected_first))
        next_frame(session)
        after = session.execute_script(
            "return document.getElementById(arguments[0])?.getBoundingClientRect().top ?? null;", before["id"])
        assert after is not None and abs(after - before["top"]) <= 1, (expected_first, before, after)
    shown = bubbles(session)
    assert len(shown) == 240 and shown[0]["sequence"] == 1 and shown[-1]["sequence"] == 240


# Every bubble shown as drawn: its ids, its text, whether its text is cut and whether it offers the whole text.
SHOWN = """
return [...document.querySelectorAll('#app .conversation article')].map((a) => {
  const body = a.querySelectorAll('.bubble-body');
  const more = a.querySelector('button.read-full');
  return {id: a.id, messageId: a.dataset.messageId, sequence: Number(a.dataset.messageSequence),
          bodies: body.length, text: body[0]?.textContent ?? '', cut: body.length > 0 && body[0].scrollHeight > body[0].clientHeight + 1,
          offered: more !== null && !more.hidden, times: a.querySelectorAll('.meta').length};
});
"""


def test_bubbles_drawn_again_for_other_messages_show_only_their_own(driver):
    session = signed_in(driver)
    # Every third message is cut: elements of dropped bubbles, drawn again for
    # older messages and then for the latest ones, meet cut and whole texts.
    long = "".join(f"\nСтрока {n}" for n in range(2, 16))
    open_seeded(session, 300, long, every=3)
    until(session, "return document.querySelector('#app [data-action=\"load-older\"]') !== null;",
          "the newest page did not land")

    def check(what: str) -> list[dict]:
        settled(session)
        next_frame(session)
        shown = session.execute_script(SHOWN)
        numbered = [b for b in shown if b["text"].startswith("Сообщение ")]
        assert len(numbered) >= 45, what
        offset = {b["sequence"] - int(b["text"].split()[1]) for b in numbered}
        assert len(offset) == 1, (what, offset)
        for b in shown:
            assert b["id"] == f"desktop-message-{b['messageId']}" and b["bodies"] == 1 and b["times"] == 1, (what, b)
            assert b["offered"] == b["cut"], (what, b)
        for b in numbered:
            number = int(b["text"].split()[1])
            assert b["text"] == f"Сообщение {number}" + (long if number % 3 == 0 else ""), (what, b)
            assert b["cut"] == (number % 3 == 0), (what, b)
        return shown

    check("the latest page")
    first = 0
    while first != 1:
        scroll_thread(session, False)
        before = session.execute_script("return Number(document.querySelector('#app .thread article').dataset.messageSequence);")
        click(session, '#app [data-action="load-older"]')
        until(session, "const a = document.querySelector('#app .thread article');"
                       "return a && Number(a.dataset.messageSequence) < arguments[0] && (a.dataset.messageSequence === '1'"
                       " || document.querySelector('#app [data-action=\"load-older\"]')?.disabled === false);",
              "the older page did not land", args=before)
        first = check(f"older than {before}")[0]["sequence"]
    assert len(session.execute_script(SHOWN)) == 240
    click(session, '#app [data-action="latest-messages"]')
    until(session, "return document.querySelector('#app [data-action=\"latest-messages\"]') === null"
                   " && document.querySelector('#app [data-action=\"load-older\"]') !== null;",
          "the latest page did not come back")
    assert check("back at the latest")[-1]["text"].startswith("Сообщение 300")


def test_a_search_hit_outside_the_window_jumps_there_and_back_to_the_latest(driver):
    session = signed_in(driver)
    open_seeded(session, 60)
    click(session, '#app [data-action="find-in-chat"]')
    act(session, '#app input[data-focus="thread-search"]', lambda field: field.send_keys("Сообщение 3"))
    hit = until(session, "return [...document.querySelectorAll('#app .search-hit')]"
                         ".find((b) => b.textContent.includes('Сообщение 3'))?.dataset.hit;",
                "no server hit outside the window")
    click(session, f'#app .search-hit[data-hit="{hit}"]')
    until(session, "return document.querySelector('#app article.highlighted') !== null;", "no highlighted message")
    shown = bubbles(session)
    target = next(b for b in shown if b["highlighted"])
    assert target["text"] == "Сообщение 3"
    assert all(b["sequence"] < 60 for b in shown), "the window moved to the hit's surroundings"
    assert session.find_elements(By.CSS_SELECTOR, '#app input[data-focus="thread-search"]') == []
    click(session, '#app [data-action="latest-messages"]')
    until(session, "return !document.querySelector('#app [data-action=\"latest-messages\"]') &&"
                   " [...document.querySelectorAll('#app article')].some((a) => a.textContent.includes('Сообщение 60'));",
          "not back at the latest messages")


def test_a_retried_send_reuses_its_idempotency_key_and_makes_one_message(driver, demo_gateway):
    session = signed_in(driver)
    chat_id = open_chat(session, BORIS)
    # The gateway stops answering while the first send is on its way: the
    # page gives up on it, keeps the draft, and the same send goes again.
    os.kill(demo_gateway.process.pid, signal.SIGSTOP)
    try:
        write(session, "Один раз")
        until(session, "return document.querySelector('#app .composer [role=alert]') !== null;",
              "the unanswered send shows no error", timeout=90)
        assert draft_text(session) == "Один раз", "what was typed is kept"
    finally:
        os.kill(demo_gateway.process.pid, signal.SIGCONT)
    click(session, '#app [data-action="send"]')
    until(session, "return [...document.querySelectorAll('#app article.mine')]"
                   ".some((a) => a.textContent.includes('Один раз'));", "the sent message is not shown", timeout=60)
    assert draft_text(session) == ""
    listed = gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 45})
    assert [m["body"] for m in listed["messages"]].count("Один раз") == 1
    assert [b["text"] for b in bubbles(session)].count("Один раз") == 1


def test_reply_forward_edit_and_delete(driver):
    session = signed_in(driver)
    anna = open_chat(session, ANNA)
    last_from_anna = [b for b in bubbles(session) if not b["mine"]][-1]
    message_actions(session, last_from_anna["id"], "Ответить")
    until(session, "return document.querySelector('#app .composer-context') !== null;", "no reply context")
    write(session, "Это ответ")
    reply_id = until(session, "return [...document.querySelectorAll('#app article.mine')]"
                              ".find((a) => a.textContent.includes('Это ответ') && a.querySelector('.quote'))"
                              "?.id.replace('desktop-message-', '');", "the reply is not shown with its quote")
    # Anna answers it after a pause; her answer moves the messages up, so the
    # next click waits for it rather than land where the reply was.
    until(session, "return [...document.querySelectorAll('#app article:not(.mine)')]"
                   ".some((a) => a.textContent.includes('«Это ответ»'));", "Anna did not answer the reply")
    message_actions(session, reply_id, "Изменить")
    assert draft_text(session) == "Это ответ"
    write(session, " (исправлено)")
    until(session, f"return document.querySelector('#desktop-message-{reply_id}')?.textContent.includes('(исправлено)');",
          "the edit is not shown")

    message_actions(session, reply_id, "Удалить")
    dialog_button(session, "Удалить")
    until(session, f"return document.querySelector('#desktop-message-{reply_id} .bubble-body.muted') !== null;",
          "the deleted message is not marked")

    message_actions(session, last_from_anna["id"], "Переслать")
    dialog_button(session, "Команда")
    until(session, "return document.querySelector('#app .composer-context')?.textContent.includes('Пересылка');",
          "no forward context")
    click(session, '#app [data-action="send"]')
    until(session, "return [...document.querySelectorAll('#app article.mine .quote')]"
                   ".some((q) => q.textContent.includes('Пересылка'));", "the forward is not shown")
    assert anna


def test_a_picture_is_uploaded_sent_and_previewed(driver, tmp_path):
    session = signed_in(driver)
    open_chat(session, ANNA)
    attach_picture(session, tmp_path / "рисунок.png")
    click(session, '#app [data-action="send"]')
    until(session, "return document.querySelector('#app article.mine [data-attachment=\"photo\"]') !== null;",
          "the sent picture is not shown")
    session.execute_script("[...document.querySelectorAll('#app article.mine [data-attachment=\"photo\"]')].at(-1).click();")
    until(session, "const img = document.querySelector('dialog[open] img.dialog-media');"
                   "return img && img.complete && img.naturalWidth === 6 && img.src.startsWith('blob:');",
          "no preview of the picture")


def test_read_receipts_wait_until_the_newest_message_is_in_view(driver):
    session = signed_in(driver)
    me = run(session, "return (await window.__HOST_INTERNALS__.invoke('desktop_status', {})).session.account_id;")["ok"]
    chat_id = until(session, "return document.querySelector(`#app [data-chat-row][aria-label=\"${arguments[0]}\"]`)"
                             "?.dataset.chatRow;", "no chat with Anna", args=ANNA)

    def newest():
        return gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 1})["messages"][0]

    def mine():
        participants = gateway(session, "receipts_summary", {"chat_id": chat_id})["participants"]
        return next(p for p in participants if p["user_id"] == me)

    # Anna answers every message, so twelve sends give a history that scrolls.
    seed(session, chat_id, 12)
    WebDriverWait(session, WAIT).until(
        lambda s: newest()["sender_user_id"] != me and newest()["body"].find("12") >= 0, "Anna did not answer")
    open_chat(session, ANNA)
    latest = newest()["sequence"]
    WebDriverWait(session, WAIT).until(lambda s: mine()["read_seq"] == latest, "no read receipt at the bottom")

    scroll_thread(session, to_bottom=False)
    until(session, "return document.querySelector('#app .thread').scrollTop === 0;", "the thread did not scroll up")
    seed(session, chat_id, 1)
    WebDriverWait(session, WAIT).until(lambda s: newest()["sender_user_id"] != me and newest()["sequence"] > latest + 1,
                                       "Anna did not answer again")
    answer = newest()["sequence"]
    # The page learns of it at its next check (every 8 s without the realtime channel).
    WebDriverWait(session, 60).until(lambda s: mine()["delivered_seq"] == answer, "no delivery receipt while scrolled up")
    assert mine()["read_seq"] < answer, "read while the newest message was out of view"
    assert session.execute_script("return document.querySelector('#app .thread').scrollTop;") < 36

    scroll_thread(session, to_bottom=True)
    WebDriverWait(session, WAIT).until(lambda s: mine()["read_seq"] == answer, "no read receipt once in view")


# Where the thread stands: how far its bottom is below the visible part, and
# whether it is displayed at all.
THREAD_PLACE = """
const t = document.querySelector('#app .thread');
if (!t) return null;
return {shown: t.getClientRects().length > 0, below: t.scrollHeight - t.scrollTop - t.clientHeight,
        top: t.scrollTop, width: window.innerWidth};
"""


# The messages whose read-full button shows.
READ_FULL = ("return [...document.querySelectorAll('#app .conversation article')]"
             ".filter((a) => a.querySelector('button.read-full')?.hidden === false).map((a) => a.dataset.messageId);")


def test_only_a_cut_text_offers_to_be_read_in_full_also_once_its_bubble_is_drawn_again(driver):
    session = signed_in(driver)
    open_seeded(session, 1, "".join(f"\nСтрока {n}" for n in range(2, 16)))
    cut = bubbles(session)[-1]
    assert cut["text"].startswith("Сообщение 1\nСтрока 2"), cut
    until(session, READ_FULL.replace("return ", "const shown = ") + " return shown.length === 1 && shown[0] === arguments[0];",
          "only the long message offers its full text", args=cut["id"])

    # (what the page is asked to draw again; searching draws every bubble anew)
    steps = [
        ("the search opened, its bubbles kept", lambda: click(session, '#app button[data-action="find-in-chat"]')),
        ("a search that finds it", lambda: act(session, '#app input[data-focus="thread-search"]',
                                               lambda field: field.send_keys("Строка 15"))),
        ("the search closed", lambda: click(session, '#app button[data-action="find-in-chat"]')),
    ]
    for name, step in steps:
        step()
        settled(session)
        assert session.execute_script(READ_FULL) == [cut["id"]], name

    click(session, f'#desktop-message-{cut["id"]} button.read-full')
    until(session, "return document.querySelector('dialog[open]')?.textContent.includes('Строка 15');",
          "the whole text is not shown")


# How the in-chat search stands, and whether the header and the search bar are
# the elements first seen (kept on the window by the test).
SEARCH_STATE = """
const bar = document.querySelector('#app .thread-search');
window.__testSearchBar ??= bar;
return {header: document.querySelector('#app .conversation-head') === window.__testHeader,
        pressed: document.querySelector('#app [data-action="find-in-chat"]')?.getAttribute('aria-pressed'),
        bar: bar !== null, sameBar: bar === null || bar === window.__testSearchBar,
        focused: document.activeElement?.dataset.focus === 'thread-search'};
"""


def test_the_in_chat_search_opens_and_closes_in_place_and_a_groups_bubbles_name_their_senders(driver):
    session = signed_in(driver)
    open_chat(session, "Команда")
    settled(session)
    # Anna's answer to Vera: her name, the quoted question, then the text.
    parts = session.execute_script("""
        const answer = [...document.querySelectorAll('#app .conversation article')]
          .find((a) => a.querySelector('.bubble-body')?.textContent.includes('Давайте завтра'));
        return [...answer.children].map((c) => c.classList.contains('sender') ? `sender:${c.textContent}`
          : c.classList.contains('quote') ? 'quote' : c.classList.contains('bubble-body') ? 'text' : '').filter(Boolean);""")
    assert parts == [f"sender:{ANNA}", "quote", "text"]

    session.execute_script("window.__testHeader = document.querySelector('#app .conversation-head');")
    for name, opened in (("opened", True), ("closed", False), ("opened again", True), ("closed again", False)):
        click(session, '#app [data-action="find-in-chat"]')
        settled(session)
        state = session.execute_script(SEARCH_STATE)
        assert state == {"header": True, "pressed": "true" if opened else "false", "bar": opened, "sameBar": True,
                         "focused": opened}, name


def resize(session, width: int) -> None:
    """Resizes the window and waits until the page has had its resize event."""
    session.set_window_size(width, 760)
    until(session, f"return window.innerWidth <= {width};", f"the window did not shrink to {width}")
    next_frame(session)


def test_a_thread_at_its_newest_message_stays_there_across_resizes_and_the_width_break(driver, screenshot):
    session = signed_in(driver)
    resize(session, 950)
    # Long texts wrap into more lines in a narrower window, so the history grows when it narrows.
    open_seeded(session, 30, " — длинный текст, который в узком окне занимает несколько строк, а в широком одну.")
    until(session, THREAD_PLACE.replace("return {", "return t.scrollHeight - t.scrollTop - t.clientHeight < 35 && {"),
          "the conversation does not open at its newest message")

    # (window width, the back button pressed first, where the thread must end up)
    steps = [
        (360, False, "bottom"),  # narrower: the detail column, the same newest message
        (360, True, "hidden"),  # the list column in its place
        (950, False, "bottom"),  # wider again: the thread is shown beside the list, still at its end
        (691, False, "bottom"),  # narrower, just above the break: longer lines, the same end
    ]
    for width, back, where in steps:
        if back:
            click(session, "#app .conversation-head .mobile-back")
        resize(session, width)
        if where == "hidden":
            until(session, THREAD_PLACE.replace("return {", "return !t.getClientRects().length && {"),
                  "the thread is still shown")
            continue
        try:
            until(session, THREAD_PLACE.replace("return {", "return t.getClientRects().length &&"
                                                           " t.scrollHeight - t.scrollTop - t.clientHeight < 35 && {"),
                  f"the thread is not at its newest message at {width} px", timeout=10)
        finally:
            screenshot(session, f"resized-{width}")

    # A thread the user scrolled up stays up, also once hidden by the narrow layout and shown again.
    scroll_thread(session, to_bottom=False)
    until(session, "return document.querySelector('#app .thread').scrollTop === 0;", "the thread did not scroll up")
    resize(session, 360)
    until(session, THREAD_PLACE.replace("return {", "return !t.getClientRects().length && {"),
          "the thread is still shown beside the list at 360 px")
    resize(session, 950)
    placed = until(session, THREAD_PLACE.replace("return {", "return t.getClientRects().length && {"),
                   "the thread is not shown at 950 px")
    assert placed["top"] < 35 and placed["below"] > 35, placed


# The computed colour of a class of the style sheet, from a probe put in the page and taken out again.
CLASS_COLOUR = """
const probe = document.createElement('span'); probe.className = arguments[0]; document.body.append(probe);
const colour = getComputedStyle(probe).color; probe.remove(); return colour;
"""

# How the focused element is outlined, with the accent colour to compare.
FOCUS_RING = """
const f = document.activeElement, s = getComputedStyle(f);
const probe = document.createElement('button'); probe.className = 'primary'; document.body.append(probe);
const accent = getComputedStyle(probe).backgroundColor; probe.remove();
return {focus: f.dataset.focus ?? f.dataset.action ?? f.tagName, style: s.outlineStyle, width: s.outlineWidth,
        offset: s.outlineOffset, accent: s.outlineColor === accent};
"""


def test_statuses_are_muted_a_secret_text_is_plain_and_keyboard_focus_is_ringed(driver, screenshot):
    session = signed_in(driver)
    # A secret chat: its notice of being read-only, and its message's stand-in text.
    open_chat(session, "Дина Лебедева")
    muted = session.execute_script(CLASS_COLOUR, "muted")
    notice = until(session, "const n = document.querySelector('#app .composer-area .status.inline');"
                            "return n && getComputedStyle(n).color;", "no read-only notice")
    assert notice == muted
    text = session.execute_script(
        "const b = document.querySelector('#app .conversation article .bubble-body'), s = getComputedStyle(b);"
        "return {style: s.fontStyle, colour: s.color, text: getComputedStyle(b.closest('article')).color};")
    assert text["style"] == "normal" and text["colour"] == text["text"] != muted, text
    screenshot(session, "secret")

    # Keyboard focus: the composer's text area, then the button after it.
    open_chat(session, "Команда")
    click(session, COMPOSER)
    ring = {"style": "solid", "width": "2px", "offset": "3px", "accent": True}
    assert session.execute_script(FOCUS_RING) == {"focus": "composer", **ring}
    screenshot(session, "focus-composer")
    act(session, COMPOSER, lambda field: field.send_keys(Keys.TAB))
    until(session, "return document.activeElement?.dataset.action === 'record';", "Tab did not reach the microphone")
    assert session.execute_script(FOCUS_RING) == {"focus": "record", **ring}
    screenshot(session, "focus-microphone")


def test_conversation_screenshots_in_both_themes_at_360_and_950(driver, screenshot):
    session = signed_in(driver)
    open_chat(session, "Команда")
    for theme in ("light", "dark"):
        session.execute_script(f"document.documentElement.dataset.theme = '{theme}';")
        for width in (950, 360):
            session.set_window_size(width, 760)
            until(session, f"return window.innerWidth <= {width};", f"the window did not shrink to {width}")
            if width == 360:
                session.execute_script(
                    "const row = document.querySelector('#app [data-chat-row][aria-label=\"Команда\"]');"
                    "if (row && row.offsetParent) row.click();")
                until(session, "return Boolean(document.querySelector('#app .conversation article')?.offsetParent);",
                      "the conversation is not on screen")
            screenshot(session, f"conversation-{theme}-{width}")
