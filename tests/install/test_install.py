"""An installed tree as a user gets it: installed with cmake --install and moved
elsewhere, or (TRNBATCH_INSTALLED=/usr) the Debian package. Real transfers run
from another folder with no setting, directly and through the password wrapper."""
import os
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/lspx/e2e"))
from lspx_case import Run, success  # noqa: E402

BUILD = os.path.abspath(os.environ.get("TRNBATCH_BUILD", os.path.join(SOURCE, "build")))
INSTALLED = os.environ.get("TRNBATCH_INSTALLED")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
LIBRARY_DIR = os.environ.get("TRNBATCH_LIBRARY_DIR", "lib/trnbatch")
LIBEXEC_DIR = os.environ.get("TRNBATCH_LIBEXEC_DIR", "libexec/trnbatch")

PROFILE = "CLERK"
PASSWORD = "Tr0ub4dor&3 horse"


def clean_environment():
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    return env


def grants_supported(admin):
    """Whether this lspx-admin keeps grants (its --help lists the command)."""
    result = subprocess.run([admin, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return b"grant" in result.stdout


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="trnbatch-install-")
        if INSTALLED:
            cls.prefix = INSTALLED
        else:
            # Installed to one prefix, then moved: nothing may point at either the
            # build tree or the first prefix.
            first = os.path.join(cls.scratch, "first")
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", first], check=True,
                           stdout=subprocess.DEVNULL)
            cls.prefix = os.path.join(cls.scratch, "moved")
            os.rename(first, cls.prefix)
        cls.trnbatch = os.path.join(cls.prefix, "bin/TRNBATCH")
        cls.admin = os.path.join(cls.prefix, "bin/lspx-admin")
        cls.wrapper = os.path.join(cls.prefix, LIBEXEC_DIR, "run-with-password-file")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def setUp(self):
        # A system with the demonstration tables, in a folder of its own.
        self.data = tempfile.mkdtemp(prefix="data-", dir=self.scratch)
        self.elsewhere = tempfile.mkdtemp(prefix="elsewhere-", dir=self.scratch)
        self.addCleanup(shutil.rmtree, self.data, True)
        self.addCleanup(shutil.rmtree, self.elsewhere, True)
        for name in ("customers.dtf", "demo-system.sql"):
            shutil.copy(os.path.join(SOURCE, "examples", name), self.data)
        subprocess.run([self.admin, "create", "demo.db"], cwd=self.data, check=True)
        db = sqlite3.connect(os.path.join(self.data, "demo.db"))
        with open(os.path.join(self.data, "demo-system.sql"), encoding="utf-8") as f:
            db.executescript(f.read())
        db.commit()
        db.close()
        subprocess.run([self.admin, "add", "demo.db", PROFILE], cwd=self.data, check=True,
                       input=(PASSWORD + "\n").encode())
        if grants_supported(self.admin):
            subprocess.run([self.admin, "grant", "demo.db", PROFILE, "download", "customers"],
                           cwd=self.data, check=True)
        self.request = os.path.join(self.data, "customers.dtf")

    def run_program(self, arguments):
        result = subprocess.run(arguments, cwd=self.elsewhere, env=clean_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)
        return result

    def assert_downloaded(self, result):
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(Run(0, result.stdout).normalised(), success(self.request, 5))
        with open(os.path.join(self.data, "customers.csv"), "rb") as f:
            self.assertTrue(f.read().startswith(b"id,name,city,credit,since\r\n"))

    def test_layout(self):
        for name in ["bin/TRNBATCH", "bin/lspx-admin", LIBRARY_DIR + "/liblspx.so",
                     LIBRARY_DIR + "/libcompat.so", LIBRARY_DIR + "/classes.reg",
                     LIBEXEC_DIR + "/run-with-password-file", "share/man/man1/TRNBATCH.1.gz",
                     "share/man/man5/trnbatch-request.5.gz", "share/man/man8/lspx-admin.8.gz",
                     "share/doc/trnbatch/scheduling.md", "share/doc/trnbatch/README.md",
                     "share/doc/trnbatch/copyright", "share/doc/trnbatch/changelog.Debian.gz"]:
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, name)))
        if not INSTALLED:
            # The libraries stay off the linker's default path.
            self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "lib"))), ["trnbatch"])

    def test_installed_readme_is_the_users_and_its_quick_start_runs(self):
        with open(os.path.join(self.prefix, "share/doc/trnbatch/README.md"),
                  encoding="utf-8") as f:
            readme = f.read()
        # The developer's README speaks of the clone's scripts and build tree.
        for developer_word in ("scripts/", "build/", "ctest"):
            with self.subTest(word=developer_word):
                self.assertNotIn(developer_word, readme)
        block = re.search(r"\n## Quick start\n.*?```sh\n(.*?)```", readme, re.S).group(1)
        if self.prefix != "/usr":
            block = block.replace("/usr/share/doc/trnbatch/",
                                  os.path.join(self.prefix, "share/doc/trnbatch/"))
        env = clean_environment()
        env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + env.get("PATH", "")
        # Not at a terminal, lspx-admin takes the password from standard input.
        result = subprocess.run(["sh", "-e", "-c", block], cwd=self.elsewhere, env=env,
                                input=b"demo-password\n",
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
        request = os.path.join(self.elsewhere, "quickstart/customers.dtf")
        self.assertIn(("Transfer request %s SUCCESSFUL.\r\n" % request).encode(), result.stdout)
        self.assertIn(b"   Rows Transferred        = 5\r\n", result.stdout)
        self.assertIn(b"id,name,city,credit,since\r\n1,", result.stdout)

    def test_no_runpath_into_the_build_tree(self):
        for name in ["bin/TRNBATCH", "bin/lspx-admin", LIBRARY_DIR + "/liblspx.so",
                     LIBRARY_DIR + "/libcompat.so"]:
            with self.subTest(name=name):
                dynamic = subprocess.run(["readelf", "-d", os.path.join(self.prefix, name)],
                                         check=True, stdout=subprocess.PIPE, text=True).stdout
                for line in dynamic.splitlines():
                    if "RPATH" in line or "RUNPATH" in line:
                        path = line.split("[", 1)[1].rstrip("]")
                        self.assertTrue(path.startswith("$ORIGIN"), line)
                        self.assertNotIn(BUILD, line)

    def test_transfer_from_another_folder_with_no_setting(self):
        self.assert_downloaded(self.run_program([self.trnbatch, self.request, PROFILE,
                                                 PASSWORD]))

    def test_wrapper_reads_the_password_file(self):
        for text in (PASSWORD + "\nsecond line\n", PASSWORD + "\r\n", PASSWORD):
            with self.subTest(text=text.replace(PASSWORD, "PASSWORD")):
                password_file = os.path.join(self.data, "clerk.password")
                with open(password_file, "w", newline="") as f:
                    f.write(text)
                os.chmod(password_file, 0o600)
                self.assert_downloaded(self.run_program([self.wrapper, self.request, PROFILE,
                                                         password_file]))

    def test_wrapper_refuses_and_transfers_nothing(self):
        password_file = os.path.join(self.data, "clerk.password")
        cases = [
            ("group may read", PASSWORD + "\n", 0o640, [password_file],
             b"is open to other users"),
            ("others may read", PASSWORD + "\n", 0o604, [password_file],
             b"is open to other users"),
            ("empty first line", "\n" + PASSWORD + "\n", 0o600, [password_file],
             b"has no password on its first line"),
            ("missing file", None, None, [password_file + ".absent"],
             b"cannot read the password file"),
            ("too few arguments", None, None, [], b"usage: run-with-password-file"),
        ]
        for name, text, mode, rest, message in cases:
            with self.subTest(name):
                if text is not None:
                    with open(password_file, "w") as f:
                        f.write(text)
                    os.chmod(password_file, mode)
                result = self.run_program([self.wrapper, self.request, PROFILE] + rest)
                self.assertEqual(result.returncode, 4)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr)
                self.assertIn(b"run-with-password-file", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.data, "customers.csv")))

    def acl_supported(self):
        if shutil.which("setfacl") is None:
            return False
        probe = os.path.join(self.data, "acl-probe")
        open(probe, "w").close()
        supported = subprocess.run(["setfacl", "-m", "u:%d:r" % os.getuid(), probe],
                                   stderr=subprocess.DEVNULL).returncode == 0
        os.remove(probe)
        return supported

    def password_file_with_acl(self, folder, mode, entries):
        """A password file of the mode, then with the ACL entries (setfacl -m), then
        chmod again when `mode` is a pair (the second mode sets the ACL's mask)."""
        path = os.path.join(folder, "clerk.password")
        if os.path.exists(path):
            os.remove(path)
        with open(path, "w") as f:
            f.write(PASSWORD + "\n")
        first, then = mode if isinstance(mode, tuple) else (mode, None)
        os.chmod(path, first)
        if entries:
            subprocess.run(["setfacl", "-m", ",".join(entries), path], check=True)
        if then is not None:
            os.chmod(path, then)
        return path

    def assert_refused_as_open(self, result):
        self.assertEqual((result.returncode, result.stdout), (4, b""))
        self.assertIn(b"is open to other users", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.data, "customers.csv")))

    def test_wrapper_reads_acl_entries(self):
        if not self.acl_supported():
            self.skipTest("setfacl (Debian's acl) is missing or this file system has no ACLs")
        owner = os.getuid()
        other = 65534 if owner != 65534 else 65533
        # (what, mode, ACL entries, whether the wrapper takes the file)
        cases = [
            ("another user may read", 0o600, ["u:%d:r" % other], False),
            ("a named group may read", 0o600, ["g:%d:r" % other], False),
            ("the owning group may read", 0o600, ["g::r"], False),
            ("others may read", 0o600, ["o::r"], False),
            ("an entry for the owner only", 0o600, ["u:%d:r" % owner], True),
            ("another user's entry masked by chmod 600", (0o600, 0o600),
             ["u:%d:r" % other], True),
        ]
        for name, mode, entries, taken in cases:
            with self.subTest(name):
                csv = os.path.join(self.data, "customers.csv")
                if os.path.exists(csv):
                    os.remove(csv)
                password_file = self.password_file_with_acl(self.data, mode, entries)
                result = self.run_program([self.wrapper, self.request, PROFILE, password_file])
                if taken:
                    self.assert_downloaded(result)
                else:
                    self.assert_refused_as_open(result)

    def test_wrapper_trusts_systemd_credentials_only_inside_their_folder(self):
        if not self.acl_supported():
            self.skipTest("setfacl (Debian's acl) is missing or this file system has no ACLs")
        # As systemd's LoadCredential= leaves it: mode 0400 and an ACL entry for the
        # unit's user, which shows as group bits.
        other = 65534 if os.getuid() != 65534 else 65533
        credentials = os.path.join(self.scratch, "credentials-%s" % os.path.basename(self.data))
        os.mkdir(credentials, 0o700)
        self.addCleanup(shutil.rmtree, credentials, True)
        outside = tempfile.mkdtemp(prefix="outside-", dir=self.scratch)
        self.addCleanup(shutil.rmtree, outside, True)
        entries = ["u:%d:r" % other]
        credential = self.password_file_with_acl(credentials, 0o400, entries)
        leaked = self.password_file_with_acl(outside, 0o400, entries)
        os.symlink(leaked, os.path.join(credentials, "link"))
        os.symlink(credentials, os.path.join(outside, "credentials"))
        # (what, $CREDENTIALS_DIRECTORY, the password file given, whether it is taken)
        cases = [
            ("a credential of the unit", credentials, credential, True),
            ("the folder named through a symlink", os.path.join(outside, "credentials"),
             credential, True),
            ("no credentials folder", None, credential, False),
            ("a symlink out of the folder", credentials, os.path.join(credentials, "link"),
             False),
            ("a path leading out with ..", credentials,
             os.path.join(credentials, "..", os.path.basename(outside), "clerk.password"),
             False),
        ]
        for name, directory, password_file, taken in cases:
            with self.subTest(name):
                csv = os.path.join(self.data, "customers.csv")
                if os.path.exists(csv):
                    os.remove(csv)
                env = clean_environment()
                env.pop("CREDENTIALS_DIRECTORY", None)
                if directory is not None:
                    env["CREDENTIALS_DIRECTORY"] = directory
                result = subprocess.run([self.wrapper, self.request, PROFILE, password_file],
                                        cwd=self.elsewhere, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertNotIn(PASSWORD.encode(), result.stdout + result.stderr)
                if taken:
                    self.assert_downloaded(result)
                else:
                    self.assert_refused_as_open(result)

    def test_request_file_closed_to_the_user_as_the_man_page_says(self):
        # What TRNBATCH(1) says of a request file the user may not read, or that lies
        # behind a folder the user may not search. Root may read anything, so as
        # root the runs are made as nobody.
        as_user = []
        if os.geteuid() == 0:
            if shutil.which("runuser") is None:
                self.skipTest("runuser (util-linux) is needed to run as nobody")
            as_user = ["runuser", "-u", "nobody", "--"]
            for folder in (self.scratch, self.data):
                os.chmod(folder, 0o755)
        closed = tempfile.mkdtemp(prefix="closed-", dir=self.scratch)
        shutil.copy(self.request, closed)
        behind = os.path.join(closed, "customers.dtf")
        os.chmod(closed, 0o000)
        self.addCleanup(os.chmod, closed, 0o700)
        os.chmod(self.request, 0o000)
        not_found = (b"\r\nOpen of transfer request failed with return code 2: "
                     b"The file could not be found.\r\r\n\r\n\r")
        cannot_read = ("Request file %s cannot be read: Permission denied." %
                       self.request).encode()
        # (what, the request file, what the report holds)
        cases = [
            ("behind a folder the user may not search: not found", behind, not_found),
            ("found, but not readable: the library's open failure", self.request,
             cannot_read),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                result = self.run_program(as_user + [self.trnbatch, request, PROFILE,
                                                     PASSWORD])
                self.assertEqual((result.returncode, result.stderr), (4, b""))
                if expected is not_found:
                    self.assertEqual(result.stdout, not_found)
                else:
                    self.assertIn(("Transfer request %s FAILED.\r\n" % request).encode(),
                                  result.stdout)
                    self.assertIn(b"     hr:          -2147220735\r\n", result.stdout)
                    self.assertIn(expected, result.stdout)
                self.assertFalse(os.path.exists(os.path.join(self.data, "customers.csv")))

    @unittest.skipUnless(INSTALLED == "/usr", "the units name the Debian package's paths; "
                         "sh scripts/test-package.sh (CI's package stage) runs this test "
                         "against the package installed")
    def test_systemd_units_verify_against_the_installed_programs(self):
        units = os.path.join(SOURCE, "examples/systemd")
        result = subprocess.run(["systemd-analyze", "verify"] +
                                [os.path.join(units, name) for name in sorted(os.listdir(units))
                                 if name.endswith((".service", ".timer"))],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
