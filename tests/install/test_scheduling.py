"""The scheduling guide, run as written: the blocks of docs/scheduling.md marked
`<!-- test_scheduling: NAME -->` are run by root with a throwaway job's user, and
the job then runs as that user through the password wrapper, as the guide says and
as its crontab line does.

Only the names that must differ on a test machine are replaced, the same way in
every block: the user `trnbatch` by a throwaway one, `/srv/trnbatch` by a folder of
the test's, and, for a tree installed with cmake --install rather than the Debian
package, `/usr/bin/`, `/usr/libexec/trnbatch/` and `/usr/share/doc/trnbatch/` by
that tree's. Making a user needs root, so the test skips otherwise; CI runs it as
root."""
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "../.."))
BUILD = os.path.abspath(os.environ.get("TRNBATCH_BUILD", os.path.join(SOURCE, "build")))
INSTALLED = os.environ.get("TRNBATCH_INSTALLED")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
LIBEXEC_DIR = os.environ.get("TRNBATCH_LIBEXEC_DIR", "libexec/trnbatch")
GUIDE = os.path.join(SOURCE, "docs/scheduling.md")
# The password that the guide writes into the password file.
PASSWORD = "the password"


def guide_blocks():
    """The guide's marked blocks by name: the fenced block after each marker."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    return dict(re.findall(r"<!-- test_scheduling: (\w+)[^\n]*-->\n```\w*\n(.*?)```", text,
                           re.S))


class Substitutions:
    def __init__(self, user, srv, prefix):
        self.user = user
        self.paths = [("/srv/trnbatch", srv)]
        if prefix != "/usr":
            self.paths += [("/usr/bin/", prefix + "/bin/"),
                           ("/usr/libexec/trnbatch/", prefix + "/" + LIBEXEC_DIR + "/"),
                           ("/usr/share/doc/trnbatch/", prefix + "/share/doc/trnbatch/")]

    def apply(self, block):
        # The user's name is the word trnbatch that is no part of a path or a name.
        block = re.sub(r"(?<![\w/.@-])trnbatch(?![\w/.@-])", self.user, block)
        for old, new in self.paths:
            block = block.replace(old, new)
        return block


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "the guide's commands make a user, which needs root (CI runs as root)")
class SchedulingGuide(unittest.TestCase):
    def setUp(self):
        for program in ("useradd", "userdel", "runuser", "sqlite3"):
            if shutil.which(program) is None:
                self.fail("the guide needs %s, which scripts/test.sh installs" % program)
        # Searchable by the job's user, who runs the installed programs from here.
        self.scratch = tempfile.mkdtemp(prefix="guide-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        os.chmod(self.scratch, 0o755)
        if INSTALLED:
            self.prefix = INSTALLED
        else:
            self.prefix = os.path.join(self.scratch, "usr")
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", self.prefix], check=True,
                           stdout=subprocess.DEVNULL)
        self.srv = os.path.join(self.scratch, "srv")
        self.user = "trnbatch-guide-%d" % os.getpid()
        # Registered before the user exists, so that a failure anywhere removes it.
        self.addCleanup(self.remove_user)
        self.substitutions = Substitutions(self.user, self.srv, self.prefix)
        self.blocks = guide_blocks()
        self.assertEqual(sorted(self.blocks), ["crontab", "setup", "try"])

    def remove_user(self):
        subprocess.run(["userdel", self.user], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["groupdel", self.user], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def environment(self):
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        env.pop("CREDENTIALS_DIRECTORY", None)
        if self.prefix != "/usr":
            env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + env.get("PATH", "")
        return env

    def run_block(self, name, arguments=None):
        """Runs the named block with sh -e as root; the password, for lspx-admin's
        questions, is on standard input as a user would type it."""
        script = self.substitutions.apply(self.blocks[name])
        return subprocess.run(arguments or ["sh", "-e", "-c", script], cwd=self.scratch,
                              env=self.environment(), input=(PASSWORD + "\n").encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def assert_owned_by_the_user(self, path, mode):
        info = os.stat(path)
        self.assertEqual((pwd.getpwuid(info.st_uid).pw_name, oct(stat.S_IMODE(info.st_mode))),
                         (self.user, oct(mode)), path)

    def assert_downloaded(self):
        csv = os.path.join(self.srv, "customers.csv")
        self.assertEqual(pwd.getpwuid(os.stat(csv).st_uid).pw_name, self.user)
        with open(csv, "rb") as f:
            self.assertTrue(f.read().startswith(b"id,name,city,credit,since\r\n1,"))

    def test_the_guide_runs_as_written(self):
        setup = self.run_block("setup")
        self.assertEqual(setup.returncode, 0, setup.stdout + setup.stderr)
        self.assert_owned_by_the_user(self.srv, 0o700)
        self.assertEqual(sorted(os.listdir(self.srv)),
                         ["clerk.password", "customers.dtf", "demo.db"])
        for name in os.listdir(self.srv):
            self.assert_owned_by_the_user(os.path.join(self.srv, name), 0o600)

        # The trial run, as the job's user through the wrapper.
        tried = self.run_block("try")
        self.assertNotIn(PASSWORD.encode(), tried.stdout + tried.stderr)
        self.assertEqual((tried.returncode, tried.stderr), (0, b""), tried.stdout)
        request = os.path.join(self.srv, "customers.dtf")
        self.assertIn(("Transfer request %s SUCCESSFUL.\r\n" % request).encode(), tried.stdout)
        self.assertIn(b"   Rows Transferred        = 5\r\n", tried.stdout)
        self.assert_downloaded()

        # The crontab line's command, as cron runs it for the job's user.
        os.remove(os.path.join(self.srv, "customers.csv"))
        line = self.substitutions.apply(self.blocks["crontab"]).strip()
        command = line.split(None, 5)[5]
        cron = self.run_block("crontab", ["runuser", "-u", self.user, "--", "sh", "-c", command])
        self.assertEqual((cron.returncode, cron.stdout, cron.stderr), (0, b"", b""))
        self.assert_downloaded()
        with open(os.path.join(self.srv, "customers.log"), "rb") as f:
            log = f.read()
        self.assertNotIn(PASSWORD.encode(), log)
        self.assertIn(("Transfer request %s SUCCESSFUL.\r\n" % request).encode(), log)


if __name__ == "__main__":
    unittest.main()
