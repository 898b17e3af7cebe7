"""Every kind of value makes the trip through a spreadsheet file: download a table
to XLSX, upload the file into an empty copy of the table, and the stored values
and their types are the same. A value that a number cell cannot hold exactly goes
as a text cell, with a data warning naming its row and column, and still comes back.
openpyxl reads every downloaded cell as the value and type the table holds, and a
file that openpyxl or LibreOffice saved again from the download uploads the same
rows."""
import datetime
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

from openpyxl_module import openpyxl

from lspx_case import KIND, TransferTest, success

BLOB = "BYTEA" if KIND == "postgresql" else "BLOB"
COLUMNS = ("id INTEGER PRIMARY KEY, i INTEGER, s SMALLINT, g BIGINT, d NUMERIC(12,2), "
           "r DOUBLE PRECISION, t TEXT, v VARCHAR(20), day DATE, at TIMESTAMP, b " + BLOB)
NAMES = ["i", "s", "g", "d", "r", "t", "v", "day", "at", "b"]
INF = float("inf")


def literal(value):
    """A value as an SQL literal that both kinds of system read alike."""
    if value is None:
        return "NULL"
    if isinstance(value, bytes):
        if KIND == "postgresql":
            return "decode('%s', 'hex')" % value.hex()
        return "x'%s'" % value.hex()
    if isinstance(value, float):
        if value in (INF, -INF):
            sign = "-" if value < 0 else ""
            return ("CAST('%sInfinity' AS DOUBLE PRECISION)" % sign if KIND == "postgresql"
                    else sign + "9e999")
        return repr(value)
    if isinstance(value, (int,)):
        return str(value)
    return "'%s'" % str(value).replace("'", "''")


# Rows of (i, s, g, d, r, t, v, day, at, b) with every kind of value, its edges, and
# text that a spreadsheet would take for something else.
EDGES = [
    (2147483647, 32767, 9007199254740991, 9999999999.99, 0.1, "0042", "=SUM(A1:A2)",
     "2024-02-29", "2026-12-25 03:51:08", b"\x00\xff"),
    (-2147483648, -32768, -9007199254740991, -0.05, 1e300, "+49 30 1234567", "-5",
     "1900-01-01", "1900-01-01 00:00:00", b""),
    (0, 0, 0, 0, 5e-324, "@user", "1e3", "1900-03-01", "2000-02-29 23:59:59.5", bytes(range(256))),
    (None, None, None, None, None, None, None, None, None, None),
    (1, 1, 1, 725842.5, 1 / 3, "", "", "9999-12-31", "9999-12-31 23:59:59", b"a"),
    (2, 2, 2, 12, -2.5, "Grüße, 日本 🎉", " blanks kept ", "2026-12-25",
     "2026-12-25 12:00:00.123456", b"\x0a\x0d"),
    (3, 3, 3, 0.01, 123456789012345.0, "line\r\nbreak\tand tab", "TRUE", "1999-12-31",
     "1999-12-31 23:59:59.999999", b"\x7f"),
    (4, 4, 4, 1, 2.0, "x" * 32767, "#N/A", "2001-09-09", "2001-09-09 01:46:40", b"\xde\xad"),
]

# More rows of values that no number cell holds exactly at their printed digits.
TEXT_CELLED = [
    (5, 5, 9223372036854775807, 1, INF, "big", "big", "2026-01-01", "2026-01-01 00:00:00",
     b"\x01"),
    (5, 5, -9223372036854775808, 1, -INF, "big", "big", "2026-01-01", "2026-01-01 00:00:00",
     b"\x01"),
]
ROWS = list(enumerate(EDGES + TEXT_CELLED, start=1))

# The cells that go down as text: (row, column) of the numbers of more than 15
# significant digits (what a spreadsheet shows of a number), the reals it has no
# number for, the dates before 1 March 1900 (Excel's serials there count a day that
# never was) and the timestamps finer than the millisecond a date cell shows.
TEXT_CELLS = {(1, "g"), (2, "g"), (2, "day"), (2, "at"), (3, "r"), (5, "r"), (6, "at"),
              (7, "at"), (9, "g"), (9, "r"), (10, "g"), (10, "r")}
# Each a data warning (4) at its row (from 1, the header not counted) and column
# (from 1, id the first).
WARNINGS = sorted((4, row, NAMES.index(name) + 2) for row, name in TEXT_CELLS)


class XlsxRoundTrip(TransferTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE v (%s); CREATE TABLE back (%s);" % (COLUMNS, COLUMNS))

    def insert(self, table, rows):
        self.sql("".join("INSERT INTO %s (id, %s) VALUES (%d, %s);"
                         % (table, ", ".join(NAMES), id, ", ".join(literal(x) for x in row))
                         for id, row in rows))

    def stored(self, table):
        """Each row's values, exact: their types and Python forms on SQLite (-0.0
        apart from 0.0), their text on PostgreSQL, whose columns fix their types."""
        if self.kind == "postgresql":
            return self.rows("SELECT id, %s FROM %s ORDER BY id"
                             % (", ".join("CAST(%s AS TEXT)" % name for name in NAMES), table))
        db = sqlite3.connect(self.path("system.db"))
        try:
            columns = ", ".join("typeof(%s), %s" % (name, name) for name in NAMES)
            return [(row[0],) + tuple((row[k], repr(row[k + 1])) for k in range(1, len(row), 2))
                    for row in db.execute("SELECT id, %s FROM %s ORDER BY id"
                                          % (columns, table))]
        finally:
            db.close()

    def down_and_up(self, pc_file, warnings=()):
        """Downloads v to pc_file and uploads it into back: both reports as expected."""
        rows = len(self.stored("v"))
        self.request("down.dtf", "download", pc_file, table="v", format="xlsx", header="yes")
        run = self.transfer("down.dtf")
        self.assertEqual(run.normalised(), success(
            "down.dtf", rows, warnings="TRUE" if warnings else "FALSE", data_errors=warnings))
        self.request("up.dtt", "upload", pc_file, table="back", format="xlsx", header="yes")
        run = self.transfer("up.dtt")
        self.assertEqual(run.normalised(), success("up.dtt", rows))

    def upload_again(self, pc_file, refused=()):
        """Uploads pc_file into an emptied back: every row of v comes back but the
        rows of ids `refused`, each an untranslatable error (8) at `column`."""
        self.sql("DELETE FROM back;")
        self.request("again.dtt", "upload", pc_file, table="back", format="xlsx", header="yes")
        run = self.transfer("again.dtt")
        kept = [row for row in self.stored("v") if row[0] not in dict(refused)]
        self.assertEqual(run.normalised(), success(
            "again.dtt", len(kept), errors="TRUE" if refused else "FALSE",
            data_errors=[(8, id + 1, column) for id, column in refused]))
        self.assertEqual(self.stored("back"), kept)

    def test_every_kind_of_value_comes_back(self):
        self.insert("v", ROWS)
        self.down_and_up("v.xlsx", WARNINGS)
        self.assertEqual(self.stored("back"), self.stored("v"))

    def test_openpyxl_reads_every_cell_as_the_table_holds_it(self):
        self.insert("v", ROWS)
        self.request("down.dtf", "download", "v.xlsx", table="v", format="xlsx", header="yes")
        self.assertEqual(self.transfer("down.dtf").normalised(), success(
            "down.dtf", len(ROWS), warnings="TRUE", data_errors=WARNINGS))
        sheet = openpyxl.load_workbook(self.path("v.xlsx")).worksheets[0]
        self.assertEqual([cell.value for cell in sheet[1]], ["id"] + NAMES)
        self.assertEqual(sheet.max_row, 1 + len(ROWS))
        for number, row in ROWS:
            cells = sheet[1 + number]
            self.assertEqual(shown(cells[0]), ("number", number))
            for name, value, cell in zip(NAMES, row, cells[1:]):
                with self.subTest(row=number, column=name):
                    self.assertEqual(shown(cell),
                                     expected_cell(name, value, (number, name) in TEXT_CELLS))

    def test_files_saved_again_by_openpyxl_and_libreoffice_upload_the_same_rows(self):
        # The mixed data both programs keep exactly: numbers of at most 15 significant
        # digits (LibreOffice writes no more), whole seconds.
        mixed = []
        for k in range(1, 201):
            mixed.append((k, (k * 7919 % 65536 - 32768, k % 100 - 50, k * 104729 * 1000003,
                              k * 1.25 - 100, k / 8 - 3.5, ("%05d" % k) if k % 2 else "=A%d" % k,
                              ["", "Grüße", "-%d" % k, "@x", "+1", None][k % 6],
                              "%04d-%02d-%02d" % (1901 + k * 37 % 8000, 1 + k % 12, 1 + k % 28),
                              "2026-%02d-%02d %02d:%02d:%02d" % (1 + k % 12, 1 + k % 28, k % 24,
                                                                 k % 60, k * 7 % 60),
                              bytes([k % 256, (k * 3) % 256]) if k % 5 else None)))
        self.insert("v", mixed)
        self.down_and_up("v.xlsx")
        self.assertEqual(self.stored("back"), self.stored("v"))

        # openpyxl keeps the formula ="" of an empty text and drops its value, as it
        # computes none: a formula without a value, which no upload can guess.
        book = openpyxl.load_workbook(self.path("v.xlsx"))
        book.save(self.path("openpyxl.xlsx"))
        with self.subTest(saved_by="openpyxl"):
            self.upload_again("openpyxl.xlsx", [(id, NAMES.index("v") + 2) for id, row in mixed
                                                if row[NAMES.index("v")] == ""])

        save_with_libreoffice(self.path("v.xlsx"), self.path("libreoffice.xlsx"))
        with self.subTest(saved_by="LibreOffice"):
            self.upload_again("libreoffice.xlsx")


def shown(cell):
    """A cell as openpyxl reads it: its kind and its value. Text has the format's
    _xHHHH_ escapes of control characters decoded, which openpyxl leaves in inline
    strings."""
    if cell.value is None:
        return ("none", None)
    if cell.is_date:
        return ("date", cell.value)
    if cell.data_type == "s":
        return ("text", re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)),
                               cell.value))
    return ({"n": "number", "b": "boolean", "f": "formula"}.get(cell.data_type,
                                                               cell.data_type), cell.value)


def expected_cell(name, value, as_text):
    """How the download writes a value of column `name`: as its kind's cell, or as
    a text cell of its digits as the text formats write them."""
    if value is None:
        return ("none", None)
    if name in ("i", "s", "g", "d", "r", "day", "at") and not as_text:
        if name in ("day", "at"):
            return ("date", datetime.datetime.fromisoformat(value))
        return ("number", value)
    if name == "b":
        value = value.hex().upper()
    elif as_text:
        value = {INF: "inf", -INF: "-inf"}.get(value, str(value))
    if value == "":
        # The writer has no empty text cell: the formula ="" with empty text its value.
        return ("formula", '=""')
    return ("text", value)


def save_with_libreoffice(source, target):
    """Has headless LibreOffice open `source` and save it as XLSX at `target`, in a
    profile of its own."""
    scratch = tempfile.mkdtemp(prefix="lspx-libreoffice-")
    try:
        subprocess.run(["soffice", "-env:UserInstallation=file://" + scratch + "/profile",
                        "--headless", "--convert-to", "xlsx:Calc MS Excel 2007 XML",
                        "--outdir", scratch + "/out", source], check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.move(os.path.join(scratch, "out", os.path.basename(source)), target)
    finally:
        shutil.rmtree(scratch, True)


if __name__ == "__main__":
    unittest.main()
