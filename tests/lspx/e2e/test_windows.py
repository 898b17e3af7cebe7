"""What only Windows has: a target another program holds open without sharing, the
read-only attribute, drive-qualified and \\\\?\\ paths, and Ctrl+C during a download.
Each leaves the old file as it was and nothing beside it."""
import os
import signal
import subprocess
import time
import unittest

from lspx_case import (BUILD, LEVEL, PASSWORD, PROFILE, TRNBATCH, WINE, TransferTest, command,
                       environment, failure, native, success, windows_only, windows_path)

ROWS = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b');"
CSV = b"1,a\r\n2,b\r\n"
OLD = b"old\r\n"


@windows_only("sharing modes, file attributes, drive letters and console events are Windows'")
class Windows(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql(ROWS)

    def download(self, pc_file):
        self.request("t.dtf", "download", pc_file, table="t")
        return self.transfer("t.dtf")

    def listing(self):
        return sorted(os.listdir(self.dir))

    def hold(self, name, access, share):
        """Another Windows program holds name open with that access and share mode
        until the returned function lets it go."""
        ready = self.path("held")
        holder = subprocess.Popen([WINE, os.path.join(BUILD, "hold_file.exe"), name, access,
                                   share, ready], cwd=self.dir, env=environment(),
                                  stdin=subprocess.PIPE)

        def release():
            holder.stdin.close()
            holder.wait(30)
        self.addCleanup(release)
        deadline = time.monotonic() + 30
        while not os.path.exists(ready):
            self.assertIsNone(holder.poll(), "hold_file did not open %s" % name)
            self.assertLess(time.monotonic(), deadline, "hold_file did not open %s" % name)
            time.sleep(0.02)
        os.remove(ready)
        return release

    def test_a_target_held_without_sharing_is_named_and_kept(self):
        # (access the other program has, what it shares, replaced): a file is replaced
        # only where its holder shares deleting it too, as ReplaceFileW must.
        cases = [("read", "none", False), ("write", "none", False), ("read", "read", False),
                 ("read", "readwrite", False), ("read", "all", True), ("write", "all", True)]
        self.request("t.dtf", "download", "t.csv", table="t")
        for access, share, replaced in cases:
            with self.subTest(access=access, share=share):
                self.write("t.csv", OLD)
                before = self.listing()
                release = self.hold("t.csv", access, share)
                try:
                    run = self.transfer("t.dtf")
                finally:
                    release()
                if replaced:
                    self.assertEqual(run.normalised(), success("t.dtf", 2))
                    self.assertEqual(self.read("t.csv"), CSV)
                else:
                    self.assertEqual(run.normalised(), failure(
                        "t.dtf", -2147220733,
                        "PC file %s/t.csv cannot be written: another program has it open; "
                        "the file was left as it was." % self.dir))
                    self.assertEqual(self.read("t.csv"), OLD)
                self.assertEqual(self.listing(), before)

    def test_a_read_only_target_is_kept(self):
        path = self.write("t.csv", OLD)
        # Wine keeps the read-only attribute as a file without write permission.
        os.chmod(path, 0o444)
        self.request("t.dtf", "download", "t.csv", table="t")
        before = self.listing()
        run = self.transfer("t.dtf")
        self.assertEqual(run.normalised(), failure(
            "t.dtf", -2147220733,
            "PC file %s/t.csv cannot be written: Permission denied; the file was left as it "
            "was." % self.dir))
        self.assertEqual(run.status, 4)
        self.assertEqual(self.read("t.csv"), OLD)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o444)
        self.assertEqual(self.listing(), before)

    def test_drive_qualified_and_long_paths(self):
        # Linux names have at most 255 bytes each: a long path is many folders deep.
        deep = self.path("/".join(["d" * 60] * 5))
        os.makedirs(deep)
        long_target = os.path.join(deep, "out.csv")
        self.assertGreater(len(windows_path(long_target)), 260)
        # (what the request names, the file written)
        cases = [(windows_path(self.path("out.csv")), self.path("out.csv")),
                 ("Z:" + self.path("slashes.csv"), self.path("slashes.csv")),
                 ("\\\\?\\" + windows_path(self.path("prefixed.csv")), self.path("prefixed.csv")),
                 (windows_path(long_target), long_target),
                 ("\\\\?\\" + windows_path(deep + "/prefixed.csv"), deep + "/prefixed.csv")]
        for named, written in cases:
            with self.subTest(named=named):
                self.assertEqual(self.download(named).normalised(), success("t.dtf", 2))
                with open(written, "rb") as f:
                    self.assertEqual(f.read(), CSV)
                # ... and read back by an upload of the same name.
                self.request("t.dtt", "upload", named, table="t",
                             options="[Options]\nMode = replace\n")
                self.assertEqual(self.transfer("t.dtt").normalised(), success("t.dtt", 2))
        self.assertEqual(sorted(os.listdir(deep)), ["out.csv", "prefixed.csv"])

    def test_a_drive_qualified_system_and_request(self):
        self.write("t.dtf", "[Request]\nDirection = download\n[System]\nType = sqlite\n"
                   "Database = %s\n[Server]\nTable = t\n[PC File]\nFile = t.csv\n"
                   "Format = csv\n" % windows_path(self.path("system.db")))
        request = windows_path(self.path("t.dtf"))
        self.assertEqual(self.transfer(request).normalised(), success(self.path("t.dtf"), 2))
        self.assertEqual(self.read("t.csv"), CSV)

    def test_names_in_a_request_are_beside_it_with_either_separator(self):
        # The request in a folder of its own, named from the test's folder with a
        # backslash: its relative names are found beside it, not in the current folder.
        os.makedirs(self.path("sub/out"))
        for separator in ("\\", "/"):
            with self.subTest(separator=separator):
                self.write("sub/t.dtf", "[Request]\nDirection = download\n[System]\n"
                           "Type = sqlite\nDatabase = ..%ssystem.db\n[Server]\nTable = t\n"
                           "[PC File]\nFile = out%st.csv\nFormat = csv\n"
                           % (separator, separator))
                self.assertEqual(self.transfer("sub\\t.dtf").normalised(),
                                 success("sub\\t.dtf", 2))
                self.assertEqual(self.read("sub/out/t.csv"), CSV)
                os.remove(self.path("sub/out/t.csv"))
        self.assertFalse(os.path.exists(self.path("out")))

    def test_ctrl_c_during_a_download_keeps_the_old_file(self):
        # Rows that never end: the download is still writing whenever Ctrl+C comes.
        self.request("big.dtf", "download", "big.csv",
                     query="WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                     "SELECT x AS id, printf('%080d', x) AS text FROM n")
        self.write("big.csv", OLD)
        before = self.listing()
        process = subprocess.Popen(command(TRNBATCH, "big.dtf", PROFILE, PASSWORD),
                                   cwd=self.dir, env=environment(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 60
        while self.listing() == before:
            self.assertIsNone(process.poll(), "the download ended by itself")
            self.assertLess(time.monotonic(), deadline, "the download wrote nothing")
            time.sleep(0.01)
        time.sleep(0.2)
        self.assertIsNone(process.poll(), "the download ended by itself")
        # Wine turns SIGINT into the console's Ctrl+C event for the process.
        process.send_signal(signal.SIGINT)
        try:
            stdout, stderr = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("Ctrl+C did not end the download")
        # The system's handler ends the process (Windows with STATUS_CONTROL_C_EXIT,
        # Wine's with 0): the report stops before any outcome.
        self.assertEqual((native(stdout), stderr), (LEVEL.encode(), b""))
        self.assertEqual(self.read("big.csv"), OLD)
        self.assertEqual(self.listing(), before)


if __name__ == "__main__":
    unittest.main()
