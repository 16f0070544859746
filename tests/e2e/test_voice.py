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

import pytest

import harness
from test_conversation import ANNA, click, gateway, open_chat, signed_in, until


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
