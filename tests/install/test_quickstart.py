"""The README's quick start, run as it stands in a fresh copy of the clone's
examples beside the build: the first ```sh block after its "## Quick start"."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "../.."))
BUILD = os.path.abspath(os.environ.get("TRNBATCH_BUILD", os.path.join(SOURCE, "build")))
PASSWORD = "demo-password"


def quick_start():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## Quick start\n", 1)[1]
    return re.search(r"```sh\n(.*?)```", section, re.S).group(1)


def grants_supported():
    result = subprocess.run([os.path.join(BUILD, "lspx-admin"), "--help"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return b"grant" in result.stdout


class QuickStart(unittest.TestCase):
    def test_runs_as_written(self):
        clone = tempfile.mkdtemp(prefix="trnbatch-quickstart-")
        self.addCleanup(shutil.rmtree, clone, True)
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(clone, "examples"))
        os.symlink(BUILD, os.path.join(clone, "build"))
        lines = quick_start().splitlines()
        if not grants_supported():
            # An lspx-admin from before grants: a new profile may transfer already.
            lines = [line for line in lines if " grant " not in line]
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        # Not at a terminal, lspx-admin takes the password from standard input.
        result = subprocess.run(["sh", "-e", "-c", "\n".join(lines)], cwd=clone, env=env,
                                input=(PASSWORD + "\n").encode(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertIn(b"Transfer request quickstart/customers.dtf SUCCESSFUL.\r\n",
                      result.stdout)
        self.assertIn(b"   Rows Transferred        = 5\r\n", result.stdout)
        self.assertIn(b"id,name,city,credit,since\r\n1,", result.stdout)


if __name__ == "__main__":
    unittest.main()
