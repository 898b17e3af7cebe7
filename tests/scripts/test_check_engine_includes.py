"""The engine's include check fails on what it is there to catch: an arrow back up,
an arrow between two kinds of system, a circle of units, an include of no file."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-engine-includes.py")


def check(files):
    with tempfile.TemporaryDirectory() as engine:
        for path, includes in files.items():
            os.makedirs(os.path.join(engine, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(engine, path), "w") as f:
                f.writelines('#include "engine/%s"\n' % name for name in includes)
        return subprocess.run([sys.executable, SCRIPT, engine], capture_output=True, text=True)


CLEAN = {
    "base/status.h": [],
    "platform/converter.h": [],
    "platform/posix/converter.cc": ["platform/converter.h", "base/status.h"],
    "pcfile/charset.h": ["base/status.h"],
    "core/system.h": ["pcfile/charset.h"],
    "sqlite/system.h": ["core/system.h"],
    "postgresql/system.h": ["core/system.h"],
    "open_system.cc": ["sqlite/system.h", "postgresql/system.h"],
}


class CheckEngineIncludes(unittest.TestCase):
    def test_a_tree_that_keeps_the_map_passes(self):
        result = check(CLEAN)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_fault_fails_and_is_named(self):
        cases = [
            ("arrow back up", {"pcfile/charset.h": ["base/status.h", "core/system.h"]},
             "pcfile/charset.h (pcfile) includes core/system.h (core)"),
            ("a platform half up", {"platform/posix/converter.cc": ["pcfile/charset.h"]},
             "platform/posix/converter.cc (platform) includes pcfile/charset.h (pcfile)"),
            ("one kind to another", {"sqlite/system.h": ["core/system.h", "postgresql/system.h"]},
             "sqlite/system.h (sqlite) includes postgresql/system.h (postgresql)"),
            ("circle of units", {"sqlite/grants.h": [], "sqlite/grants.cc": ["sqlite/profiles.h"],
                                 "sqlite/profiles.h": [], "sqlite/profiles.cc": ["sqlite/grants.h"]},
             "circle: sqlite/grants -> sqlite/profiles -> sqlite/grants"),
            ("no such file", {"core/system.h": ["core/missing.h"]},
             "core/system.h includes core/missing.h, which is no file of the engine"),
            ("no room of the map", {"util/strings.h": []},
             "util/strings.h is in no room of the map"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                result = check(dict(CLEAN, **change))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
