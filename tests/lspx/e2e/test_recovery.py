"""A system stays whole: an upload killed part-way is undone by the next transfer of
either direction, and a system that cannot be used now says why."""
import os
import pwd
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

from lspx_case import (PASSWORD, PROFILE, TRNBATCH, WINDOWS, Run, TransferTest, command,
                       environment, failure, linux_only, sqlite_only, success)

ROWS = 2000
SYSTEM_STATUS = -2147220734

# Writes to the system named by its argument and dies before it commits.
KILLED_WRITER = """
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA cache_size = 1")
db.execute("BEGIN")
db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
           "INSERT INTO t SELECT 'row ' || i FROM n")
os._exit(0)
"""


class KilledUpload(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE big (id INTEGER PRIMARY KEY, note TEXT);" + self.per_kind(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d)"
            " INSERT INTO big SELECT i, 'kept ' || i FROM n;",
            "INSERT INTO big SELECT i, 'kept ' || i FROM generate_series(1, %d) i;") % ROWS)
        # Far more than SQLite's page cache holds, so that the killed upload has
        # written into the system file itself, not only its journal.
        with open(self.path("many.csv"), "w") as f:
            for i in range(ROWS + 1, ROWS + 150001):
                f.write("%d,%s\r\n" % (i, "x" * 200))
        self.request("many.dtt", "upload", "many.csv", table="big",
                     options="[Options]\nMode = replace\n")
        self.request("big.dtf", "download", "big.csv", table="big")
        self.write("one.csv", "9999999,new\r\n")
        self.request("one.dtt", "upload", "one.csv", table="big")

    def kill_upload(self):
        """Starts the upload and kills it once it has changed the system file, or on a
        server, once its COPY (after emptying the table) is under way."""
        system = self.path("system.db")
        size = os.path.getsize(system) if self.kind == "sqlite" else 0
        env = environment()
        upload = subprocess.Popen(command(TRNBATCH, "many.dtt", PROFILE, PASSWORD),
                                  cwd=self.dir, env=env, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        try:
            while (os.path.getsize(system) == size if self.kind == "sqlite"
                   else not self.upload_is_writing()):
                self.assertIsNone(upload.poll(), "the upload ended before it could be killed")
                self.assertLess(time.monotonic(), deadline, "the upload never wrote")
                time.sleep(0.001)
        finally:
            upload.send_signal(signal.SIGKILL)
            upload.wait()
        if self.kind != "sqlite":
            return  # the server undoes the transaction of a connection that is gone
        journal = system + "-journal"
        self.assertTrue(os.path.exists(journal), "the killed upload leaves its journal")
        # As private as the system file, under Wine too: the mode Wine makes a file
        # with follows the DACL it is given.
        system_mode, journal_mode = (os.stat(name).st_mode & 0o777
                                     for name in (system, journal))
        self.assertEqual(journal_mode, system_mode, "the journal is as private as the system")
        self.assertEqual(journal_mode & 0o007, 0, "others may not read the journal")

    def test_the_next_transfer_of_either_direction_undoes_it(self):
        for request, rows, kept in [("big.dtf", ROWS, ROWS), ("one.dtt", 1, ROWS + 1)]:
            with self.subTest(request=request):
                self.kill_upload()
                run = self.transfer(request)
                self.assertEqual(run.normalised(), success(request, rows))
                self.assertFalse(os.path.exists(self.path("system.db-journal")))
                self.assertEqual(self.rows("SELECT count(*), min(note) FROM big"),
                                 [(kept, "kept 1")])
        self.assertEqual(self.read("big.csv").count(b"\r\n"), ROWS)
        if self.kind == "sqlite":
            self.assertEqual(self.rows("PRAGMA integrity_check"), [("ok",)])


@sqlite_only("a SQLite system's file and its lock; PostgreSQL's lock is its own case")
class UnusableSystem(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('data');")

    def test_a_locked_system_says_so_after_the_wait(self):
        request = self.request("t.dtf", "download", "t.csv", table="t")
        holder = sqlite3.connect(self.path("system.db"), isolation_level=None)
        try:
            holder.execute("BEGIN EXCLUSIVE")
            started = time.monotonic()
            run = self.transfer("t.dtf")
            waited = time.monotonic() - started
        finally:
            holder.close()
        self.assertGreaterEqual(waited, 5)
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure(
            "t.dtf", SYSTEM_STATUS,
            "Request file %s, line 5: system %s is locked by another process, which still "
            "held it after 5 seconds; nothing was read or written. Run the transfer again when "
            "that process is done." % (request, self.path("system.db"))))
        self.assertFalse(os.path.exists(self.path("t.csv")))

    def test_an_upload_behind_a_reader_waits_once_and_says_what_to_do(self):
        # The upload takes the lock that writing needs at once, waits for it once, and
        # says what happened: not a bare "database is locked" at the commit.
        self.write("t.csv", "new\r\n")
        self.request("t.dtt", "upload", "t.csv", table="t")
        reader = sqlite3.connect(self.path("system.db"), isolation_level=None)
        try:
            reader.execute("BEGIN")
            reader.execute("SELECT * FROM t").fetchall()
            run = self.transfer("t.dtt")
        finally:
            reader.close()
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure(
            "t.dtt", SYSTEM_STATUS,
            "System %s is locked by another process, which still held it after 5 seconds; "
            "nothing was written to table t. Run the transfer again when that process is "
            "done." % self.path("system.db")))
        self.assertEqual(self.rows("SELECT x FROM t"), [("data",)])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "a full disk: a small file system mounted for the run alone")
    @linux_only("a tmpfs mounted in a mount namespace of the run's own")
    def test_a_full_system_is_named_not_a_row(self):
        os.mkdir(self.path("full"))
        self.write("many.csv", "".join("%06d %s\r\n" % (i, "x" * 100) for i in range(20000)))
        request = self.request("many.dtt", "upload", "many.csv", table="t")
        with open(request) as f:
            self.write("many.dtt", f.read().replace("system.db", "full/system.db"))
        # The system on a file system of 64 KiB, in a mount namespace of the run's own,
        # copied back out afterwards.
        env = environment()
        script = ('mount -t tmpfs -o size=64k tmpfs full && cp system.db full/ && '
                  '"$0" many.dtt "$1" "$2"; status=$?; cp full/system.db after.db; '
                  'exit $status')
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, TRNBATCH, PROFILE,
                                 PASSWORD], cwd=self.dir, env=env, stdout=subprocess.PIPE)
        run = Run(result.returncode, result.stdout)
        self.assertEqual(run.normalised(), failure(
            "many.dtt", SYSTEM_STATUS,
            "System %s/full/system.db cannot be written: the disk that holds it is full; "
            "nothing was written to table t. Free space on that disk, then run the "
            "transfer again." % self.dir))
        self.database = "after.db"
        self.assertEqual(self.rows("SELECT x FROM t"), [("data",)])
        self.assertEqual(self.rows("PRAGMA integrity_check"), [("ok",)])

    @linux_only("POSIX modes and another user")
    @unittest.skipUnless(os.geteuid() == 0, "runs the transfers as another user")
    def test_permissions_are_named_where_they_are_the_cause(self):
        # As a user other than the files' owner: which permission is missing, and that
        # the system is the cause, not a row of the PC file.
        nobody = pwd.getpwnam("nobody")
        system = self.path("sys/system.db")
        folder = self.path("sys")
        cases = [
            # (what, mode of the system file, of its folder, WAL mode, direction, message)
            ("a file this user may not read", 0o600, 0o755, False, "download",
             "Request file {request}, line 5: system {system} cannot be opened: unable to "
             "open database file (this user may not read the file)."),
            ("a folder this user may not search", 0o666, 0o700, False, "download",
             "Request file {request}, line 5: system {system} cannot be opened: unable to "
             "open database file (this user may not search the folder {folder})."),
            ("a file this user may not write", 0o644, 0o777, False, "upload",
             "System {system} cannot be written: this user may not write the file; nothing "
             "was written to table t. Run the upload as a user who may write the system's "
             "file and its folder."),
            ("a folder this user may not write", 0o666, 0o755, False, "upload",
             "System {system} cannot be written: this user may not write its folder "
             "{folder}, where SQLite keeps the files of a transaction beside it; nothing "
             "was written to table t. Run the upload as a user who may write the system's "
             "file and its folder."),
            ("a killed upload's journal in a file this user may not write", 0o644, 0o777,
             False, "download",
             "Request file {request}, line 5: system {system} holds an upload that was cut "
             "short, and this process may not write the file to undo it; nothing was read "
             "or written. Run the transfer as a user who may write it."),
            ("WAL mode in a folder this user may not write", 0o666, 0o755, True, "download",
             "Request file {request}, line 5: system {system} cannot be read: this user may "
             "not write its folder {folder}, where SQLite keeps the files of a transaction "
             "beside it; nothing was read or written. Run the transfer as a user who may "
             "write the file and its folder."),
        ]
        os.chmod(self.dir, 0o755)
        os.mkdir(folder)
        shutil.copy(self.path("system.db"), system)
        self.write("t.csv", "new\r\n")
        os.chown(self.path("t.csv"), nobody.pw_uid, nobody.pw_gid)
        for what, file_mode, folder_mode, wal, direction, message in cases:
            with self.subTest(what):
                name = "t.dtt" if direction == "upload" else "t.dtf"
                request = self.request(name, direction, "t.csv", table="t")
                with open(request) as f:
                    self.write(name, f.read().replace("system.db", "sys/system.db"))
                os.chmod(folder, 0o755)
                with sqlite3.connect(system) as db:
                    db.execute("PRAGMA journal_mode = %s" % ("wal" if wal else "delete"))
                if "journal" in what:
                    # A process that dies inside its transaction leaves the journal.
                    subprocess.run([sys.executable, "-c", KILLED_WRITER, system], check=True)
                    self.assertTrue(os.path.exists(system + "-journal"))
                os.chmod(system, file_mode)
                os.chmod(folder, folder_mode)
                before = self.read("sys/system.db")
                env = environment()
                result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                         "--clear-groups", TRNBATCH, name, PROFILE, PASSWORD],
                                        cwd=self.dir, env=env, stdout=subprocess.PIPE)
                run = Run(result.returncode, result.stdout)
                status = -2147220734
                self.assertEqual(run.normalised(), failure(name, status, message.format(
                    request=request, system=system, folder=folder)))
                os.chmod(folder, 0o755)
                self.assertEqual(self.read("sys/system.db"), before)
                with sqlite3.connect(system) as db:
                    db.execute("SELECT count(*) FROM t").fetchall()  # undoes the journal

    def test_a_file_that_is_no_system_says_what_it_is(self):
        self.write("notes.db", "Shopping: bread, milk, eggs.\n" * 10)
        plain = sqlite3.connect(self.path("plain.db"))
        plain.execute("CREATE TABLE t (x TEXT)")
        plain.close()
        cases = [
            ("notes.db", "is not a SQLite database; nothing was read or written. Name a "
                         "system made with lspx-admin create."),
            ("plain.db", "is a SQLite database but not a system: it has no profile table; "
                         "nothing was read or written. Make systems with lspx-admin create."),
        ]
        for database, message in cases:
            for name, direction in [("t.dtf", "download"), ("t.dtt", "upload")]:
                with self.subTest(database=database, direction=direction):
                    self.write("t.csv", "x\r\n")
                    request = self.request(name, direction, "t.csv", table="t")
                    with open(request) as f:
                        text = f.read().replace("system.db", database)
                    self.write(name, text)
                    before = self.read(database)
                    run = self.transfer(name)
                    self.assertEqual(run.normalised(), failure(
                        name, SYSTEM_STATUS, "Request file %s, line 5: system %s %s"
                        % (request, self.path(database), message)))
                    self.assertEqual(self.read(database), before)
                    self.assertEqual(self.read("t.csv"), b"x\r\n")


if __name__ == "__main__":
    unittest.main()
