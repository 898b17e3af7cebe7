"""The password on the command line: once TRNBATCH has converted it, the process's
argument list no longer shows it (as `ps` and /proc/PID/cmdline read it), while
the component still receives it whole.

    python3 test_password_argument.py BUILD
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = None
PASSWORD = "S3cret-pa55word"


class PasswordArgument(unittest.TestCase):
    def test_cleared_from_the_argument_list_while_the_transfer_runs(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "calls.log")
            scenario = os.path.join(work, "scenario.ini")
            with open(scenario, "w") as f:
                # The component refuses any other password, and takes its time.
                f.write("[DatabaseTransfer]\nPassword = %s\nDurationMs = 4000\n"
                        "[Log]\nPath = %s\n" % (PASSWORD, log))
            with open(os.path.join(work, "req.dtf"), "w") as f:
                f.write("request\n")
            env = dict(os.environ, LSPX_SCENARIO=scenario,
                       COM_CLASS_REGISTRY=os.path.join(BUILD, "scripted-classes.reg"))
            process = subprocess.Popen([os.path.join(BUILD, "TRNBATCH"), "req.dtf", "CLERK",
                                        PASSWORD], cwd=work, env=env,
                                       stdout=subprocess.PIPE)
            try:
                deadline = time.time() + 10
                while time.time() < deadline:
                    if os.path.exists(log) and b"Transfer" in open(log, "rb").read():
                        break
                    time.sleep(0.02)
                else:
                    self.fail("the transfer did not start")
                with open("/proc/%d/cmdline" % process.pid, "rb") as f:
                    arguments = f.read()
            finally:
                stdout, _ = process.communicate(timeout=30)
            self.assertNotIn(PASSWORD.encode(), arguments)
            self.assertEqual(arguments.split(b"\0")[1:3], [b"req.dtf", b"CLERK"])
            self.assertEqual(process.returncode, 0, stdout)
            self.assertIn(b"put_Password length=%d" % len(PASSWORD), open(log, "rb").read())
            self.assertNotIn(PASSWORD.encode(), stdout)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
