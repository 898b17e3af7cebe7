"""What a download's PC file names decides what is replaced: a regular file is
replaced whole (through any links to it), anything else is written in place; a
killed download leaves nothing beside its target."""
import os
import signal
import stat
import subprocess
import threading
import time
import unittest

from lspx_case import PASSWORD, PROFILE, TRNBATCH, TransferTest, failure, sqlite_only, success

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


class Targets(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql(ROWS)

    def download(self, pc_file, options=""):
        self.request("t.dtf", "download", pc_file, table="t", options=options)
        return self.transfer("t.dtf")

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

    def refused(self, pc_file, what):
        self.request("t.dtf", "download", pc_file, table="t")
        request = self.read("t.dtf")
        self.assertEqual(self.transfer("t.dtf").normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/%s is %s, which the download would replace; nothing was "
            "read or written. Name another File in [PC File]." % (self.dir, pc_file, what)))
        self.assertEqual(self.read("t.dtf"), request)
        self.assertEqual(self.rows("SELECT * FROM t ORDER BY id"), [(1, "a"), (2, "b")])

    def test_the_request_file_is_never_replaced(self):
        self.refused("t.dtf", "the request file")

    @sqlite_only("only a SQLite system is a file that a download could name")
    def test_the_system_is_never_replaced(self):
        os.symlink("system.db", self.path("link.csv"))
        os.link(self.path("system.db"), self.path("hard.csv"))
        for pc_file in ("system.db", "link.csv", "hard.csv"):
            with self.subTest(pc_file=pc_file):
                self.refused(pc_file, "the system's own file %s/system.db" % self.dir)
                self.assertTrue(os.path.islink(self.path("link.csv")))


class Kills(TransferTest):
    """A download killed while it writes leaves the directory as it was."""

    def setUp(self):
        super().setUp()
        # About 45 MB of CSV: long enough to be caught while writing.
        self.sql("CREATE TABLE big (id INTEGER PRIMARY KEY, text TEXT);" +
                 numbered(self, "big", 500000))
        self.request("big.dtf", "download", "big.csv", table="big")

    def writing(self, process):
        """True once the process has a file open beside the target."""
        fds = "/proc/%d/fd" % process.pid
        try:
            for fd in os.listdir(fds):
                try:
                    link = os.readlink(os.path.join(fds, fd))
                except OSError:
                    continue
                if link.startswith(self.dir + "/") and not link.endswith("system.db"):
                    return True
        except OSError:
            pass
        return False

    def test_a_kill_leaves_nothing_behind(self):
        for number in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
            for delay in (0, 0.05, 0.2):
                with self.subTest(signal=number.name, delay=delay):
                    self.write("big.csv", "old\r\n")
                    before = sorted(os.listdir(self.dir))
                    env = dict(os.environ)
                    env.pop("COM_CLASS_REGISTRY", None)
                    process = subprocess.Popen([TRNBATCH, "big.dtf", PROFILE, PASSWORD],
                                               cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
                    # Generous bounds: a loaded machine or a sanitizer build is slow.
                    deadline = time.monotonic() + 60
                    seen = False
                    while time.monotonic() < deadline:
                        if self.writing(process):
                            seen = True
                            break
                        if process.poll() is not None:
                            break  # done before it could be seen writing
                        time.sleep(0.001)
                    self.assertTrue(seen or process.poll() is not None,
                                    "the download started writing")
                    if seen:
                        time.sleep(delay)
                        process.send_signal(number)
                    status = process.wait(60)
                    self.assertIn(status, (-number, 0))
                    # The old file, or (when the signal came after the rename) the
                    # whole new one; never a part.
                    contents = self.read("big.csv")
                    if contents != b"old\r\n":
                        self.assertEqual(len(contents.splitlines()), 500000)
                        self.assertTrue(contents.endswith(b"500000,%080d\r\n" % 500000))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)


if __name__ == "__main__":
    unittest.main()
