"""The page end to end: the sign-in card in the real window against the demo
gateway, through sign-in, registration with its e-mailed code, password
recovery, restore after a restart and sign-out, with theme and language
switches, and a screenshot of every view in both themes (artifacts/e2e)."""

from __future__ import annotations

import pytest
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from down_gateway import DownGateway
from test_session import needs_keyring
from test_shell import invoke, ready

DEMO_EMAIL = "demo@tamzo.local"
DEMO_PASSWORD = "demo-password"
DEMO_NAME = "Демо Пользователь"
WAIT = 30

TEXT = {
    "not_configured": "Адрес шлюза задаётся при запуске приложения. Проверьте настройку подключения и перезапустите Тамзо.",
    "invalid_login": "Проверьте данные для входа.",
    "offline": "Нет связи со шлюзом. Проверяем подключение.",
    "mismatch": "Пароли не совпадают.",
    "resent": "Код отправлен",
    "recovery_sent": "Если адрес связан с аккаунтом, отправим ссылку для смены пароля.",
    "password_changed": "Пароль изменён",
    "temporary": "Вход сохранится до закрытия приложения.",
    "remote_unknown": "Вы вышли на этом устройстве. Статус завершения сеанса на сервере неизвестен.",
}


# ---------------------------------------------------------------- helpers

def card_view(session, view: str, timeout: float = WAIT):
    """Waits until the sign-in card shows `view` and is idle."""
    script = ("const c = document.querySelector('#app .auth-card');"
              "return c && c.getAttribute('aria-busy') === 'false' ? c.dataset.view : null;")
    WebDriverWait(session, timeout).until(lambda s: s.execute_script(script) == view,
                                          f"the card did not show {view!r}")


def frame(session, timeout: float = WAIT) -> str:
    """Waits for the signed-in workspace, opens its settings and answers the
    account's name as the profile shows it."""
    WebDriverWait(session, timeout).until(
        lambda s: s.execute_script("return document.querySelector('#app .workspace .rail') !== null"),
        "no signed-in workspace")
    # Clicked from the page in one step: the workspace redraws itself as its answers arrive.
    session.execute_script("document.querySelector('#app .rail button[data-tab=\"settings\"]').click()")
    script = "const h = document.querySelector('#app .settings .profile-head h3'); return h ? h.textContent : null;"
    WebDriverWait(session, timeout).until(lambda s: s.execute_script(script), "no profile in the settings")
    return session.execute_script(script)


def sign_out(session) -> None:
    """Signs out from the settings, confirming in the dialog that asks."""
    session.execute_script("document.querySelector('#app button[data-action=\"settings-logout\"]').click()")
    session.find_element(By.CSS_SELECTOR, 'dialog[open] button[data-action="confirm"]').click()


def statuses(session) -> list[str]:
    return session.execute_script(
        "return [...document.querySelectorAll('#app .status')].map((s) => s.textContent);")


def alert(session, text: str, timeout: float = WAIT) -> None:
    script = "return [...document.querySelectorAll('#app [role=alert]')].map((s) => s.textContent);"
    WebDriverWait(session, timeout).until(lambda s: text in s.execute_script(script), f"no alert {text!r}")


def on_element(session, selector: str, action) -> None:
    """Finds the element and acts on it. The page redraws from its state (every
    8 s while signed in, on every answer), replacing its elements: one found
    just before a redraw is gone when acted on, and is found again."""
    def attempt(s) -> bool:
        action(s.find_element(By.CSS_SELECTOR, selector))
        return True
    WebDriverWait(session, WAIT, ignored_exceptions=(StaleElementReferenceException,)).until(
        attempt, f"could not act on {selector}")


def type_into(session, name: str, text: str) -> None:
    def typed(field) -> None:
        field.clear()
        field.send_keys(text)
    on_element(session, f'#app form input[name="{name}"]', typed)


def tick(session, name: str) -> None:
    on_element(session, f'#app form input[name="{name}"]', lambda box: box.is_selected() or box.click())


def press(session, label: str) -> None:
    """Clicks the button whose accessible name is `label`."""
    on_element(session, f'#app button[aria-label="{label}"]', lambda button: button.click())


def submit(session) -> None:
    on_element(session, "#app form button[type=submit]", lambda button: button.click())


def command_log(session) -> list[str]:
    return invoke(session, "test_command_log", {})["ok"]


def sign_in(session, password: str = DEMO_PASSWORD, remember: bool = False) -> None:
    card_view(session, "login")
    type_into(session, "identifier", DEMO_EMAIL)
    type_into(session, "password", password)
    if remember:
        tick(session, "remember")
    submit(session)


def open_registration(session) -> None:
    press(session, "Регистрация")
    card_view(session, "register")
    WebDriverWait(session, WAIT).until(
        lambda s: s.execute_script("return document.querySelector('#app .terms') !== null"), "no terms")


def fill_registration(session, email: str, repeat: str = "new-password-1") -> None:
    type_into(session, "display_name", "Анна Петрова")
    type_into(session, "email", email)
    type_into(session, "password", "new-password-1")
    type_into(session, "repeat_password", repeat)
    tick(session, "accepted")


# ---------------------------------------------------------------- tests

def test_without_a_gateway_the_card_explains_and_nothing_is_polled(start_app, profile, screenshot):
    session = ready(start_app(dict(profile.env, MSG_TAURI_GATEWAY_ORIGIN="not an origin")))
    card_view(session, "login")
    assert TEXT["not_configured"] in statuses(session)
    assert not session.find_element(By.CSS_SELECTOR, "#app form button[type=submit]").is_enabled()
    # The events that start a connection check while configured.
    session.execute_script(
        "window.dispatchEvent(new Event('online')); window.dispatchEvent(new Event('focus'));"
        "document.dispatchEvent(new Event('visibilitychange'));")
    assert command_log(session) == ["desktop_status"]
    screenshot(session, "not-configured")


def test_a_configured_page_restores_and_checks_health(driver):
    session = ready(driver)
    card_view(session, "login")
    session.execute_script("window.dispatchEvent(new Event('online'))")
    WebDriverWait(session, WAIT).until(lambda s: "gateway_request:health" in command_log(s))
    log = command_log(session)
    assert log[:2] == ["desktop_status", "restore_session"], log


def field_values(session) -> dict:
    return session.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#app form input[name]')]"
        ".map((i) => [i.name, i.type === 'checkbox' ? i.checked : i.value]));")


def test_a_refused_sign_in_shows_its_text_and_empties_the_fields(driver):
    session = ready(driver)
    sign_in(session, password="wrong-password", remember=True)
    alert(session, TEXT["invalid_login"])
    card_view(session, "login")
    # The refused password, and what came with it, are not left in the page.
    assert field_values(session) == {"identifier": "", "password": "", "remember": False}
    assert "gateway_request:login" in command_log(session)


@pytest.fixture
def down_gateway(tmp_path):
    gateway = DownGateway(tmp_path / "down-gateway")
    yield gateway
    gateway.stop()


def test_a_gateway_behind_a_proxy_that_is_down_reads_as_no_connection(start_app, profile, down_gateway,
                                                                      screenshot):
    env = dict(profile.env, MSG_TAURI_GATEWAY_ORIGIN=down_gateway.origin,
               MSG_TAURI_GATEWAY_CA_FILE=str(down_gateway.ca_file))
    session = ready(start_app(env))
    for status in (502, 504):
        down_gateway.status = status
        down_gateway.hold("/v1/auth/login")
        sign_in(session)
        assert down_gateway.entered.wait(WAIT), "the sign-in never reached the proxy"
        # While the sign-in is in flight the card is busy and holds nothing typed.
        busy = session.execute_script(
            "return document.querySelector('#app .auth-card').getAttribute('aria-busy')")
        assert (busy, field_values(session)) == ("true", {"identifier": "", "password": "", "remember": False})
        down_gateway.release()
        alert(session, TEXT["offline"])
        card_view(session, "login")
        alerts = session.execute_script(
            "return [...document.querySelectorAll('#app [role=alert]')].map((s) => s.textContent);")
        assert alerts == [TEXT["offline"]], (status, alerts)
        assert TEXT["invalid_login"] not in statuses(session), status
        screenshot(session, f"login-proxy-{status}")


def test_sign_in_opens_the_signed_in_frame(driver, screenshot):
    session = ready(driver)
    sign_in(session)
    assert frame(session) == DEMO_NAME
    # Not remembered: the sign-in lasts for this run only.
    assert TEXT["temporary"] in statuses(session)
    screenshot(session, "signed-in")


def test_a_registration_with_mismatching_passwords_sends_nothing(driver):
    session = ready(driver)
    card_view(session, "login")
    open_registration(session)
    fill_registration(session, "anna@example.org", repeat="other-password-2")
    submit(session)
    alert(session, TEXT["mismatch"])
    assert not any(entry == "gateway_request:register" for entry in command_log(session))


def test_registration_with_the_mailed_code_signs_in(driver, demo_gateway):
    session = ready(driver)
    card_view(session, "login")
    open_registration(session)
    fill_registration(session, "anna@example.org")
    submit(session)
    card_view(session, "confirm")
    # The demo gateway waits 30 s before a second code.
    assert not session.find_element(By.CSS_SELECTOR, '#app button[aria-label="Отправить код ещё раз"]').is_enabled()
    # Codes have six digits: one digit is always wrong.
    type_into(session, "code", "0")
    submit(session)
    alert(session, "Проверьте введённые данные.")
    type_into(session, "code", demo_gateway.mail("anna@example.org", "confirmation code"))
    submit(session)
    assert frame(session) == "Анна Петрова"


def test_the_resend_link_waits_for_its_time(start_app, profile, start_gateway):
    # Long enough that the link is still disabled when the test looks, on a busy machine.
    gateway = start_gateway("--resend-seconds", "10")
    session = ready(start_app(profile.with_gateway(gateway)))
    card_view(session, "login")
    open_registration(session)
    fill_registration(session, "boris@example.org")
    submit(session)
    card_view(session, "confirm")
    resend = '#app button[aria-label="Отправить код ещё раз"]'
    assert not session.find_element(By.CSS_SELECTOR, resend).is_enabled()
    # Enabled by the card's own timer once the gateway's time has come. The
    # timer draws the card anew: the button is read in the page in one step,
    # so that a redraw between finding it and reading it cannot leave the
    # test with the element drawn before.
    enabled = f"return document.querySelector('{resend}')?.disabled === false"
    WebDriverWait(session, 40).until(lambda s: s.execute_script(enabled))
    gateway.mail("boris@example.org", "confirmation code")
    session.find_element(By.CSS_SELECTOR, resend).click()
    WebDriverWait(session, WAIT).until(lambda s: TEXT["resent"] in statuses(s))
    assert not session.find_element(By.CSS_SELECTOR, resend).is_enabled()
    second = gateway.mail("boris@example.org", "confirmation code", number=2)
    assert command_log(session).count("gateway_request:registration_resend") == 1
    type_into(session, "code", second)
    submit(session)
    assert frame(session) == "Анна Петрова"


def test_password_recovery_changes_the_password(driver, demo_gateway):
    session = ready(driver)
    card_view(session, "login")
    press(session, "Забыли пароль?")
    card_view(session, "recover")
    type_into(session, "email", DEMO_EMAIL)
    submit(session)
    card_view(session, "recover_sent")
    assert TEXT["recovery_sent"] in statuses(session)
    press(session, "У меня есть ссылка")
    card_view(session, "recover_complete")
    token = demo_gateway.mail(DEMO_EMAIL, "password reset token")
    type_into(session, "reset_token", f"{demo_gateway.origin}/reset-password#token={token}")
    type_into(session, "password", "changed-password")
    type_into(session, "repeat_password", "changed-password")
    submit(session)
    card_view(session, "login")
    assert TEXT["password_changed"] in statuses(session)
    sign_in(session, password=DEMO_PASSWORD)
    alert(session, TEXT["invalid_login"])
    sign_in(session, password="changed-password")
    assert frame(session) == DEMO_NAME


@needs_keyring
def test_a_remembered_session_comes_back_after_a_restart_without_the_card(start_app, profile, demo_gateway):
    env = profile.with_gateway(demo_gateway)
    first = ready(start_app(env))
    sign_in(first, remember=True)
    assert frame(first) == DEMO_NAME
    assert TEXT["temporary"] not in statuses(first)
    first.quit()

    second = ready(start_app(env))
    # Nobody types anything: the page restores the remembered session.
    assert frame(second) == DEMO_NAME
    assert "gateway_request:login" not in command_log(second)


@pytest.mark.parametrize("revocation", ["confirmed", "unknown"])
def test_sign_out_shows_the_card_and_what_is_known_of_the_server(driver, demo_gateway, revocation):
    session = ready(driver)
    sign_in(session)
    frame(session)
    if revocation == "unknown":
        # Without the gateway the revocation cannot be confirmed: 202.
        demo_gateway.stop()
    sign_out(session)
    card_view(session, "login")
    notices = statuses(session)
    if revocation == "confirmed":
        assert TEXT["remote_unknown"] not in notices
    else:
        WebDriverWait(session, WAIT).until(lambda s: TEXT["remote_unknown"] in statuses(s))
    assert invoke(session, "desktop_status", {})["ok"]["session"] is None


def test_theme_and_language_switch_at_once_and_last_for_the_run(start_app, profile, demo_gateway):
    env = profile.with_gateway(demo_gateway)
    session = ready(start_app(env))
    card_view(session, "login")
    before = session.execute_script(
        "return {theme: document.documentElement.dataset.theme, background: getComputedStyle(document.body).backgroundColor}")
    other = "dark" if before["theme"] == "light" else "light"
    session.find_element(By.CSS_SELECTOR, '#app button[data-action="theme"]').click()
    after = session.execute_script(
        "return {theme: document.documentElement.dataset.theme, background: getComputedStyle(document.body).backgroundColor,"
        " stored: localStorage.getItem('tamzo.desktop.theme')}")
    assert after["theme"] == other and after["stored"] == other
    assert after["background"] == {"dark": "rgb(11, 20, 35)", "light": "rgb(241, 247, 254)"}[other]
    assert after["background"] != before["background"]

    language = session.find_element(By.CSS_SELECTOR, '#app button[data-action="language"]')
    assert language.text == "EN"
    language.click()
    assert session.execute_script("return document.querySelector('#app h1').textContent") == "Sign in to Tamzo"
    assert session.find_element(By.CSS_SELECTOR, '#app button[data-action="language"]').text == "RU"
    assert session.execute_script("return [document.documentElement.lang, localStorage.getItem('tamzo.desktop.locale')]") \
        == ["en", "en"]
    session.quit()

    # The web view's data store lives for one run: the next start is back to the defaults.
    again = ready(start_app(env))
    card_view(again, "login")
    assert again.execute_script("return [document.documentElement.dataset.theme, document.documentElement.lang]") \
        == [before["theme"], "ru"]


def test_every_view_in_both_themes(start_app, profile, demo_gateway, screenshot):
    session = ready(start_app(profile.with_gateway(demo_gateway)))
    card_view(session, "login")
    start = session.execute_script("return document.documentElement.dataset.theme")
    for theme in (start, "dark" if start == "light" else "light"):
        if session.execute_script("return document.documentElement.dataset.theme") != theme:
            session.find_element(By.CSS_SELECTOR, '#app button[data-action="theme"]').click()
        shots = []
        card_view(session, "login")
        shots.append(screenshot(session, f"{theme}-login"))
        open_registration(session)
        shots.append(screenshot(session, f"{theme}-register"))
        fill_registration(session, f"{theme}@example.org")
        submit(session)
        card_view(session, "confirm")
        shots.append(screenshot(session, f"{theme}-confirm"))
        press(session, "Назад")
        press(session, "Забыли пароль?")
        card_view(session, "recover")
        shots.append(screenshot(session, f"{theme}-recover"))
        type_into(session, "email", DEMO_EMAIL)
        submit(session)
        card_view(session, "recover_sent")
        shots.append(screenshot(session, f"{theme}-recover-sent"))
        press(session, "У меня есть ссылка")
        card_view(session, "recover_complete")
        shots.append(screenshot(session, f"{theme}-recover-complete"))
        press(session, "Назад")
        type_into(session, "identifier", DEMO_EMAIL)
        type_into(session, "password", "wrong-password")
        submit(session)
        alert(session, TEXT["invalid_login"])
        shots.append(screenshot(session, f"{theme}-login-refused"))
        sign_in(session)
        frame(session)
        shots.append(screenshot(session, f"{theme}-signed-in"))
        sign_out(session)
        card_view(session, "login")
        for shot in shots:
            assert shot.stat().st_size > 0
