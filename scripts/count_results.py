#!/usr/bin/env python3
"""Prints "PASSED FAILED SKIPPED" for one test report.

    count_results.py junit FILE   a JUnit XML report (ctest or pytest)
    count_results.py tap FILE     the TAP output of `node --test`

A missing or unreadable report prints "0 1 0": the stage ran but left no
account of itself, which is a failure.
"""
import re
import sys
import xml.etree.ElementTree as ET


def junit(path):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    passed = failed = skipped = 0
    for suite in suites:
        tests = int(suite.get("tests", 0))
        bad = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        idle = int(suite.get("skipped", 0)) + int(suite.get("disabled", 0))
        failed += bad
        skipped += idle
        passed += max(tests - bad - idle, 0)
    return passed, failed, skipped


def tap(path):
    counts = {}
    with open(path, encoding="utf-8", errors="replace") as report:
        for line in report:
            match = re.match(r"^# (pass|fail|skipped|todo|cancelled) (\d+)\s*$", line)
            if match:
                counts[match.group(1)] = int(match.group(2))
    if "pass" not in counts:
        raise ValueError("no TAP summary")
    failed = counts.get("fail", 0) + counts.get("cancelled", 0)
    return counts["pass"], failed, counts.get("skipped", 0) + counts.get("todo", 0)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    try:
        passed, failed, skipped = {"junit": junit, "tap": tap}[kind](path)
    except (OSError, ValueError, ET.ParseError):
        passed, failed, skipped = 0, 1, 0
    print(passed, failed, skipped)


if __name__ == "__main__":
    main()
