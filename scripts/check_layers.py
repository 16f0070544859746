#!/usr/bin/env python3
"""Fails when a file of src/ includes a layer above its own.

Each folder of src/ is a layer; the files at the top level belong to the layer
named for them below. A layer may include its own files and those of the layers
it lists, and nothing else of src/: an include against the arrows is reported
with its file and line, and the exit status is 1.

    scripts/check_layers.py [SRC_DIR]
"""
import pathlib
import re
import sys

# The layers each layer may include, besides its own files.
ALLOWED = {
    "url": set(),
    "codec": set(),
    "json": set(),
    "runtime": set(),
    "errors": set(),
    "shell": {"json", "errors"},
    "shell_gtk": {"shell", "json", "errors", "runtime"},
    "origin": {"url", "codec"},
    "gateway": {"origin", "url", "codec", "json", "runtime", "errors"},
    "configuration": {"gateway", "origin", "url", "codec", "json", "runtime", "errors"},
    "session": {"gateway", "origin", "url", "codec", "json", "runtime", "errors"},
    "window_policy": {"shell", "url", "json", "errors"},
    "integrations": {"session", "window_policy", "shell", "gateway", "origin", "url", "codec",
                     "json", "runtime", "errors"},
    "platform": {"integrations", "session", "shell", "gateway", "origin", "url", "codec", "json",
                 "runtime", "errors"},
    "bridge_arguments": {"integrations", "window_policy", "shell", "session", "gateway", "origin",
                         "url", "codec", "json", "runtime", "errors"},
}

# Files at the top level of src/ that are not part of the application itself.
TOP_LEVEL = {
    "trusted_origin": "origin",
    "origin": "origin",
    "configuration": "configuration",
    "configured_transport": "configuration",
    "window_policy": "window_policy",
    "bridge_arguments": "bridge_arguments",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative: pathlib.PurePosixPath) -> str:
    parts = relative.parts
    if len(parts) == 1:
        return TOP_LEVEL.get(relative.stem, "app")
    if parts[0] == "shell" and parts[1] == "gtk":
        return "shell_gtk"
    return parts[0]


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    faults = []
    files = sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp", ".h"))
    if not files:
        print(f"check_layers: no sources under {src}", file=sys.stderr)
        return 1
    for path in files:
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        layer = layer_of(relative)
        if layer == "app":
            continue
        if layer not in ALLOWED:
            faults.append(f"{relative}: the folder {relative.parts[0]} is not a known layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = pathlib.PurePosixPath(match.group(1))
            # A file beside the includer is found before one of src/.
            if path.parent != src and (path.parent / included).is_file():
                continue
            # A name that is not a file of src/ (a generated file, a file
            # beside the includer) is none of the layers' business.
            if not (src / included).is_file():
                continue
            target = layer_of(included)
            if target != layer and target not in ALLOWED[layer]:
                faults.append(f"{relative}:{number}: the {layer} layer includes {included} ({target})")
    for fault in faults:
        print(f"check_layers: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
