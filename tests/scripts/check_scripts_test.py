#!/usr/bin/env python3
"""The build's own checks: an include against the layers, or a file that does
not compile on its own, must fail them; a sound tree must pass."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"


def run(script: str, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPTS / script), *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def tree(root: pathlib.Path, files: dict[str, str]) -> pathlib.Path:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    return root


class CheckLayers(unittest.TestCase):
    SOUND = {
        "errors/result.hpp": "#pragma once\n",
        "gateway/transport.hpp": '#pragma once\n#include "errors/result.hpp"\n#include <string>\n',
        "gateway/transport.cpp": '#include "transport.hpp"\n#include "gateway/transport.hpp"\n',
        "session/service.hpp": '#pragma once\n#include "gateway/transport.hpp"\n',
        "integrations/voice.hpp": '#pragma once\n#include "session/service.hpp"\n#include "window_policy.hpp"\n',
        "window_policy.hpp": "#pragma once\n",
        "main.cpp": '#include "integrations/voice.hpp"\n#include "session/service.hpp"\n',
    }

    def test_cases(self):
        cases = [
            ("sound tree", {}, 0, None),
            ("gateway reaching up to session", {"gateway/transport.cpp": '#include "session/service.hpp"\n'}, 1,
             "gateway/transport.cpp:1: the gateway layer includes session/service.hpp (session)"),
            ("errors reaching up to gateway", {"errors/result.hpp": '#pragma once\n#include "gateway/transport.hpp"\n'},
             1, "errors/result.hpp:2"),
            ("window policy reaching up to integrations",
             {"window_policy.hpp": '#pragma once\n  #  include "integrations/voice.hpp"\n'}, 1, "window_policy.hpp:2"),
            ("an unknown folder", {"extra/thing.hpp": "#pragma once\n"}, 1, "extra is not a known layer"),
            ("a missing file is not a layer's business", {"session/service.cpp": '#include "generated/assets.hpp"\n'},
             0, None),
        ]
        for name, changes, status, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                src = tree(pathlib.Path(directory), {**self.SOUND, **changes})
                done = run("check_layers.py", str(src))
                self.assertEqual(done.returncode, status, done.stdout)
                if message:
                    self.assertIn(message, done.stdout)

    def test_an_empty_tree_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            self.assertEqual(run("check_layers.py", directory).returncode, 1)


class CheckIncludes(unittest.TestCase):
    def test_a_file_that_leans_on_another_fails_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as directory:
            root = tree(pathlib.Path(directory), {
                "good.cpp": "#include <string>\nstd::string f() { return {}; }\n",
                "bad.cpp": "std::string g() { return {}; }\n",
            })
            commands = [
                {"directory": directory, "command": f"c++ -std=c++20 -o good.o -c {root / 'good.cpp'}",
                 "file": str(root / "good.cpp")},
                {"directory": directory, "arguments": ["c++", "-std=c++20", "-c", str(root / "bad.cpp"), "-o", "bad.o"],
                 "file": str(root / "bad.cpp")},
            ]
            (root / "compile_commands.json").write_text(json.dumps(commands), encoding="utf-8")
            done = run("check_includes.py", str(root / "compile_commands.json"), "2")
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn("bad.cpp does not compile on its own", done.stdout)
            self.assertNotIn("good.cpp does not compile", done.stdout)
            self.assertIn("1 of 2 files compile on their own", done.stdout)
            self.assertEqual(sorted(p.name for p in root.glob("*.o")), [])


if __name__ == "__main__":
    unittest.main()
