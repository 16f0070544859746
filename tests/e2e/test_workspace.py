"""The signed-in workspace end to end, in the real app against the demo
gateway and its seeded messenger: the conversation list paged past one page,
people and conversation search, a direct conversation opened from a person,
a group and a channel created and a member added, the profile, privacy and
avatar settings, a session that ends on the gateway, and screenshots of the
workspace, a dialog and the settings at every width break in both themes
(artifacts/e2e)."""

from __future__ import annotations

import signal

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from test_page import alert, card_view, command_log, sign_in
from test_shell import ready

WAIT = 30
SEEDED_CHATS = 5  # two direct chats, a group, a channel and a secret chat


# ---------------------------------------------------------------- helpers

def workspace(session, timeout: float = WAIT) -> None:
    """Signs in and waits until the first list page is drawn."""
    ready(session)
    sign_in(session)
    WebDriverWait(session, timeout).until(lambda s: len(chat_rows(s)) >= SEEDED_CHATS, "no conversation list")


def chat_rows(session) -> list[str]:
    return session.execute_script(
        "return [...document.querySelectorAll('#app [data-chat-row]')].map((r) => r.getAttribute('aria-label'));")


def person_rows(session) -> list[str]:
    return session.execute_script(
        "return [...document.querySelectorAll('#app [data-person-row]')].map((r) => r.dataset.personRow);")


def click(session, selector: str) -> None:
    """Clicks the element in one step in the page: the page redraws itself
    (every answer, every periodic check), so a handle found first may be gone."""
    found = session.execute_script(
        "const node = document.querySelector(arguments[0]); if (!node) return false; node.click(); return true;",
        selector)
    assert found, f"nothing matches {selector}"


def until(session, script: str, message: str, timeout: float = WAIT, args=()):
    WebDriverWait(session, timeout).until(lambda s: s.execute_script(script, *args), message)
    return session.execute_script(script, *args)


def search(session, text: str) -> None:
    """Types into the list's search box as a user does: every key redraws the
    page, and the box keeps the focus across redraws."""
    # Focused from the page: a redraw between finding the box and clicking it would leave a stale element.
    session.execute_script("document.querySelector('#app input[data-focus=\"list-search\"]').focus()")
    ActionChains(session).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).send_keys(Keys.BACKSPACE).perform()
    if text:
        ActionChains(session).send_keys(text).perform()
    until(session, "return document.querySelector('#app input[data-focus=\"list-search\"]').value === arguments[0]",
          f"the search box does not hold {text!r}", args=(text,))


def dialog(session) -> str:
    """The title of the open dialog, once one is open."""
    return until(session, "const d = document.querySelector('dialog[open]');"
                          "return d ? d.querySelector('h2').textContent : null;", "no dialog")


def no_dialog(session) -> None:
    until(session, "return document.querySelector('dialog[open]') === null", "the dialog stayed open")


def header(session) -> str:
    return until(session, "const h = document.querySelector('#app .conversation-head h2'); return h && h.textContent;",
                 "no conversation header")


def gateway_call(session, operation: str, **options):
    """A gateway operation for the signed-in account, through the page's own bridge."""
    session.set_script_timeout(60)
    return session.execute_async_script(
        "const [request, done] = arguments;"
        "window.__HOST__.core.invoke('gateway_request', {request})"
        ".then((answer) => done({answer}), (error) => done({error}));",
        {"operation": operation, **options})


def calls(session, operation: str) -> int:
    return command_log(session).count(f"gateway_request:{operation}")


def choose_file(session, selector: str, size: int, name: str, mime: str, first_bytes: list[int]) -> None:
    """Hands a made-up file to a file input, as the chooser would."""
    session.execute_script(
        "const [selector, size, name, type, head] = arguments;"
        "const bytes = new Uint8Array(size); bytes.set(head);"
        "const files = new DataTransfer(); files.items.add(new File([bytes], name, {type}));"
        "const input = document.querySelector(selector); input.files = files.files;"
        "input.dispatchEvent(new Event('change'));",
        selector, size, name, mime, first_bytes)


PNG = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]


# ---------------------------------------------------------------- tests

def test_the_list_pages_past_forty_and_searches(start_app, profile, start_gateway):
    # Forty groups newer than everything the demo account starts with.
    session = start_app(profile.with_gateway(start_gateway("--bulk-groups", "40")))
    workspace(session)
    more = '#app button[data-action="more-chats"]'
    until(session, f"return document.querySelector('{more}') !== null", "no button for the next page")
    assert len(chat_rows(session)) == 40
    assert all(row.startswith("Группа ") for row in chat_rows(session))
    click(session, more)
    until(session, f"return document.querySelectorAll('#app [data-chat-row]').length === {40 + SEEDED_CHATS}",
          "the next page was not appended")
    assert session.execute_script(f"return document.querySelector('{more}')") is None
    assert calls(session, "conversations_list") >= 2

    # A name filters the list in place.
    search(session, "группа 00017")
    until(session, "return document.querySelectorAll('#app [data-chat-row]').length === 1", "no local filter")
    search(session, "нет такого чата")
    until(session, "return document.querySelector('#app .list-message')?.textContent.includes("
                   "'По вашему запросу ничего не найдено.')", "no empty-result text")

    # An address switches to people search.
    search(session, "anna@tamzo.local")
    until(session, "return document.querySelector('#app [data-mode=\"people\"][aria-pressed=\"true\"]') !== null",
          "not in people search")
    WebDriverWait(session, WAIT).until(lambda s: person_rows(s) == ["usr_anna"], "Анна was not found")

    # Groups to discover, by name.
    search(session, "")
    click(session, '#app button[data-mode="group"]')
    search(session, "Книж")
    until(session, "return document.querySelectorAll('#app [data-discovery-row]').length > 0", "no group found")


def test_a_direct_conversation_is_opened_from_a_person(driver):
    session = driver
    workspace(session)
    click(session, '#app .rail button[data-tab="contacts"]')
    search(session, "Глеб")
    WebDriverWait(session, WAIT).until(lambda s: "usr_gleb" in person_rows(s), "Глеб was not found")
    click(session, '#app [data-person-row="usr_gleb"] button.person-open')
    assert dialog(session) == "Глеб Носов"
    click(session, 'dialog[open] button[data-action="open-chat"]')
    no_dialog(session)
    assert header(session) == "Глеб Носов"
    # The people search stays; its name filters the conversation list.
    click(session, '#app button[data-mode="local"]')
    until(session, "return document.querySelector('#app [data-chat-row][aria-current=\"true\"]')"
                   "?.getAttribute('aria-label') === 'Глеб Носов'", "the new chat is not selected in the list")
    assert calls(session, "direct_open") == 1


def test_a_group_and_a_channel_are_created_and_a_member_added(driver):
    session = driver
    workspace(session)
    click(session, '#app button[data-action="new-chat"]')
    dialog(session)
    click(session, 'dialog[open] button[data-action="new-group"]')
    assert dialog(session) == "Новая группа"
    name = session.find_element(By.CSS_SELECTOR, 'dialog[open] input[name="name"]')
    name.send_keys("Книжный клуб")
    # The form refuses a name with a space.
    click(session, 'dialog[open] button[data-action="save"]')
    assert session.execute_script("return document.querySelector('dialog[open] input[name=name]').validity.valid") \
        is False
    name.clear()
    name.send_keys("Книжный_клуб")
    until(session, "return document.querySelector('dialog[open] .member-list input[value=\"usr_anna\"]') !== null",
          "no contacts to choose")
    click(session, 'dialog[open] .member-list input[value="usr_anna"]')
    click(session, 'dialog[open] button[data-action="save"]')
    no_dialog(session)
    assert header(session) == "Книжный_клуб"
    assert calls(session, "group_create") == 1

    # The group's dialog: its roster and, for its admin, the member picker.
    click(session, '#app .conversation-head button[data-action="members"]')
    assert dialog(session) == "Участники"
    until(session, "return document.querySelector('dialog[open] .roster li[data-member=\"usr_anna\"]') !== null",
          "no roster")
    until(session, "return document.querySelector('dialog[open] input[name=member][value=\"usr_boris\"]') !== null",
          "no member picker")
    click(session, 'dialog[open] input[name="member"][value="usr_boris"]')
    click(session, 'dialog[open] button[data-action="add-member"]')
    until(session, "return [...document.querySelectorAll('dialog[open] .status')].some((s) => "
                   "s.textContent === 'Участник добавлен.')", "no confirmation of the new member")
    until(session, "return document.querySelector('dialog[open] .roster li[data-member=\"usr_boris\"]') !== null",
          "the new member is not in the roster")
    click(session, 'dialog[open] button[data-action="close-dialog"]')
    no_dialog(session)

    click(session, '#app button[data-action="new-chat"]')
    dialog(session)
    click(session, 'dialog[open] button[data-action="new-channel"]')
    assert dialog(session) == "Новый канал"
    session.find_element(By.CSS_SELECTOR, 'dialog[open] input[name="name"]').send_keys("Анонсы")
    session.find_element(By.CSS_SELECTOR, 'dialog[open] textarea[name="description"]').send_keys("Новости клуба")
    click(session, 'dialog[open] button[data-action="save"]')
    no_dialog(session)
    assert header(session) == "Анонсы"
    assert calls(session, "channel_create") == 1
    rows = chat_rows(session)
    assert "Анонсы" in rows and "Книжный_клуб" in rows


def test_settings_save_the_profile_consent_and_refuse_a_large_avatar(driver):
    session = driver
    workspace(session)
    click(session, '#app .rail button[data-tab="settings"]')
    until(session, "return document.querySelector('#app .settings .profile-head h3') !== null", "no profile")
    name = session.find_element(By.CSS_SELECTOR, '#app input[name="display_name"]')
    name.clear()
    name.send_keys("Демо Тестов")
    status = session.find_element(By.CSS_SELECTOR, '#app input[name="status_text"]')
    status.clear()
    status.send_keys("На связи")
    click(session, '#app button[data-action="save-profile"]')
    until(session, "return document.querySelector('#app .settings .profile-head h3').textContent === 'Демо Тестов'",
          "the profile did not change")
    assert calls(session, "profile_update") == 1
    until(session, "return [...document.querySelectorAll('#app .status')].some((s) => "
                   "s.textContent === 'Настройки сохранены')", "no saved notice")

    # Only the phone choice changes: one request.
    until(session, "return document.querySelector('#app input[name=phone]') !== null", "no privacy form")
    phone_before = session.execute_script("return document.querySelector('#app input[name=phone]').checked")
    click(session, '#app input[name="phone"]')
    click(session, '#app button[data-action="save-privacy"]')
    until(session, f"return document.querySelector('#app input[name=phone]').checked === {str(not phone_before).lower()}"
                   " && !document.querySelector('#app button[data-action=\"save-privacy\"]').disabled",
          "the privacy choice did not stay")
    assert calls(session, "discovery_consent_update") == 1
    consent = gateway_call(session, "discovery_consent_get")["answer"]["body"]
    assert consent["phone"] is (not phone_before)

    # Six megabytes of PNG: refused in the page, nothing sent.
    choose_file(session, '#app input[data-action="avatar-file"]', 6 * 1024 * 1024, "big.png", "image/png", PNG)
    alert(session, "Этот тип или размер файла не поддерживается.")
    assert calls(session, "profile_avatar_update") == 0


def test_a_session_ended_on_the_gateway_shows_the_card_with_its_text(driver, demo_gateway):
    session = driver
    workspace(session)
    demo_gateway.process.send_signal(signal.SIGUSR1)
    WebDriverWait(session, WAIT).until(
        lambda _: "every session ended" in demo_gateway.log.read_text(encoding="utf-8", errors="replace"))
    # The next workspace call is refused.
    click(session, '#app .rail button[data-tab="contacts"]')
    session.execute_script("window.dispatchEvent(new Event('focus'))")
    card_view(session, "login")
    alert_or_status = session.execute_script(
        "return [...document.querySelectorAll('#app .status')].map((s) => s.textContent);")
    assert "Сеанс завершён. Войдите снова." in alert_or_status


WIDTHS = (360, 690, 691, 950, 951)


def resize(session, width: int, height: int = 760) -> None:
    """Sets the page's inner width exactly (window decorations differ)."""
    session.set_window_size(width, height)
    for _ in range(3):
        inner = session.execute_script("return window.innerWidth")
        if inner == width:
            return
        size = session.get_window_size()
        session.set_window_size(size["width"] + width - inner, height)
    WebDriverWait(session, WAIT).until(lambda s: s.execute_script("return window.innerWidth") == width,
                                       f"the page did not become {width} px wide")


@pytest.mark.parametrize("theme", ["light", "dark"])
def test_screens_at_every_width(driver, screenshot, theme):
    session = driver
    workspace(session)
    if session.execute_script("return document.documentElement.dataset.theme") != theme:
        click(session, '#app button[data-action="theme"]')
    click(session, '#app [data-chat-row]')
    header(session)
    for width in WIDTHS:
        resize(session, width)
        narrow = width <= 690
        columns = session.execute_script(
            "return [...document.querySelector('#app .workspace').children]"
            ".filter((c) => getComputedStyle(c).display !== 'none').length")
        assert columns == (2 if narrow else 3), width
        rail = session.execute_script("return document.querySelector('#app .rail').getBoundingClientRect().width")
        assert round(rail) == (58 if narrow else 69 if width <= 950 else 77), (width, rail)
        screenshot(session, f"{theme}-{width}-conversation")
        if narrow:
            click(session, '#app .conversation-head .mobile-back')
            screenshot(session, f"{theme}-{width}-list")
        click(session, '#app button[data-action="new-chat"]')
        dialog(session)
        screenshot(session, f"{theme}-{width}-dialog")
        click(session, 'dialog[open] button[data-action="close-dialog"]')
        no_dialog(session)
        click(session, '#app .rail button[data-tab="settings"]')
        until(session, "return document.querySelector('#app .settings .profile-head') !== null", "no settings")
        screenshot(session, f"{theme}-{width}-settings")
        click(session, '#app .rail button[data-tab="chats"]')
        click(session, '#app [data-chat-row]')
        header(session)
