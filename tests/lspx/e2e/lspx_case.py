"""What the transfer tests share: a system made as lspx-admin makes one, request
files, and runs of build/TRNBATCH with the stand-in lspx registered beside it."""
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("TRNBATCH_BUILD", os.path.join(os.path.dirname(__file__), "../../../build"))
BUILD = os.path.abspath(BUILD)
TRNBATCH = os.path.join(BUILD, "TRNBATCH")
ADMIN = os.path.join(BUILD, "lspx-admin")

PROFILE = "CLERK"
PASSWORD = "Tr0ub4dor&3 horse"

LEVEL = ("Larkspan Express \r\n"
         "   Version 5  Release 4  Modification 0  Service Pack LX00001\r\n\r\n")


class Run:
    def __init__(self, status, stdout):
        self.status = status
        self.stdout = stdout
        self.text = stdout.decode("utf-8", "replace")

    def normalised(self):
        """The report with the two values that change from run to run fixed."""
        text = re.sub(r"Elasped transfer time: .*\r\n", "Elasped transfer time: <elapsed>\r\n",
                      self.text)
        return re.sub(r"CompletionTime          = \d+-\d+-\d+ \d+:\d+:\d+\.\d+\r\n",
                      "CompletionTime          = <time>\r\n", text)


class TransferTest(unittest.TestCase):
    """Each test gets a directory with a system, system.db, and a profile granted
    every table."""

    database = "system.db"
    # What the profile is granted: every table, both ways, unless a test says less.
    grants = ("download", "upload")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lspx-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        subprocess.run([ADMIN, "create", "system.db"], cwd=self.dir, check=True)
        subprocess.run([ADMIN, "add", "system.db", PROFILE], cwd=self.dir, check=True,
                       input=(PASSWORD + "\n").encode())
        for way in self.grants:
            subprocess.run([ADMIN, "grant", "system.db", PROFILE, way, "*"], cwd=self.dir,
                           check=True)

    # --- the system ---------------------------------------------------------------
    def sql(self, script):
        db = sqlite3.connect(os.path.join(self.dir, self.database))
        try:
            db.executescript(script)
            db.commit()
        finally:
            db.close()

    def rows(self, query):
        db = sqlite3.connect(os.path.join(self.dir, self.database))
        try:
            return db.execute(query).fetchall()
        finally:
            db.close()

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
                 "[System]", "Type = sqlite", "Database = system.db",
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
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        result = subprocess.run([TRNBATCH, request, profile, password], cwd=self.dir, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stderr, b"", "nothing goes to standard error")
        if password:
            self.assertNotIn(password.encode(), result.stdout, "the password is never shown")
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
