"""What the transfer tests share: a system made as lspx-admin makes one, request
files, and runs of build/TRNBATCH with the stand-in lspx registered beside it.

With LSPX_PLATFORM=wine the same cases run the Windows build (TRNBATCH_BUILD names
build-windows) under wine64, in the Wine prefix LSPX_WINEPREFIX where lspx.dll is
registered (wine_suites.py makes one)."""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import itertools
import json
import unittest

BUILD = os.environ.get("TRNBATCH_BUILD", os.path.join(os.path.dirname(__file__), "../../../build"))
BUILD = os.path.abspath(BUILD)

# The one place that says how the programs run: "linux" (build/TRNBATCH and
# build/lspx-admin as they are) or "wine" (the .exe files under wine64).
PLATFORM = os.environ.get("LSPX_PLATFORM", "linux")
WINDOWS = PLATFORM == "wine"
EXE = ".exe" if WINDOWS else ""
TRNBATCH = os.path.join(BUILD, "TRNBATCH" + EXE)
ADMIN = os.path.join(BUILD, "lspx-admin" + EXE)
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../e2e"))
import run_wine  # noqa: E402  (the program's own Wine cases: their normalisations)


def command(program, *args):
    """The command line that runs TRNBATCH or ADMIN with args on this platform."""
    return ([WINE] if WINDOWS else []) + [program] + list(args)


def environment(**extra):
    """The environment of a run: no class registry of the caller's (lspx is found
    beside the program, or in the Wine prefix's registry), and Wine's prefix."""
    env = dict(os.environ, **extra)
    env.pop("COM_CLASS_REGISTRY", None)
    if WINDOWS:
        env.update(WINEPREFIX=os.environ["LSPX_WINEPREFIX"], WINEDEBUG="-all")
    return env


def windows_path(path):
    """The name the Windows build is given for a file of the tests' (drive Z: is /)."""
    return run_wine.windows_path(path) if WINDOWS else path


def native(data):
    """A report or message of the Windows build in the form the Linux build gives it,
    through the Wine runner's named normalisations (the ANSI code page, the words
    of system messages, Z: paths); on Linux the bytes as they are."""
    if not WINDOWS:
        return data
    for _, _, _, how in run_wine.NORMALISATIONS:
        data = how(data, os.environ.get("LSPX_WINE_CODE_PAGE", "cp1252"))
    return data


def linux_only(reason):
    """For a case that only Linux can have (symlinks, FIFOs, signals, modes)."""
    return unittest.skipIf(WINDOWS, "Linux only: " + reason)


def windows_only(reason):
    """For a case that only Windows can have (sharing, attributes, drives, Ctrl+C)."""
    return unittest.skipUnless(WINDOWS, "Windows only: " + reason)

# The kind of system the shared cases run against: sqlite, or postgresql on a
# throwaway server of the test's own.
KIND = os.environ.get("LSPX_KIND", "sqlite")

PROFILE = "CLERK"
PASSWORD = "Tr0ub4dor&3 horse"

LEVEL = ("Larkspan Express \r\n"
         "   Version 5  Release 4  Modification 0  Service Pack LX00001\r\n\r\n")


class Run:
    def __init__(self, status, stdout):
        self.status = status
        self.stdout = native(stdout)
        self.text = self.stdout.decode("utf-8", "replace")

    def normalised(self):
        """The report with the two values that change from run to run fixed."""
        text = re.sub(r"Elasped transfer time: .*\r\n", "Elasped transfer time: <elapsed>\r\n",
                      self.text)
        return re.sub(r"CompletionTime          = \d+-\d+-\d+ \d+:\d+:\d+\.\d+\r\n",
                      "CompletionTime          = <time>\r\n", text)


class TransferTest(unittest.TestCase):
    """Each test gets a directory and a system with a profile granted every table: a
    SQLite file, system.db, or a database of its own on the test server with a role."""

    # What the profile is granted: every table, both ways, unless a test says less.
    grants = ("download", "upload")
    database = "system.db"
    kind = KIND
    _numbers = itertools.count(1)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lspx-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        if self.kind == "postgresql":
            import pg_server
            self.server = pg_server.server()
            self.pg_database = "db%d_%d" % (os.getpid(), next(self._numbers))
            self.server.psql("postgres", 'DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles '
                             "WHERE rolname = '%s') THEN CREATE ROLE \"%s\" LOGIN PASSWORD "
                             "'%s'; END IF; END $$;\nCREATE DATABASE %s;\n"
                             % (PROFILE, PROFILE, PASSWORD.replace("'", "''"),
                                self.pg_database))
            self.addCleanup(self.server.psql, "postgres",
                            "DROP DATABASE IF EXISTS %s WITH (FORCE);" % self.pg_database)
            # The profile may do anything with the tables the test makes.
            self.server.psql(self.pg_database,
                             'GRANT ALL ON SCHEMA public TO "%s";\n'
                             'ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ALL ON TABLES '
                             'TO "%s";\n' % (PROFILE, PROFILE))
            # A pooler learns of the role, a standby of the database, before a run.
            self.server.target_sync()
            return
        env = environment()
        subprocess.run(command(ADMIN, "create", "system.db"), cwd=self.dir, env=env,
                       check=True)
        subprocess.run(command(ADMIN, "add", "system.db", PROFILE), cwd=self.dir, env=env,
                       check=True, input=(PASSWORD + "\n").encode())
        for way in self.grants:
            subprocess.run(command(ADMIN, "grant", "system.db", PROFILE, way, "*"),
                           cwd=self.dir, env=env, check=True)

    # --- the system ---------------------------------------------------------------
    def system_lines(self):
        """The request file's [System] keys for this test's system."""
        if self.kind == "postgresql":
            return ["Type = postgresql", "Host = " + self.server.target_host,
                    "Port = " + self.server.target_port, "Database = " + self.pg_database,
                    "ConnectTimeout = 5", "LockTimeout = 2"]
        return ["Type = sqlite", "Database = system.db"]

    def sql(self, script):
        if self.kind == "postgresql":
            self.server.psql(self.pg_database, script)
            self.server.target_sync()
            return
        db = sqlite3.connect(os.path.join(self.dir, self.database))
        try:
            db.executescript(script)
            db.commit()
        finally:
            db.close()

    def rows(self, query):
        """The rows as tuples of Python values (NULL None, numbers as numbers)."""
        if self.kind == "postgresql":
            out = self.server.psql(self.pg_database,
                                   "SELECT row_to_json(q) FROM (%s) q;" % query, "-At")
            return [tuple(json.loads(line, object_pairs_hook=lambda pairs: [v for k, v in pairs]))
                    for line in out.splitlines()]
        db = sqlite3.connect(os.path.join(self.dir, self.database))
        try:
            return db.execute(query).fetchall()
        finally:
            db.close()

    def serving(self):
        """The PostgreSQL server whose sessions serve the transfers (the standby when
        they go there), for a test that watches or holds up those sessions."""
        return getattr(self.server, "serving", self.server)

    def per_kind(self, sqlite, postgresql):
        """What differs between the kinds: a message's words, a system's own SQL."""
        return postgresql if self.kind == "postgresql" else sqlite

    def line(self, sqlite_line):
        """A request file's line number below [System]: the PostgreSQL section is longer."""
        return sqlite_line + len(self.system_lines()) - 2

    def system_files(self):
        """The files of the system in the test's directory."""
        return [] if self.kind == "postgresql" else ["system.db"]

    def upload_is_writing(self):
        """True while an upload's transaction is open."""
        if self.kind == "postgresql":
            return self.server.psql(self.pg_database,
                                    "SELECT count(*) FROM pg_stat_activity WHERE "
                                    "application_name = 'TRNBATCH' AND query LIKE 'COPY%';",
                                    "-At").strip() != "0"
        return os.path.exists(self.path("system.db-journal"))

    # --- files --------------------------------------------------------------------
    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def request(self, name, direction, pc_file, table=None, query=None, format="csv",
                header=None, charset=None, options=""):
        lines = ["[Request]", "Direction = " + direction,
                 "[System]"] + self.system_lines() + [
                 "[Server]", ("Table = " + table) if table else ("Query = " + query),
                 "[PC File]", "File = " + pc_file, "Format = " + format]
        if header is not None:
            lines.append("Header = " + header)
        if charset is not None:
            lines.append("Charset = " + charset)
        text = "\n".join(lines) + "\n" + options
        return self.write(name, text)

    # --- runs ---------------------------------------------------------------------
    def transfer(self, request, profile=PROFILE, password=PASSWORD):
        if self.kind == "postgresql":
            self.server.target_sync()
        def run():
            return subprocess.run(command(TRNBATCH, request, profile, password), cwd=self.dir,
                                  env=environment(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        result = run()
        if WINDOWS and (result.returncode, result.stdout) == (1, b""):
            # TRNBATCH never ends with 1 without its report: Wine itself did not start
            # it (seen now and then on a busy machine), so nothing ran. Once more.
            result = run()
        stderr = result.stderr
        if WINDOWS:
            # glibc's loader, under Wine, now and then asserts as the process ends once
            # the report is out (another thread of Wine's loading a library meanwhile).
            stderr = re.sub(rb"Inconsistency detected by ld\.so: dl-fini\.c:[^\n]*\n", b"",
                            stderr)
        self.assertEqual(stderr, b"", "nothing goes to standard error")
        if password:
            self.assertNotIn(password.encode(), result.stdout, "the password is never shown")
            for name in os.listdir(self.dir):
                if not os.path.isfile(os.path.join(self.dir, name)):
                    continue  # a FIFO or a directory that a case made
                with open(os.path.join(self.dir, name), "rb") as f:
                    self.assertNotIn(password.encode(), f.read(), "nor written to a file")
        return Run(result.returncode, result.stdout)


def success(request, rows, tables=0, warnings="FALSE", errors="FALSE", data_errors=()):
    """The whole report of a successful run."""
    text = (LEVEL + "Transfer request %s SUCCESSFUL.\r\n\r\n"
            "   Elasped transfer time: <elapsed>\r\n" % request)
    return text + results(rows, tables, warnings, errors, data_errors)


def failure(request, status, description, data_errors=(), warnings="FALSE", errors="FALSE"):
    """The whole report of a failed run: one message, the results with nothing moved."""
    text = (LEVEL + "Transfer request %s FAILED.\r\n\r\n"
            "     hr:          %d\r\n"
            "     Description: %s\r\n"
            "     Source:      lspx.DatabaseTransfer\r\n"
            "\r\n1 Larkspan Error Messages:\r\n   %s\r\n\r\n" % (request, status, description,
                                                               description))
    return text + results(0, 0, warnings, errors, data_errors)


TYPES = {1: "lspdtWarningTruncation = 1", 2: "lspdtWarningRounding\t= 2",
         3: "lspdtWarningMissingData\t= 3", 4: "lspdtWarningUntranslatableField\t= 4",
         5: "lspdtErrorTruncation\t= 5", 6: "lspdtErrorRounding\t= 6",
         7: "lspdtErrorMissingData\t= 7", 8: "lspdtErrorUntranslatableField\t= 8"}


def results(rows, tables, warnings, errors, data_errors):
    text = ("   CompletionTime          = <time>\r\n"
            "   Rows Transferred        = %d\r\n"
            "   HTML Tables Transferred = %d\r\n"
            "   Data Warnings Occurred  = %s\r\n"
            "   Data Errors Occurred    = %s\r\n" % (rows, tables, warnings, errors))
    if data_errors:
        text += "   Data Error/Warning Messages:\r\n"
        for kind, row, column in data_errors:
            text += ("      Error Type:    %s\r\n      Error Row:     %d\r\n"
                     "      Error Column:  %d\r\n\r\n" % (TYPES[kind], row, column))
    return text


def sqlite_only(reason):
    """For a case that shows what only the SQLite kind does (its files, its messages)."""
    return unittest.skipIf(KIND != "sqlite", reason)


def system_where(test):
    """How the failure messages name the test's system."""
    if test.kind == "postgresql":
        return "PostgreSQL server %s, port %s, database %s" % (
            test.server.target_host, test.server.target_port, test.pg_database)
    return "System %s/system.db" % test.dir
