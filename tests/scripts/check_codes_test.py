#!/usr/bin/env python3
"""The build's check that failure codes are spelled only in the catalogue."""
import importlib.util
import pathlib
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "check_codes.py"
spec = importlib.util.spec_from_file_location("check_codes", SCRIPT)
check_codes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_codes)

CODES = check_codes.code_pattern({"gateway_busy", "invalid_request"})
PLAIN = "gateway/transport.cpp"
AUTOMATION = "bridge_test_commands.cpp"

# (what the case shows, file, text, the lines reported)
CASES = [
    ("a BridgeError made in place", PLAIN, 'return BridgeError("gateway_busy");', [1]),
    ("a braced one", PLAIN, 'co_return BridgeError{"invalid_request"};', [1]),
    ("a local constant", PLAIN, 'const BridgeError busy{"gateway_busy"};', [1]),
    ("a local constant made with parentheses", PLAIN, 'constexpr BridgeError busy("gateway_busy");', [1]),
    ("a code the catalogue lacks", PLAIN, 'return BridgeError("brand_new_code");', [1]),
    ("a code in a JSON value", PLAIN, 'json::Json{{"code", "gateway_busy"}};', [1]),
    ("a code in a hand-written JSON text", PLAIN, 'send("{\\"code\\":\\"invalid_request\\"}");', [1]),
    ("a code in a raw string", PLAIN, 'const char* s = R"JS(\nfail("x");\nif (c === "gateway_busy") {}\n)JS";',
     [1]),
    ("the line after a raw string of several lines", PLAIN,
     'const char* s = R"(a\nb\nc)";\nreturn BridgeError("gateway_busy");', [4]),
    ("a comment may name codes", PLAIN, '// "gateway_busy" when no slot frees\n/* "invalid_request"\n */', []),
    ("a string may hold a comment opener", PLAIN, 'auto u = "https://x"; return BridgeError("gateway_busy");',
     [1]),
    ("the catalogue's constants", PLAIN, "return errors::gateway_busy;", []),
    ("a longer word holding a code", PLAIN, 'key("gateway_busy_count", "no_invalid_request");', []),
    ("digit separators do not open a character literal", PLAIN,
     "constexpr std::size_t limit = 1'000; return BridgeError(\"gateway_busy\");", [1]),
    ("a quote in a character literal does not open a string", PLAIN,
     "if (c == '\"') return BridgeError(\"gateway_busy\");", [1]),
    ("an escaped quote stays inside its string", PLAIN, 'auto t = "a \\" b"; BridgeError("gateway_busy");', [1]),
    ("the automation build's own codes", AUTOMATION,
     'return BridgeError{"test_failure"};\nco_return BridgeError{"test_channel_closed"};', []),
    ("only there", PLAIN, 'return BridgeError{"test_failure"};', [1]),
    ("and only those", AUTOMATION, 'return BridgeError{"gateway_busy"};', [1]),
]


class CheckCodes(unittest.TestCase):
    def test_cases(self):
        for what, file, text, lines in CASES:
            with self.subTest(what):
                faults = check_codes.faults_in(pathlib.PurePosixPath(file), text, CODES)
                self.assertEqual([int(fault.split(":")[1]) for fault in faults], lines, faults)

    def test_a_tree(self):
        with tempfile.TemporaryDirectory() as folder:
            src = pathlib.Path(folder)
            (src / "errors").mkdir()
            (src / "errors" / "codes.hpp").write_text(
                'inline constexpr BridgeError gateway_busy{"gateway_busy"};\n', encoding="utf-8")
            (src / "clean.cpp").write_text("return errors::gateway_busy;\n", encoding="utf-8")
            self.assertEqual(self.run_on(src), 0)
            (src / "planted.cpp").write_text('return BridgeError("gateway_busy");\n', encoding="utf-8")
            self.assertEqual(self.run_on(src), 1)
            (src / "errors" / "codes.hpp").unlink()
            (src / "planted.cpp").unlink()
            self.assertEqual(self.run_on(src), 1, "a tree without its catalogue passed")

    @staticmethod
    def run_on(src: pathlib.Path) -> int:
        argv = sys.argv
        sys.argv = [str(SCRIPT), str(src)]
        try:
            with open("/dev/null", "w", encoding="utf-8") as quiet:
                stderr, sys.stderr = sys.stderr, quiet
                try:
                    return check_codes.main()
                finally:
                    sys.stderr = stderr
        finally:
            sys.argv = argv


if __name__ == "__main__":
    unittest.main()
