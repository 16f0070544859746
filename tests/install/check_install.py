"""Installs the build tree with `cmake --install` into a fresh DESTDIR and
checks what lands there: exactly the app users get, its desktop entry (which
desktop-file-validate accepts) and its icon at each size that icons/ has.

Usage: check_install.py CASE --cmake CMAKE --build-dir DIR --source-dir DIR
                        --app BINARY --stage DIR
"""

from __future__ import annotations

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

APP_ID = "ru.tamzo.desktop"

# Each case: the prefix given to `cmake --install`, and the Exec line its entry
# must carry (None: the prefix is refused and nothing is installed).
CASES = {
    # The usual layout of a package.
    "usr_prefix": ("/usr", "/usr/bin/tamzo-desktop"),
    # A space and a $ are command-line syntax to a launcher: quoted, the $
    # escaped, and the escaping backslash doubled as in every entry value.
    "quoted_prefix": ("/opt/Тамзо $HOME", '"/opt/Тамзо \\\\$HOME/bin/tamzo-desktop"'),
    # GLib looks for the program before it undoes a doubled %, so no entry
    # could name it.
    "refused_prefix": ("/opt/100%", None),
}


def fail(message: str) -> None:
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def png_size(path: Path) -> tuple[int, int]:
    header = path.read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        fail(f"{path} is not a PNG image")
    return struct.unpack(">II", header[16:24])


def installed_files(stage: Path) -> set[str]:
    found = set()
    for folder, dirs, files in os.walk(stage):
        for name in files + [d for d in dirs if (Path(folder) / d).is_symlink()]:
            found.add("/" + str((Path(folder) / name).relative_to(stage)))
    return found


def read_entry(path: Path) -> dict[str, str]:
    lines = path.read_text(encoding="utf-8").splitlines()
    if not lines or lines[0] != "[Desktop Entry]":
        fail(f"{path} does not open with its [Desktop Entry] group: {lines[:1]}")
    keys: dict[str, str] = {}
    for line in lines[1:]:
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        if not sep or key in keys:
            fail(f"{path}: unexpected line {line!r}")
        keys[key] = value
    return keys


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--app", type=Path, required=True)
    parser.add_argument("--stage", type=Path, required=True)
    args = parser.parse_args()
    prefix, exec_line = CASES[args.case]

    shutil.rmtree(args.stage, ignore_errors=True)
    args.stage.mkdir(parents=True)
    done = subprocess.run([args.cmake, "--install", str(args.build_dir), "--prefix", prefix],
                          env=dict(os.environ, DESTDIR=str(args.stage)), capture_output=True, text=True,
                          timeout=120)
    if exec_line is None:
        if done.returncode == 0 or "the install path holds a backslash, a %" not in done.stderr:
            fail(f"the prefix {prefix!r} was not refused as such:\n{done.stdout}{done.stderr}")
        if installed_files(args.stage):
            fail(f"a refused prefix still installed {sorted(installed_files(args.stage))}")
        print(f"refused as expected: {done.stderr.strip()}")
        return
    if done.returncode != 0:
        fail(f"cmake --install failed:\n{done.stdout}{done.stderr}")

    root = Path(prefix)
    entry = root / "share/applications" / f"{APP_ID}.desktop"
    program = root / "bin/tamzo-desktop"
    icons = {}
    for icon in sorted((args.source_dir / "icons").glob("*.png")):
        width, height = png_size(icon)
        icons[root / f"share/icons/hicolor/{width}x{height}/apps/{APP_ID}.png"] = icon
    if not icons:
        fail("icons/ holds no PNG icon")
    expected = {str(program), str(entry), *map(str, icons)}
    found = installed_files(args.stage)
    if found != expected:
        fail(f"installed files differ:\n  missing {sorted(expected - found)}\n  unexpected {sorted(found - expected)}")

    def staged(path: Path) -> Path:
        return args.stage / path.relative_to("/")

    # The app users get, not the one built for automation.
    if sha256(staged(program)) != sha256(args.app):
        fail(f"{program} is not {args.app}")
    if not os.access(staged(program), os.X_OK):
        fail(f"{program} is not executable")
    for installed, source in icons.items():
        if sha256(staged(installed)) != sha256(source):
            fail(f"{installed} is not {source}")

    validated = subprocess.run(["desktop-file-validate", str(staged(entry))], capture_output=True, text=True,
                               timeout=60)
    if validated.returncode != 0 or validated.stdout.strip() or validated.stderr.strip():
        fail(f"desktop-file-validate:\n{validated.stdout}{validated.stderr}")
    keys = read_entry(staged(entry))
    wanted = {
        "Type": "Application",
        "Name": "Тамзо",
        "Exec": exec_line,
        "Icon": APP_ID,
        "Terminal": "false",
        "Categories": "Network;InstantMessaging;",
        "StartupWMClass": APP_ID,
    }
    if keys != wanted:
        fail(f"the entry's keys are {keys}, not {wanted}")

    # An uninstall goes by the manifest: it must name every installed file
    # (as CMake writes it, without DESTDIR).
    manifest = (args.build_dir / "install_manifest.txt").read_text(encoding="utf-8").splitlines()
    if set(manifest) != expected:
        fail(f"the install manifest lists {sorted(manifest)}")
    print(f"installed under {prefix}: {sorted(expected)}")


if __name__ == "__main__":
    main()
