"""A voice message end to end: the real app records from a private, headless
PulseAudio server whose default source is a 440 Hz sine, the user sends the
recording from the composer, and the demo gateway holds a 16 kHz mono WAV of
it, which the conversation shows as the newest message."""

from __future__ import annotations

import base64
import math
import os
import shutil
import struct
import subprocess
from pathlib import Path

import time

import pytest
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.keys import Keys

import harness
from test_conversation import ANNA, COMPOSER, act, attach_picture, click, gateway, open_chat, signed_in, until


@pytest.fixture
def sine_pulse(tmp_path):
    """A PulseAudio server of this test only, with a sine source as its default
    input; answers the PULSE_SERVER value that sends libpulse to it."""
    if not shutil.which("pulseaudio"):
        pytest.skip("pulseaudio is not installed")
    root = tmp_path / "pulse"
    runtime, home = root / "runtime", root / "home"
    for folder in (runtime, home):
        folder.mkdir(parents=True, mode=0o700)
    socket = root / "native"
    env = {name: value for name, value in os.environ.items()
           if name not in ("PULSE_SERVER", "PULSE_COOKIE", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
    env.update(XDG_RUNTIME_DIR=str(runtime), HOME=str(home))
    # --daemonize=yes returns once the server takes clients; its pid file is how it is stopped.
    started = subprocess.run(
        ["pulseaudio", "-n", "--daemonize=yes", "--use-pid-file=yes", "--exit-idle-time=-1", "--disallow-exit",
         f"--log-target=file:{root / 'pulse.log'}",
         # Anonymous clients: the app runs with a home of its own, without this server's cookie.
         "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1",
         "-L", "module-null-sink sink_name=silent",
         "-L", "module-sine-source source_name=sine rate=48000 frequency=440"],
        env=env, capture_output=True, timeout=60)
    if started.returncode != 0:
        raise harness.HarnessError(f"PulseAudio did not start: {started.stderr.decode(errors='replace')}")
    server = f"unix:{socket}"
    try:
        subprocess.run(["pactl", "--server", server, "set-default-source", "sine"], env=env, check=True, timeout=30)
        yield server
    finally:
        pid = int((runtime / "pulse" / "pid").read_text().strip())
        os.kill(pid, 15)
        subprocess.run(["timeout", "10", "tail", f"--pid={pid}", "-s", "0.1", "-f", "/dev/null"], check=False)


def read_wav(data: bytes) -> tuple[int, int, int, list[int]]:
    """(sample rate, channels, bits per sample, samples) of a PCM WAV file."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:16]
    assert struct.unpack_from("<I", data, 4)[0] == len(data) - 8
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif kind == b"data":
            samples = list(struct.unpack(f"<{len(body) // 2}h", body[:len(body) // 2 * 2]))
        at += 8 + size + (size & 1)
    assert fmt is not None and samples is not None, "no fmt or data chunk"
    encoding, channels, rate, _, _, bits = fmt
    assert encoding == 1, "not PCM"
    return rate, channels, bits, samples


def test_a_voice_message_is_recorded_from_the_microphone_sent_and_shown(start_app, profile, demo_gateway, sine_pulse,
                                                                        screenshot):
    env = profile.with_gateway(demo_gateway)
    env["PULSE_SERVER"] = sine_pulse
    session = signed_in(start_app(env))
    chat_id = open_chat(session, ANNA)

    click(session, '#app [data-action="record"]')
    until(session, "return document.querySelector('#app [data-action=\"record\"]')?.getAttribute('aria-pressed')"
                   " === 'true' && document.querySelector('#app .recording-status') !== null;",
          "the recording did not start")
    screenshot(session, "recording")
    click(session, '#app [data-action="record"]')
    until(session, "return document.querySelector('#app .composer-file')?.textContent.includes('Голосовое');",
          "the recording is not in the draft")
    assert session.execute_script("return document.querySelector('#app .composer [role=alert]');") is None
    click(session, '#app [data-action="send"]')
    sent = until(session, "const mine = [...document.querySelectorAll('#app article.mine')].at(-1);"
                          "return mine?.querySelector('[data-attachment=\"voice\"]') ? mine.id : null;",
                 "the voice message is not shown")
    screenshot(session, "voice-sent")

    message_id = sent.replace("desktop-message-", "")
    listed = gateway(session, "message_list", {"chat_id": chat_id}, {"limit": 45})["messages"]
    message = next(m for m in listed if m["message_id"] == message_id)
    [attachment] = message["attachments"]
    assert attachment["kind"] == "voice"
    media = gateway(session, "media_fetch", {"asset_id": attachment["media_id"]},
                    {"conversation_id": chat_id, "purpose": "message_attachment"})
    assert media["content_type"] == "audio/wav"
    rate, channels, bits, samples = read_wav(base64.b64decode(media["bytes_base64"]))
    assert (rate, channels, bits) == (16000, 1, 16)
    # At least a tenth of a second of the sine, not silence.
    assert len(samples) >= 1600
    loudness = math.sqrt(sum(s * s for s in samples[-1600:]) / 1600)
    assert loudness > 1000, loudness


def capture_streams(server: str) -> int:
    """How many recording streams clients hold open on the PulseAudio server."""
    listed = subprocess.run(["pactl", "--server", server, "list", "short", "source-outputs"],
                            capture_output=True, text=True, check=True, timeout=10)
    return len([line for line in listed.stdout.splitlines() if line.strip()])


def streams_until(server: str, wanted, what: str, timeout: float) -> int:
    """Waits until the number of capture streams satisfies `wanted`; a bounded poll of the server."""
    deadline = time.monotonic() + timeout
    while True:
        count = capture_streams(server)
        if wanted(count):
            return count
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} ({count} capture streams)")
        time.sleep(0.05)


RECORDING_SHOWN = ("return document.querySelector('#app [data-action=\"record\"]')?.getAttribute('aria-pressed')"
                   " === 'true' && document.querySelector('#app .recording-status') !== null;")


def test_enter_pressed_while_the_microphone_starts_leaves_no_hidden_recording(start_app, profile, demo_gateway,
                                                                              sine_pulse, tmp_path, screenshot):
    env = profile.with_gateway(demo_gateway)
    env["PULSE_SERVER"] = sine_pulse
    session = signed_in(start_app(env))
    open_chat(session, ANNA)
    attach_picture(session, tmp_path / "снимок.png")
    act(session, COMPOSER, lambda field: field.send_keys("с картинкой"))
    assert capture_streams(sine_pulse) == 0

    # One batch of real input: the microphone clicked, the text area clicked and Enter
    # pressed at once. Places, not elements: the page may redraw the composer in between.
    places = session.execute_script(
        "const centre = (e) => { const r = e.getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; };"
        "return [centre(document.querySelector('#app [data-action=\"record\"]')),"
        " centre(document.querySelector(arguments[0]))];", COMPOSER)
    actions = ActionBuilder(session, duration=0)
    for x, y in places:
        actions.pointer_action.move_to_location(x, y).click()
        # The keyboard waits out the move, press and release of each click.
        for _ in range(3):
            actions.key_action.pause(0)
    actions.key_action.key_down(Keys.ENTER).key_up(Keys.ENTER)
    actions.perform()

    streams_until(sine_pulse, lambda count: count > 0, "the microphone never started", 30)
    # The Enter came while the arm was in flight, so nothing was sent and the
    # capture that now runs is shown, where it can be stopped.
    until(session, RECORDING_SHOWN, "the capture runs with no recording shown", timeout=2)
    screenshot(session, "arming-then-enter")
    assert session.execute_script(f"return document.querySelector('{COMPOSER}')?.value;") == "с картинкой", \
        "the draft was sent while the microphone was starting"

    click(session, '#app [data-action="record"]')
    until(session, "return [...document.querySelectorAll('#app .composer-file')]"
                   ".some((file) => file.textContent.includes('Голосовое'));", "the recording is not in the draft")
    streams_until(sine_pulse, lambda count: count == 0, "the stopped recording still captures", 10)

    # The microphone is free again: the next arm records, and cancelling releases it.
    click(session, '#app [data-action="record"]')
    until(session, RECORDING_SHOWN, "the next recording did not start")
    assert capture_streams(sine_pulse) == 1
    click(session, '#app [data-action="cancel-recording"]')
    streams_until(sine_pulse, lambda count: count == 0, "the cancelled recording still captures", 10)
