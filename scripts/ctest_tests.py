#!/usr/bin/env python3
"""Picks tests out of `ctest --show-only=json-v1` (read on stdin) by the
executable that runs them.

    ctest_tests.py executables REGEX names of the test executables whose
                                     name matches REGEX, built or not
                                     (before a build a GoogleTest executable
                                     shows as one "<name>_NOT_BUILT" test)
    ctest_tests.py numbers NAME...   ctest's numbers of the tests that these
                                     executables run, comma-separated (for -I)
"""
import json
import os
import re
import sys

NOT_BUILT = "_NOT_BUILT"


def main():
    tests = json.load(sys.stdin).get("tests", [])
    if sys.argv[1] == "executables":
        pattern = re.compile(sys.argv[2])
        names = {t["name"][: -len(NOT_BUILT)] for t in tests if t["name"].endswith(NOT_BUILT)}
        names |= {os.path.basename(t["command"][0]) for t in tests if t.get("command")}
        print(" ".join(sorted(name for name in names if pattern.search(name))))
    elif sys.argv[1] == "numbers":
        chosen = set(sys.argv[2:])
        numbers = [
            str(number)
            for number, test in enumerate(tests, 1)
            if test.get("command") and os.path.basename(test["command"][0]) in chosen
        ]
        print(",".join(numbers))
    else:
        sys.exit(f"unknown mode {sys.argv[1]}")


if __name__ == "__main__":
    main()
