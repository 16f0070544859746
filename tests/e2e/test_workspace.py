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

from test_page import alert, card_view, command_log, on_element, sign_in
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


def listed(session) -> int:
    """How many conversations the list holds (it draws only those near the view)."""
    return session.execute_script("return Number(document.querySelector('#app .chat-rows')?.dataset.rows ?? 0)")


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


def replace_text(session, selector: str, text: str) -> None:
    def typed(field) -> None:
        field.clear()
        field.send_keys(text)
    on_element(session, selector, typed)
    until(session, "return document.querySelector(arguments[0])?.value === arguments[1]",
          f"{selector} does not hold {text!r}", args=(selector, text))


PNG = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]


# ---------------------------------------------------------------- tests

def test_the_list_pages_past_forty_and_searches(start_app, profile, start_gateway):
    # Forty groups newer than everything the demo account starts with.
    session = start_app(profile.with_gateway(start_gateway("--bulk-groups", "40")))
    workspace(session)
    more = '#app button[data-action="more-chats"]'
    until(session, f"return document.querySelector('{more}') !== null", "no button for the next page")
    assert listed(session) == 40
    assert all(row.startswith("Группа ") for row in chat_rows(session))
    click(session, more)
    until(session, f"return document.querySelector('#app .chat-rows')?.dataset.rows === '{40 + SEEDED_CHATS}'",
          "the next page was not appended")
    assert session.execute_script(f"return document.querySelector('{more}')") is None
    assert calls(session, "conversations_list") >= 2

    # A name filters the list in place.
    search(session, "группа 00017")
    until(session, "return document.querySelectorAll('#app [data-chat-row]').length === 1"
                   " && document.querySelector('#app .chat-rows').dataset.rows === '1'", "no local filter")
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
    # Loads that end meanwhile redraw the page and replace its fields (the
    # typed text stays in the pending profile): a field replaced while being
    # typed into is found again and typed into afresh.
    replace_text(session, '#app input[name="display_name"]', "Демо Тестов")
    replace_text(session, '#app input[name="status_text"]', "На связи")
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



def listed_conversation(session, chat_id: str):
    """The account's record of a conversation as the gateway lists it now, or None."""
    body = gateway_call(session, "conversations_list", query={"limit": 40})["answer"]["body"]
    return next((c for c in body["conversations"] if c["chat_id"] == chat_id), None)


def texts(session, selector: str) -> list[str]:
    return session.execute_script("return [...document.querySelectorAll(arguments[0])].map((n) => n.textContent);",
                                  selector)


@pytest.mark.parametrize("mode, query, chat_id, name, joins", [
    # Not a member yet: the dialog joins the group.
    ("group", "Книж", "grp_demo_books", "Книжный клуб", True),
    # Already subscribed and listed: the row opens the channel at once.
    ("channel", "Новости", "chn_demo_news", "Новости Тамзо", False),
])
def test_a_conversation_is_joined_from_discovery(driver, mode, query, chat_id, name, joins):
    session = driver
    workspace(session)
    search(session, query)
    click(session, f'#app button[data-mode="{mode}"]')
    until(session, f"return document.querySelector('#app [data-discovery-row=\"{chat_id}\"]') !== null",
          f"{name} was not discovered")
    assert (listed_conversation(session, chat_id) is None) is joins
    click(session, f'#app [data-discovery-row="{chat_id}"]')
    if joins:
        assert dialog(session) == name
        click(session, 'dialog[open] button[data-action="join"]')
        no_dialog(session)
    assert header(session) == name
    assert session.execute_script("return document.querySelector('dialog[open]')") is None
    member = listed_conversation(session, chat_id)
    assert member is not None and member["participation"] in ("member", "subscriber")
    assert calls(session, "group_join") == (1 if joins else 0)
    assert calls(session, "channel_subscribe") == 0
    # Back in the list, the conversation is there and selected.
    click(session, '#app button[data-mode="local"]')
    search(session, "")
    until(session, f"return document.querySelector('#app [data-chat-row=\"{chat_id}\"]')"
                   "?.getAttribute('aria-current') === 'true'", "the conversation is not selected in the list")


CLOSED_TEXT = "В этой переписке нельзя отправлять новые сообщения."


def open_options(session, kind: str) -> None:
    """Opens the options of the open conversation; a group's come with its roster."""
    click(session, f'#app .conversation-head button[data-action="{"members" if kind == "group" else "more"}"]')
    assert dialog(session) == ("Участники" if kind == "group" else "Управление")
    until(session, "return document.querySelector('dialog[open] button[data-action=\"remove-chat\"]') !== null",
          "no conversation actions")


@pytest.mark.parametrize("kind", ["group", "channel"])
def test_an_owned_conversation_is_edited_closed_and_removed(driver, kind):
    session = driver
    workspace(session)
    if kind == "group":
        chat_id, name = "grp_demo_team", "Команда"
    else:
        chat_id, name = "chn_e2e_board", "Доска"
        made = gateway_call(session, "channel_create", body={
            "channel_id": chat_id, "name": name, "description": "Объявления", "publisher_user_ids": []})
        assert made["answer"]["status"] == 201, made
    # A focused window refreshes the list (skipped while a check is running: asked again until it shows).
    WebDriverWait(session, WAIT).until(lambda s: s.execute_script(
        "window.dispatchEvent(new Event('focus'));"
        "return document.querySelector(`#app [data-chat-row=\"${arguments[0]}\"]`) !== null", chat_id), f"no {name} row")
    click(session, f'#app [data-chat-row="{chat_id}"]')
    assert header(session) == name

    # New details, in the header, the list and on the gateway.
    open_options(session, kind)
    click(session, 'dialog[open] button[data-action="edit"]')
    assert dialog(session) == "Изменить описание"
    assert session.execute_script("return document.querySelector('dialog[open] input[name=name]').value") == name
    field = session.find_element(By.CSS_SELECTOR, 'dialog[open] input[name="name"]')
    field.clear()
    field.send_keys("Переименовано")
    about = session.find_element(By.CSS_SELECTOR, 'dialog[open] textarea[name="description"]')
    about.clear()
    about.send_keys("Новое описание")
    click(session, 'dialog[open] button[data-action="save"]')
    no_dialog(session)
    assert header(session) == "Переименовано"
    until(session, f"return document.querySelector('#app [data-chat-row=\"{chat_id}\"]')"
                   "?.getAttribute('aria-label') === 'Переименовано'", "the list kept the old name")
    record = listed_conversation(session, chat_id)
    assert (record["name"], record["description"]) == ("Переименовано", "Новое описание")
    assert calls(session, f"{kind}_update") == 1

    # Closed after confirmation: the composer gives way to the notice.
    open_options(session, kind)
    click(session, 'dialog[open] button[data-action="close-chat"]')
    assert dialog(session) == "Закрыть переписку для новых сообщений?"
    click(session, 'dialog[open] button[data-action="confirm"]')
    no_dialog(session)
    until(session, "return [...document.querySelectorAll('#app .composer-area .status')]"
                   ".some((s) => s.textContent === arguments[0])", "no closed notice", args=(CLOSED_TEXT,))
    assert session.execute_script("return document.querySelector('#app textarea[data-focus=\"composer\"]')") is None
    assert listed_conversation(session, chat_id)["lifecycle_state"] == "closed"
    assert calls(session, f"{kind}_close") == 1

    # A closed conversation offers no closing; removing it takes it off the list and the gateway.
    open_options(session, kind)
    assert session.execute_script("return document.querySelector('dialog[open] [data-action=\"close-chat\"]')") is None
    if kind == "group":
        assert "В закрытую группу нельзя добавлять участников." in texts(session, "dialog[open] .status")
        assert session.execute_script("return document.querySelector('dialog[open] .member-finder')") is None
    click(session, 'dialog[open] button[data-action="remove-chat"]')
    assert dialog(session) == "Убрать переписку из списка?"
    click(session, 'dialog[open] button[data-action="confirm"]')
    no_dialog(session)
    until(session, f"return document.querySelector('#app [data-chat-row=\"{chat_id}\"]') === null",
          "the removed conversation stayed in the list")
    until(session, "return document.querySelector('#app .conversation-head') === null", "the conversation stayed open")
    assert listed_conversation(session, chat_id) is None
    assert calls(session, f"{kind}_remove") == 1


@pytest.mark.parametrize("elsewhere, operation, expected, role", [
    # Someone else added the person first: the refreshed roster holds them.
    ("added", "group_member_add", "Пользователь уже в группе.", "status"),
    # The group was closed meanwhile: the person is not in it.
    ("closed", "group_close", "Не удалось добавить участника. Состав группы обновлён.", "alert"),
])
def test_the_member_picker_shows_a_conflict_with_its_text(driver, elsewhere, operation, expected, role):
    session = driver
    workspace(session)
    click(session, '#app [data-chat-row="grp_demo_team"]')
    assert header(session) == "Команда"
    click(session, '#app .conversation-head button[data-action="members"]')
    assert dialog(session) == "Участники"
    until(session, "return document.querySelector('dialog[open] .member-finder input[name=q]') !== null",
          "no member picker")
    finder = session.find_element(By.CSS_SELECTOR, 'dialog[open] .member-finder input[name="q"]')
    finder.send_keys("Глеб")
    click(session, 'dialog[open] button[data-action="find-member"]')
    until(session, "return document.querySelector('dialog[open] input[name=member][value=\"usr_gleb\"]') !== null",
          "Глеб was not found")
    click(session, 'dialog[open] input[name="member"][value="usr_gleb"]')

    if elsewhere == "added":
        answer = gateway_call(session, operation, params={"group_id": "grp_demo_team"}, body={"user_id": "usr_gleb"})
    else:
        answer = gateway_call(session, operation, params={"group_id": "grp_demo_team"})
    assert answer["answer"]["status"] == 200, answer

    # The side call went through the same bridge: count from here.
    before = calls(session, "group_member_add")
    click(session, 'dialog[open] button[data-action="add-member"]')
    until(session, f"return [...document.querySelectorAll('dialog[open] [role={role}]')]"
                   ".some((s) => s.textContent === arguments[0])", f"no {role} {expected!r}", args=(expected,))
    assert calls(session, "group_member_add") == before + 1
    roster = session.execute_script(
        "return [...document.querySelectorAll('dialog[open] .roster li')].map((li) => li.dataset.member)")
    assert ("usr_gleb" in roster) is (elsewhere == "added")
    # The dialog stays open on its refreshed content; a closed group offers no picker.
    picker = session.execute_script("return document.querySelector('dialog[open] .member-finder') !== null")
    assert picker is (elsewhere == "added")


WIDTHS = (360, 690, 691, 950, 951)


def resize(session, width: int, height: int = 760) -> None:
    """Sets the page's inner width exactly (window decorations differ). The
    page learns its new size only after the window manager has applied it,
    so each correction waits until the page reports the size asked for."""
    target = width
    for _ in range(3):
        session.set_window_size(target, height)
        WebDriverWait(session, WAIT).until(
            lambda s: s.execute_script("return window.innerWidth === arguments[0] || window.outerWidth === arguments[1]",
                                       width, target), f"the window did not become {target} px wide")
        inner = session.execute_script("return window.innerWidth")
        if inner == width:
            return
        target = max(1, target + width - inner)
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


# What the width breaks may change in the conversation column: the side padding
# of its header, search bar, thread and composer area, and how wide a bubble
# may grow; and the heights of the rail's buttons.
MEASURES = """
const style = (selector) => { const n = document.querySelector(selector); return n && getComputedStyle(n); };
const height = (selector) => document.querySelector(selector)?.getBoundingClientRect().height;
return {head: style('#app .conversation-head')?.paddingLeft, thread: style('#app .thread')?.paddingLeft,
        composer: style('#app .composer-area')?.paddingLeft, bubble: style('#app .thread article')?.maxWidth,
        section: height('#app .rail button[data-tab="chats"]'), theme: height('#app .rail button[data-action="theme"]')};
"""


def test_below_the_middle_width_the_conversation_keeps_the_wide_measures(driver):
    session = driver
    workspace(session)
    click(session, '#app [data-chat-row][aria-label="Команда"]')
    header(session)
    until(session, "return document.querySelector('#app .thread article') !== null", "no messages")
    resize(session, 951)
    wide = session.execute_script(MEASURES)
    assert wide["head"] == "19px" and wide["thread"] == "20px" and wide["composer"] == "19px", wide
    assert wide["section"] == wide["theme"] == 66, wide
    # (width, what differs from the wide measures)
    cases = [
        (950, {"head": "12px", "thread": "12px", "composer": "12px", "bubble": "93%"}),
        (691, {"head": "12px", "thread": "12px", "composer": "12px", "bubble": "93%"}),
        (690, {}),
        (360, {}),
    ]
    for width, differs in cases:
        resize(session, width)
        assert session.execute_script(MEASURES) == {**wide, **differs}, width
