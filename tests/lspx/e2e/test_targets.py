"""What a download's PC file names decides what is replaced: a regular file is
replaced whole (through any links to it), anything else is written in place; a
killed download leaves nothing beside its target."""
import ctypes
import os
import pwd
import resource
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

from lspx_case import (PASSWORD, PROFILE, TRNBATCH, Run, TransferTest, command, environment,
                       WINDOWS, failure, linux_only, sqlite_only, success)

ROWS = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"


def numbered(test, table, rows, first=1):
    """SQL that fills table (id, text) with rows from first on, each text the id in 80
    digits."""
    return test.per_kind(
        "WITH RECURSIVE n(x) AS (SELECT %d UNION ALL SELECT x + 1 FROM n WHERE x < %d)"
        " INSERT INTO %s SELECT x, printf('%%080d', x) FROM n;" % (first, rows, table),
        "INSERT INTO %s SELECT x, lpad(x::text, 80, '0') FROM generate_series(%d, %d) x;"
        % (table, first, rows))
CSV = b"1,a\r\n2,b\r\n"
PR_SET_PDEATHSIG = 1


class Targets(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql(ROWS)

    def download(self, pc_file, options=""):
        self.request("t.dtf", "download", pc_file, table="t", options=options)
        return self.transfer("t.dtf")

    @linux_only("POSIX modes and owners (a read-only target has its Windows test)")
    def test_a_regular_file_keeps_its_mode_and_owner(self):
        path = self.write("t.csv", "old\r\n")
        os.chmod(path, 0o604)
        owner = (1234, 5678) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(path, *owner)
        run = self.download("t.csv")
        self.assertEqual(run.normalised(), success("t.dtf", 2))
        info = os.lstat(path)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o604)
        self.assertEqual((info.st_uid, info.st_gid), owner)
        self.assertEqual(self.read("t.csv"), CSV)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["t.csv", "t.dtf"] +
                                                              self.system_files()))

    @linux_only("symbolic links")
    def test_a_link_is_followed_and_kept(self):
        # (link, where it points, the file that gets the rows)
        os.mkdir(self.path("data"))
        cases = [
            ("to-file.csv", "data/file.csv", "data/file.csv"),
            ("dangling.csv", "data/new.csv", "data/new.csv"),
            ("chain.csv", "to-file.csv", "data/file.csv"),
            ("absolute.csv", self.path("data/abs.csv"), "data/abs.csv"),
        ]
        self.write("data/file.csv", "old\r\n")
        os.chmod(self.path("data/file.csv"), 0o640)
        self.write("data/abs.csv", "old\r\n")
        for link, points_to, written in cases:
            os.symlink(points_to, self.path(link))
        for link, points_to, written in cases:
            with self.subTest(link):
                run = self.download(link)
                self.assertEqual(run.normalised(), success("t.dtf", 2))
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(os.readlink(self.path(link)), points_to)
                self.assertEqual(self.read(written), CSV)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("data/file.csv")).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.path("data"))), ["abs.csv", "file.csv", "new.csv"])

    @linux_only("/dev/null and symbolic links")
    def test_a_device_is_written_not_replaced(self):
        os.symlink("/dev/null", self.path("null.csv"))
        before = os.stat("/dev/null")
        run = self.download("null.csv")
        self.assertEqual(run.normalised(), success("t.dtf", 2))
        after = os.stat("/dev/null")
        self.assertTrue(stat.S_ISCHR(after.st_mode))
        self.assertEqual((after.st_ino, after.st_rdev), (before.st_ino, before.st_rdev))
        self.assertEqual(os.readlink(self.path("null.csv")), "/dev/null")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["null.csv", "t.dtf"] +
                                                              self.system_files()))

    @linux_only("FIFOs")
    def test_a_fifo_is_written_as_a_stream(self):
        fifo = self.path("pipe.csv")
        os.mkfifo(fifo)
        got = []

        def read():
            with open(fifo, "rb") as f:
                got.append(f.read())
        reader = threading.Thread(target=read)
        reader.start()
        run = self.download("pipe.csv")
        reader.join(10)
        self.assertEqual(run.normalised(), success("t.dtf", 2))
        self.assertEqual(got, [CSV])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    @linux_only("/dev/null and symbolic links")
    def test_a_stream_says_what_a_failure_leaves(self):
        # The rows go out in 1 MiB pieces: a stream has the first pieces when the
        # last row's data error fails the transfer.
        self.sql("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);" +
                 numbered(self, "notes", 30000) + "INSERT INTO notes VALUES (30001, '5 €');")
        os.symlink("/dev/null", self.path("null.csv"))
        self.request("t.dtf", "download", "null.csv", table="notes", charset="ISO-8859-1",
                     options="[Options]\nDataErrors = fail\n")
        run = self.transfer("t.dtf")
        self.assertEqual(run.normalised(), failure(
            "t.dtf", -2147220732,
            "1 data error or warning, and the request asks that any fail the transfer: "
            "PC file %s/null.csv: what was written to it before stays there, as it is not a "
            "file that can be replaced." % self.dir,
            data_errors=[(4, 30001, 2)], warnings="TRUE"))

    def test_a_directory_is_refused(self):
        os.mkdir(self.path("out.csv"))
        run = self.download("out.csv")
        self.assertEqual(run.normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/out.csv cannot be written: Is a directory; the file was left as it "
            "was." % self.dir))
        self.assertEqual(os.listdir(self.path("out.csv")), [])

    @sqlite_only("the transfer runs as another user, who is handed the SQLite system; the "
                 "test server's socket is the test's own")
    @linux_only("POSIX modes, owners and another user (Windows has its read-only test)")
    def test_a_file_the_user_may_not_write_is_kept(self):
        # Every file here is in a folder the user may write, which is not enough.
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("running as root, and no setpriv to run as another user")
            user = pwd.getpwnam("nobody")
            uid, gid = user.pw_uid, user.pw_gid
            for name in [""] + os.listdir(self.dir):
                os.chown(self.path(name), uid, gid)
            run_as = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"]
        else:
            uid, gid = os.getuid(), os.getgid()
            run_as = []
        # (file, mode, owned by the user running the transfer, replaced)
        cases = [("own-read-only.csv", 0o444, True, False),
                 ("others.csv", 0o644, False, False),
                 ("others-read-only.csv", 0o444, False, False),
                 ("own.csv", 0o644, True, True),
                 ("others-writable.csv", 0o666, False, True)]
        self.request("t.dtf", "download", "out.csv", table="t")
        os.chown(self.path("t.dtf"), uid, gid)
        env = environment()
        for name, mode, own, replaced in cases:
            with self.subTest(name):
                if not own and os.geteuid() != 0:
                    self.skipTest("another user's file takes root to make")
                path = self.write(name, "old\r\n")
                owner = (uid, gid) if own else (0, 0)
                os.chown(path, *owner)
                os.chmod(path, mode)
                os.symlink(name, self.path("out.csv"))
                try:
                    result = subprocess.run(run_as + command(TRNBATCH, "t.dtf", PROFILE,
                                                             PASSWORD),
                                            cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                finally:
                    os.unlink(self.path("out.csv"))
                self.assertEqual(result.stderr, b"")
                run = Run(result.returncode, result.stdout)
                if replaced:
                    self.assertEqual(run.normalised(), success("t.dtf", 2))
                    self.assertEqual(self.read(name), CSV)
                    continue
                self.assertEqual(run.normalised(), failure(
                    "t.dtf", -2147220733,
                    "PC file %s/out.csv cannot be written: Permission denied; the file was "
                    "left as it was." % self.dir))
                self.assertEqual(run.status, 4)
                self.assertEqual(self.read(name), b"old\r\n")
                info = os.stat(path)
                self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                                 owner + (mode,))

    @linux_only("RLIMIT_FSIZE and SIGXFSZ")
    def test_a_file_size_limit_fails_the_download_and_keeps_the_file(self):
        # Past RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the
        # process with no report; the write fails instead, and says why.
        self.sql("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);" +
                 numbered(self, "notes", 30000))
        self.write("notes.csv", "old\r\n")
        self.request("t.dtf", "download", "notes.csv", table="notes")
        env = environment()
        result = subprocess.run(
            command(TRNBATCH, "t.dtf", PROFILE, PASSWORD), cwd=self.dir, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20)))
        self.assertEqual(result.stderr, b"")
        run = Run(result.returncode, result.stdout)
        self.assertEqual(run.normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/notes.csv cannot be written: File too large; the file was left as "
            "it was." % self.dir))
        self.assertEqual(run.status, 4)
        self.assertEqual(self.read("notes.csv"), b"old\r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["notes.csv", "t.dtf"] +
                                                              self.system_files()))

    def refused(self, pc_file, what, rows=((1, "a"), (2, "b"))):
        self.request("t.dtf", "download", pc_file, table="t")
        request = self.read("t.dtf")
        self.assertEqual(self.transfer("t.dtf").normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/%s is %s, which the download would replace; nothing was "
            "read or written. Name another File in [PC File]." % (self.dir, pc_file, what)))
        self.assertEqual(self.read("t.dtf"), request)
        self.assertEqual(self.rows("SELECT * FROM t ORDER BY id"), list(rows))

    def test_the_request_file_is_never_replaced(self):
        self.refused("t.dtf", "the request file")

    @sqlite_only("only a SQLite system is a file that a download could name")
    def test_the_system_is_never_replaced(self):
        os.link(self.path("system.db"), self.path("hard.csv"))
        cases = [("system.db", "system.db"), ("hard.csv", "system.db"),
                 ("system.db-journal", "system.db-journal"), ("system.db-wal", "system.db-wal"),
                 ("system.db-shm", "system.db-shm")]
        if not WINDOWS:  # symbolic links are Linux's
            os.symlink("system.db", self.path("link.csv"))
            # The journal is away between uploads: its name alone is the system's.
            os.symlink("system.db-journal", self.path("to-journal.csv"))
            cases += [("link.csv", "system.db"), ("to-journal.csv", "system.db-journal")]
        for pc_file, own in cases:
            with self.subTest(pc_file=pc_file):
                self.refused(pc_file, "the system's own file %s/%s" % (self.dir, own))
                self.assertEqual(os.path.islink(self.path("link.csv")), not WINDOWS)
                self.assertFalse(os.path.exists(self.path("system.db-journal")))

    @sqlite_only("only a SQLite system is a file that a download could name")
    def test_a_live_write_ahead_log_is_never_replaced(self):
        # Another process keeps the log and its shared memory in place, with a
        # committed row that is in the log only. (Its own process: this one reads
        # every file after each run, and closing any of the system's files drops
        # the locks that keep the log.)
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1])\n"
             "db.execute('PRAGMA journal_mode = WAL')\n"
             "db.execute('PRAGMA wal_autocheckpoint = 0')\n"
             "db.execute(\"INSERT INTO t VALUES (3, 'c')\")\n"
             "db.commit()\n"
             "print('ready', flush=True)\n"
             "sys.stdin.read()\n", self.path("system.db")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait, 60)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), b"ready\n")
        wal = self.read("system.db-wal")
        os.link(self.path("system.db-wal"), self.path("wal-hard.csv"))
        cases = [("system.db-wal", "system.db-wal"), ("wal-hard.csv", "system.db-wal")]
        if not WINDOWS:  # symbolic links are Linux's
            os.symlink("system.db-shm", self.path("to-shm.csv"))
            cases.append(("to-shm.csv", "system.db-shm"))
        for pc_file, own in cases:
            with self.subTest(pc_file=pc_file):
                self.refused(pc_file, "the system's own file %s/%s" % (self.dir, own),
                             [(1, "a"), (2, "b"), (3, "c")])
                self.assertEqual(self.read("system.db-wal"), wal)

    @linux_only("symbolic links")
    @sqlite_only("only a SQLite system is a file that a download could name")
    def test_the_system_by_a_link_still_has_its_files_beside_the_database(self):
        # SQLite keeps the journal beside the file the link leads to.
        os.mkdir(self.path("data"))
        os.rename(self.path("system.db"), self.path("data/system.db"))
        os.symlink("data/system.db", self.path("linked.db"))
        self.write("t.dtf", "[Request]\nDirection = download\n[System]\nType = sqlite\n"
                   "Database = linked.db\n[Server]\nTable = t\n[PC File]\n"
                   "File = data/system.db-journal\nFormat = csv\n")
        self.assertEqual(self.transfer("t.dtf").normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/data/system.db-journal is the system's own file "
            "%s/data/system.db-journal, which the download would replace; nothing was "
            "read or written. Name another File in [PC File]." % (self.dir, self.dir)))
        self.assertFalse(os.path.exists(self.path("data/system.db-journal")))


@linux_only("signals and /proc (Windows has its Ctrl+C test)")
class Kills(TransferTest):
    """A download killed while it writes leaves the directory as it was."""

    # Rows that never end: the download is still writing whenever the signal comes.
    ENDLESS = ("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
               "SELECT x AS id, %s AS text FROM n")
    # What an endless download may write before the kernel stops it (SIGXFSZ, which
    # fails the test), should the test be slow to send its signal.
    MOST_BYTES = 1 << 30

    def setUp(self):
        super().setUp()
        self.request("big.dtf", "download", "big.csv", query=self.ENDLESS % self.per_kind(
            "printf('%080d', x)", "lpad(x::text, 80, '0')"))

    def written_beside(self, process):
        """How many bytes the process has written to a file open beside the target;
        None while it has none open."""
        fds = "/proc/%d/fd" % process.pid
        try:
            for fd in os.listdir(fds):
                try:
                    link = os.readlink(os.path.join(fds, fd))
                    if link.startswith(self.dir + "/") and not link.endswith("system.db"):
                        return os.stat(os.path.join(fds, fd)).st_size
                except OSError:
                    continue
        except OSError:
            pass
        return None

    def start(self):
        def limits():
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.MOST_BYTES, self.MOST_BYTES))
            # It goes with the test, should the test go first.
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        env = environment()
        process = subprocess.Popen(command(TRNBATCH, "big.dtf", PROFILE, PASSWORD),
                                   cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=limits)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def test_a_kill_leaves_nothing_behind(self):
        for number in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
            for delay in (0, 0.05, 0.2):
                with self.subTest(signal=number.name, delay=delay):
                    self.write("big.csv", "old\r\n")
                    before = sorted(os.listdir(self.dir))
                    process = self.start()
                    # Generous bounds: a loaded machine or a sanitizer build is slow.
                    deadline = time.monotonic() + 60
                    while not self.written_beside(process):
                        self.assertIsNone(process.poll(), "the download ended by itself")
                        self.assertLess(time.monotonic(), deadline, "the download wrote nothing")
                        time.sleep(0.001)
                    time.sleep(delay)
                    self.assertIsNone(process.poll(), "the download ended by itself")
                    process.send_signal(number)
                    self.assertEqual(process.wait(60), -number)
                    self.assertEqual(self.read("big.csv"), b"old\r\n")
                    self.assertEqual(sorted(os.listdir(self.dir)), before)


if __name__ == "__main__":
    unittest.main()
