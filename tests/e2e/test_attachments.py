"""Attachments end to end: the real app fetches an attachment from the demo
gateway into the test home's Downloads, and opens a read-only copy of it
through the real xdg-open in the application registered there as the
default for its type; once through the commands, once as a user does it
from a message in the conversation."""

from __future__ import annotations

import os
import selectors
import stat
import time
from pathlib import Path

from selenium.webdriver.common.by import By

import harness
from test_conversation import click, open_chat, signed_in, until
from test_session import DEMO, request
from test_shell import invoke, ready

ASSET = {"asset_id": "demo-welcome-pdf", "conversation_id": "demo-notes"}
# Variables that would send xdg-open to a desktop environment's own opener
# instead of the MIME defaults of the test home.
DESKTOP_VARIABLES = ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                     "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP")


def register_recorder(profile: harness.Profile, record: Path, mime_type: str = "application/pdf") -> None:
    """Makes a recording handler the default application for files of that
    type (PDF unless told) in the profile's home: it writes the path it got,
    the file's mode and its content into `record`, a pipe that the test reads."""
    handler = profile.root / "record-open.sh"
    handler.write_text(
        "#!/bin/sh\n"
        f"{{ printf '%s\\n' \"$1\"; stat -c %a \"$1\"; cat \"$1\"; }} > '{record}'\n")
    handler.chmod(0o700)
    applications = Path(profile.env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "tamzo-recorder.desktop").write_text(
        f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={handler} %f\nMimeType={mime_type};\n")
    (Path(profile.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        f"[Default Applications]\n{mime_type}=tamzo-recorder.desktop\n")


class Recording:
    """The read end of the recorder's pipe, opened before the app can start
    the handler, so that the handler's write never waits for a reader."""

    def __init__(self, path: Path) -> None:
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    def read(self, timeout: float) -> bytes | None:
        """Everything the handler wrote, once it has closed the pipe; None
        when it has not done so within `timeout` seconds. A pipe that no
        writer has opened yet is neither readable nor hung up, so each wait
        ends on data or on the handler closing its end."""
        deadline = time.monotonic() + timeout
        received = bytearray()
        with selectors.DefaultSelector() as selector:
            selector.register(self.fd, selectors.EVENT_READ)
            while (left := deadline - time.monotonic()) > 0:
                if not selector.select(left):
                    continue
                try:
                    chunk = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                if not chunk:
                    return bytes(received)
                received += chunk
        return None

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *_) -> None:
        os.close(self.fd)


def test_a_saved_attachment_lands_in_downloads_and_opens_in_the_default_application(start_app, profile,
                                                                                   demo_gateway):
    record = profile.root / "opened.record"
    register_recorder(profile, record)
    with Recording(record) as recording:
        check_save_and_open(start_app, profile, demo_gateway, recording)


def opener_env(profile: harness.Profile, demo_gateway) -> dict:
    """The app's environment, with xdg-open left to the test home's MIME defaults."""
    env = profile.with_gateway(demo_gateway)
    for name in DESKTOP_VARIABLES:
        env.pop(name, None)
    return env


def check_staged(recorded: bytes | None, profile: harness.Profile, name: str) -> bytes:
    """What the viewer got: a read-only copy of that name in a private folder
    under the test's TMPDIR. Answers its content."""
    assert recorded is not None, "the default application was never started"
    path, mode, copy = recorded.split(b"\n", 2)
    staged = Path(path.decode())
    assert staged.name == name
    assert staged.parent.name.startswith("tamzo-open-")
    assert staged.parent.parent == Path(profile.env["TMPDIR"])
    assert mode == b"400"
    return copy


def check_save_and_open(start_app, profile: harness.Profile, demo_gateway, recording: Recording) -> None:
    session = ready(start_app(opener_env(profile, demo_gateway)))
    assert request(session, "login", body=DEMO)["ok"]["status"] == 200

    saved = invoke(session, "save_attachment", {"attachment": dict(ASSET, filename="Приветствие.pdf")})
    assert saved["ok"]["filename"] == "Приветствие.pdf", saved
    assert saved["ok"]["save_id"].startswith("save_"), saved
    downloads = Path(profile.env["HOME"]) / "Downloads"
    written = downloads / "Приветствие.pdf"
    content = written.read_bytes()
    assert content.startswith(b"%PDF-")
    assert stat.S_IMODE(written.stat().st_mode) == 0o600

    again = invoke(session, "save_attachment", {"attachment": dict(ASSET, filename="Приветствие.pdf")})
    assert again["ok"]["filename"] == "Приветствие (1).pdf", again
    refused = invoke(session, "save_attachment", {"attachment": dict(ASSET, filename="run.desktop")})
    assert refused == {"error": {"code": "unsafe_attachment"}, "type": "object"}
    assert sorted(p.name for p in downloads.iterdir()) == ["Приветствие (1).pdf", "Приветствие.pdf"]

    opened = invoke(session, "open_saved_attachment", {"saveId": saved["ok"]["save_id"]})
    assert opened == {"ok": None}, opened
    assert check_staged(recording.read(60), profile, "Приветствие.pdf") == content

    unknown = invoke(session, "open_saved_attachment", {"saveId": "save_99_99"})
    assert unknown == {"error": {"code": "attachment_open_failed"}, "type": "object"}


AGENDA = "1. Релиз\n2. Отзывы\n3. Планы на месяц\n".encode()


def test_an_attachment_saved_from_a_message_lands_in_the_downloads_folder_and_opens_a_staged_copy(
        start_app, profile, demo_gateway):
    # The folder that the user's XDG settings name, not ~/Downloads.
    downloads = Path(profile.env["HOME"]) / "Загрузки"
    downloads.mkdir(mode=0o700)
    (Path(profile.env["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Загрузки"\n')
    record = profile.root / "opened.record"
    register_recorder(profile, record, "text/plain")
    with Recording(record) as recording:
        session = signed_in(start_app(opener_env(profile, demo_gateway)))
        open_chat(session, "Команда")
        # Boris's agenda, a text file attached to "Повестка встречи".
        until(session, "return [...document.querySelectorAll('#app article')].some((a) =>"
                       " a.textContent.includes('Повестка встречи') && a.querySelector('[data-attachment=\"file\"]'));",
              "no message with the agenda")
        session.execute_script("[...document.querySelectorAll('#app article')].find((a) =>"
                               " a.textContent.includes('Повестка встречи'))"
                               ".querySelector('[data-attachment=\"file\"]').click();")
        until(session, "return document.querySelector('dialog[open] .attachment-name')?.textContent === 'Повестка.txt';",
              "the attachment dialog does not name the file")
        click(session, 'dialog[open] [data-action="save-attachment"]')
        shown = until(session, "return document.querySelector('dialog[open] [data-saved]')?.textContent;",
                      "the saved file is not shown")
        assert shown == "Повестка.txt"
        assert (downloads / "Повестка.txt").read_bytes() == AGENDA
        assert not (Path(profile.env["HOME"]) / "Downloads" / "Повестка.txt").exists()

        click(session, 'dialog[open] [data-action="open-attachment"]')
        assert check_staged(recording.read(60), profile, "Повестка.txt") == AGENDA
        assert session.find_elements(By.CSS_SELECTOR, "dialog[open] [role=alert]") == []
