#!/usr/bin/env python3
"""Checks that every native source compiles on its own.

Reads a compile_commands.json written by a build configured without unity
batches and precompiled headers, and runs each command with -fsyntax-only in
its place of -o/-c: a file that leans on what another file or a precompiled
header brought in fails here. No object is written, nothing is linked, and no
code is generated, which is what makes the check cheap enough to run on every
test run.

    scripts/check_includes.py COMPILE_COMMANDS_JSON [JOBS]

Prints each failing file with the compiler's first lines and exits 1 on any.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def syntax_only(arguments: list[str]) -> list[str]:
    """The compile command without its output: -o FILE and -c go, -fsyntax-only comes."""
    kept = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        if argument == "-c":
            continue
        kept.append(argument)
    return kept + ["-fsyntax-only"]


def check(entry: dict) -> tuple[str, int, str]:
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    done = subprocess.run(syntax_only(arguments), cwd=entry["directory"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return entry["file"], done.returncode, done.stdout


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as file:
        entries = json.load(file)
    if not entries:
        print("check_includes: no compile commands", file=sys.stderr)
        return 1
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, status, output in pool.map(check, entries):
            if status != 0:
                failed += 1
                print(f"check_includes: {name} does not compile on its own")
                print("\n".join(output.splitlines()[:20]))
    print(f"check_includes: {len(entries) - failed} of {len(entries)} files compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
