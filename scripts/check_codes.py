#!/usr/bin/env python3
"""Fails when a failure code of the page is spelled outside src/errors/codes.hpp.

The catalogue in codes.hpp names every code the native side answers the page
with, and the page's own test checks its texts against that list; a code
written anywhere else would escape that check. So, outside codes.hpp, no
BridgeError is made from a string literal, and no string literal holds a
catalogue code (a code in a hand-written JSON text included). Comments may
name codes. Each fault is reported with its file and line, and the exit status
is 1.

    scripts/check_codes.py [SRC_DIR]
"""
import pathlib
import re
import sys

CATALOGUE = pathlib.PurePosixPath("errors/codes.hpp")

# Codes only the automation build's test commands answer; the page never
# meets them.
AUTOMATION_ONLY = {
    pathlib.PurePosixPath("bridge_test_commands.cpp"): {"test_failure", "test_channel_closed"},
}

DECLARED = re.compile(r'BridgeError\s+(\w+)\s*\{\s*"([a-z_]+)"\s*\}')
# A BridgeError made from a literal: BridgeError("x"), BridgeError{"x"},
# BridgeError name{"x"}, BridgeError name("x"), matched in `strip`'s code,
# where each literal is a bare quote.
MADE_FROM_LITERAL = re.compile(r'\bBridgeError\s*(?:\w+\s*)?[({]\s*"')
IDENTIFIER = re.compile(r"[A-Za-z0-9_]")
RAW_PREFIXES = {"R", "u8R", "uR", "UR", "LR"}
CHAR_PREFIXES = {"", "u8", "u", "U", "L"}


def token_before(text: str, i: int) -> str:
    start = i
    while start > 0 and IDENTIFIER.match(text[start - 1]):
        start -= 1
    return text[start:i]


def strip(text: str):
    """The text with comments blanked and each string literal replaced by a
    bare quote, and the literals in order with their first lines. Line breaks
    are kept, so a position's line number is still its count of them."""
    code = []
    literals = []
    line = 1
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            code.append("\n" * text.count("\n", i, end))
            line += text.count("\n", i, end)
            i = end
            continue
        if c == '"':
            if token_before(text, i) in RAW_PREFIXES:
                open_paren = text.find("(", i)
                open_paren = n if open_paren < 0 else open_paren
                closing = ")" + text[i + 1:open_paren] + '"'
                end = text.find(closing, open_paren)
                end = n if end < 0 else end
                body = text[open_paren + 1:end]
                i = min(n, end + len(closing))
            else:
                j = i + 1
                while j < n and text[j] != '"' and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                body = text[i + 1:j]
                i = j + 1
            literals.append((line, body))
            code.append('"' + "\n" * body.count("\n"))
            line += body.count("\n")
            continue
        if c == "'" and token_before(text, i) in CHAR_PREFIXES:
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code.append("''")
            i = j + 1
            continue
        # Any other quote is a digit separator (26'214'400).
        if c == "\n":
            line += 1
        code.append(c)
        i += 1
    return "".join(code), literals


def code_pattern(codes) -> re.Pattern:
    """Any of `codes` as a whole word."""
    return re.compile(r"(?<![A-Za-z0-9_])(" + "|".join(sorted(codes)) + r")(?![A-Za-z0-9_])")


def faults_in(relative: pathlib.PurePosixPath, text: str, code_words: re.Pattern) -> list:
    faults = []
    code, literals = strip(text)
    # Each literal is one quote of `code`, so a quote's count is its index.
    made = {code.count('"', 0, m.end() - 1) for m in MADE_FROM_LITERAL.finditer(code)}
    allowed = AUTOMATION_ONLY.get(relative, set())
    for index, (number, body) in enumerate(literals):
        if index in made:
            if body not in allowed:
                faults.append(f'{relative}:{number}: a BridgeError made from "{body}"; '
                              f"name the code in {CATALOGUE} and use it from there")
            continue
        for found in code_words.findall(body):
            faults.append(f"{relative}:{number}: the code {found} is spelled here; use errors::{found}")
    return faults


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    if not (src / CATALOGUE).is_file():
        print(f"check_codes: no {CATALOGUE} under {src}", file=sys.stderr)
        return 1
    codes = {code for _, code in DECLARED.findall((src / CATALOGUE).read_text(encoding="utf-8"))}
    if not codes:
        print(f"check_codes: {CATALOGUE} declares no code", file=sys.stderr)
        return 1
    code_words = code_pattern(codes)
    faults = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp", ".h")):
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        if relative == CATALOGUE:
            continue
        faults += faults_in(relative, path.read_text(encoding="utf-8"), code_words)
    for fault in faults:
        print(f"check_codes: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
