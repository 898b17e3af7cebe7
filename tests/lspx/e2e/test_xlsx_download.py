"""Downloads to xlsx, read back by outside readers: openpyxl checks every cell's
value and type, and headless LibreOffice converts the mixed rows to CSV that must
match the table. The same cases run against SQLite and PostgreSQL."""
import csv
import datetime
import io
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

try:
    import openpyxl
except ImportError:
    # Debian's python3-openpyxl, for an interpreter of another installation.
    sys.path.append("/usr/lib/python3/dist-packages")
    import openpyxl

from lspx_case import KIND, TransferTest, failure
from test_mixed_bytes import MIXED, MIXED_POSTGRESQL

COLUMNS = ["id", "name", "amount", "ratio", "whole", "day", "at", "data", "loose", "note"]
NUMERIC = {"id", "amount", "ratio", "whole", "loose"}
PC_FILE_FAILED = -2147220733
DATA_ERRORS_FAILED = -2147220732


def significant_digits(text):
    mantissa = re.split("[eE]", text.lstrip("+-"))[0].replace(".", "")
    return len(mantissa.strip("0"))


def expected_cell(column, value):
    """("n", number), ("d", datetime), ("s", text) or None, as the download writes it."""
    if value is None:
        return None
    if column in ("day", "at"):
        return ("d", datetime.datetime.fromisoformat(value.replace("T", " ")))
    if column == "data":
        if isinstance(value, bytes):
            return ("s", value.hex().upper())
        return ("s", value[2:].upper())  # a server's \x00ff10
    if column in NUMERIC and isinstance(value, (int, float)):
        text = repr(value)
        if significant_digits(text) <= 15 and not (value == 0 and str(value).startswith("-")):
            return ("n", value)
        return ("s", text)
    return ("s", value)


def unescaped(text):
    """Text as Excel reads an _xHHHH_ escape back (openpyxl leaves them as they are)."""
    return re.sub("_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def read_cells(path):
    """Each row's cells as ("n"|"d"|"s", value) or None, by openpyxl, and the sheet."""
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for cell in row:
            if cell.value is None:
                cells.append(None)
            elif cell.data_type == "f":
                # Empty text: a formula whose value is "", which is no blank cell.
                cells.append(("s", "") if cell.value == '=""' else ("f", cell.value))
            elif cell.data_type == "s":
                cells.append(("s", unescaped(cell.value)))
            else:
                cells.append((cell.data_type, cell.value))
        rows.append(cells)
    return [sheet.title for sheet in book.worksheets], rows


def csv_fields(data):
    """LibreOffice's CSV as rows of (text, quoted), quoting kept apart."""
    rows, row, field, quoted, i = [], [], "", False, 0
    text = data.decode("utf-8")
    while i < len(text):
        c = text[i]
        if c == '"':
            quoted = True
            end = i + 1
            while True:
                end = text.index('"', end)
                if text.startswith('""', end):
                    end += 2
                    continue
                break
            field += text[i + 1:end].replace('""', '"')
            i = end + 1
            continue
        if c in ",\n":
            row.append((field, quoted))
            field, quoted = "", False
            if c == "\n":
                rows.append(row)
                row = []
        else:
            field += c
        i += 1
    return rows


def data_errors(report):
    found = re.findall(r"Error Type:\s+\w+\s*= (\d)\r\n\s+Error Row:\s+(\d+)\r\n"
                       r"\s+Error Column:\s+(\d+)", report)
    return [(int(k), int(r), int(c)) for k, r, c in found]


class XlsxDownload(TransferTest):
    def table_cells(self):
        """The mixed rows as the download's cells, from the system itself."""
        if self.kind == "postgresql":
            values = self.rows("SELECT * FROM mixed ORDER BY id")
        else:
            db = sqlite3.connect(self.path(self.database))
            # An invalid byte reads as U+FFFD, as the download writes it.
            db.text_factory = lambda b: b.decode("utf-8", "replace")
            values = db.execute("SELECT * FROM mixed ORDER BY id").fetchall()
            db.close()
        return values, [[expected_cell(column, value) for column, value in zip(COLUMNS, row)]
                        for row in values]

    def download(self, table, pc_file, header="yes", options="", query=None):
        self.request("x.dtf", "download", pc_file, table=table, query=query, format="xlsx",
                     header=header, options=options)
        return self.transfer("x.dtf")

    def test_mixed_rows_read_back_by_openpyxl_and_libreoffice(self):
        self.sql(self.per_kind(MIXED, MIXED_POSTGRESQL))
        run = self.download("mixed", "mixed.xlsx")
        values, expected = self.table_cells()
        sheets, rows = read_cells(self.path("mixed.xlsx"))
        self.assertEqual(sheets, ["mixed"])
        self.assertEqual(rows[0], [("s", name) for name in COLUMNS])
        self.assertEqual(len(rows), 1 + len(expected))
        for number, (got, want) in enumerate(zip(rows[1:], expected), 1):
            got = got + [None] * (len(want) - len(got))
            self.assertEqual(got, want, "row %d" % number)
        # A number that only a text cell holds is a warning at its row and column.
        found = data_errors(run.text)
        for number, (row, cells) in enumerate(zip(values, expected), 1):
            for column, (value, cell) in enumerate(zip(row, cells), 1):
                if isinstance(value, (int, float)) and cell[0] == "s":
                    # untranslatable, or what an upload would find first (rounding)
                    self.assertTrue({(4, number, column), (2, number, column)} & set(found),
                                    (number, column))
        self.assertIn("Rows Transferred        = 155\r\n", run.text)
        self.assertEqual(run.status, 1)
        self.check_libreoffice_csv(expected)

    def check_libreoffice_csv(self, expected):
        profile = tempfile.mkdtemp(prefix="lspx-lo-")
        self.addCleanup(shutil.rmtree, profile, True)
        out = os.path.join(self.dir, "lo")
        subprocess.run(["soffice", "--headless", "--norestore",
                        "-env:UserInstallation=file://" + profile.replace(os.sep, "/"),
                        "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,true",
                        "--outdir", out, self.path("mixed.xlsx")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=240)
        with open(os.path.join(out, "mixed.csv"), "rb") as f:
            rows = csv_fields(f.read())
        self.assertEqual(rows[0], [(name, True) for name in COLUMNS])
        self.assertEqual(len(rows), 1 + len(expected))
        for number, (got, want) in enumerate(zip(rows[1:], expected), 1):
            for column, (field, cell) in enumerate(zip(got, want), 1):
                place = (number, column)
                if cell is None:
                    self.assertEqual(field, ("", False), place)
                elif cell[0] == "n":
                    self.assertFalse(field[1], place)
                    self.assertEqual(float(field[0]), cell[1], place)
                elif cell[0] == "d":
                    shown = "%Y-%m-%d" if COLUMNS[column - 1] == "day" else "%Y-%m-%d %H:%M:%S"
                    self.assertEqual(field, (cell[1].strftime(shown), False), place)
                else:
                    # LibreOffice keeps a cell's lines as paragraphs: CR LF comes out LF.
                    self.assertEqual(field, (cell[1].replace("\r\n", "\n"), True), place)

    def test_text_stays_text_and_numbers_stay_exact(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(40), big BIGINT, "
                 "dbl DOUBLE PRECISION, amount NUMERIC(20,2));"
                 "INSERT INTO t VALUES (1, '0042', 999999999999999, 0.1, 12345678901234.5),"
                 "(2, '=1+2', 1000000000000001, %s, 123456789012345.67),"
                 "(3, '+41 22', -9007199254740993, 1e-300, -0.01),"
                 "(4, '-5', 9007199254740992, 0.30000000000000004, 0),"
                 "(5, '@SUM(A1)', 100000000000000000, 1e308, NULL),"
                 "(6, '_x0041_ and _x005F_', NULL, NULL, NULL),"
                 "(7, 'nul' || %s || 'in', NULL, NULL, NULL);"
                 % (self.per_kind("-0.0", "'-0'::float8"), self.per_kind("char(1)", "chr(1)")))
        run = self.download("t", "t.xlsx", header="no")
        _, rows = read_cells(self.path("t.xlsx"))
        self.assertEqual([row[1] for row in rows],
                         [("s", t) for t in ["0042", "=1+2", "+41 22", "-5", "@SUM(A1)",
                                             "_x0041_ and _x005F_", "nul\x01in"]])
        self.assertEqual([row[2] if len(row) > 2 else None for row in rows[:5]],
                         [("n", 999999999999999), ("s", "1000000000000001"),
                          ("s", "-9007199254740993"), ("s", "9007199254740992"),
                          ("n", 100000000000000000)])
        self.assertEqual([row[3] for row in rows[:5]],
                         [("n", 0.1), self.per_kind(("n", 0), ("s", "-0")), ("n", 1e-300),
                          ("s", "0.30000000000000004"), ("n", 1e308)])
        self.assertEqual([row[4] for row in rows[:4]],
                         [("n", 12345678901234.5), ("s", "123456789012345.67"),
                          ("n", -0.01), ("n", 0)])
        # SQLite keeps -0.0 as 0, and its real for the amount is rounding on the way back.
        self.assertEqual(sorted(data_errors(run.text)), self.per_kind(
            [(2, 2, 5), (4, 2, 3), (4, 3, 3), (4, 4, 3), (4, 4, 4)],
            [(4, 2, 3), (4, 2, 4), (4, 2, 5), (4, 3, 3), (4, 4, 3), (4, 4, 4)]))

    def test_dates_excel_cannot_hold_are_text_with_a_warning(self):
        if self.kind == "postgresql":
            self.sql("CREATE TABLE d (id INTEGER PRIMARY KEY, day DATE, at TIMESTAMP(3));"
                     "INSERT INTO d VALUES (1, '1900-03-01', '2024-01-31 23:59:59.125'),"
                     "(2, '1899-12-31', '2024-02-29 00:00:00');")
        else:
            self.sql("CREATE TABLE d (id INTEGER PRIMARY KEY, day DATE, at TIMESTAMP);"
                     "INSERT INTO d VALUES (1, '1900-03-01', '2024-01-31 23:59:59.125'),"
                     "(2, '1899-12-31', '2024-02-29 00:00:00');")
        run = self.download("d", "d.xlsx", header="no")
        _, rows = read_cells(self.path("d.xlsx"))
        self.assertEqual(rows[0][1], ("d", datetime.datetime(1900, 3, 1)))
        self.assertEqual(rows[0][2][0], "d")
        self.assertEqual(rows[0][2][1].replace(microsecond=0),
                         datetime.datetime(2024, 1, 31, 23, 59, 59))
        self.assertAlmostEqual(rows[0][2][1].microsecond, 125000, delta=1)
        self.assertEqual(rows[1][1], ("s", "1899-12-31"))
        self.assertEqual(rows[1][2], ("d", datetime.datetime(2024, 2, 29)))
        self.assertEqual(data_errors(run.text), [(4, 2, 2)])

    def test_sheet_names(self):
        self.sql("CREATE TABLE orders (id INTEGER PRIMARY KEY);"
                 "INSERT INTO orders VALUES (1);"
                 "CREATE TABLE a_table_name_of_thirty_two_chars (id INTEGER);")
        cases = [("orders", None, "", ["orders"]),
                 (None, "SELECT id FROM orders", "", ["query"]),
                 ("orders", None, "Sheet = Q1 2025 \u00e9t\u00e9\n", ["Q1 2025 \u00e9t\u00e9"])]
        for table, query, sheet, names in cases:
            with self.subTest(sheet=names):
                self.request("x.dtf", "download", "s.xlsx", table=table, query=query,
                             format="xlsx", options=sheet)
                run = self.transfer("x.dtf")
                self.assertEqual(run.status, 0, run.text)
                self.assertEqual(read_cells(self.path("s.xlsx"))[0], names)
        line = self.line(11)
        faults = [
            ("orders", "Sheet = a/b\n",
             "Request file %s, line %d: Sheet \"a/b\" holds one of the characters "
             "[ ] : * ? / \\, which a sheet's name may not." % (self.path("x.dtf"), line)),
            ("orders", "Sheet = 'quoted'\n",
             "Request file %s, line %d: Sheet \"'quoted'\" starts or ends with an "
             "apostrophe, which a sheet's name may not." % (self.path("x.dtf"), line)),
            ("a_table_name_of_thirty_two_chars", "",
             "Table a_table_name_of_thirty_two_chars (request line %d) cannot name the "
             "xlsx sheet: its name is longer than the 31 characters a sheet's name may "
             "have. Name the sheet with Sheet in [PC File]." % self.line(7)),
        ]
        for table, sheet, message in faults:
            with self.subTest(message=message):
                self.write("s.xlsx", "old")
                self.request("x.dtf", "download", "s.xlsx", table=table, format="xlsx",
                             options=sheet)
                run = self.transfer("x.dtf")
                self.assertEqual(run.normalised(), failure("x.dtf", PC_FILE_FAILED, message))
                self.assertEqual(self.read("s.xlsx"), b"old")

    def test_what_does_not_fit_leaves_the_old_file(self):
        self.sql("CREATE TABLE long (id INTEGER PRIMARY KEY, text TEXT);"
                 "INSERT INTO long VALUES (1, '%s'), (2, '%s');"
                 % ("\u20ac" * 32767, "\u20ac" * 32766 + "\U0001F600"))
        self.write("long.xlsx", "old")
        run = self.download("long", "long.xlsx")
        self.assertEqual(run.normalised(), failure(
            "x.dtf", PC_FILE_FAILED,
            "PC file %s cannot be written: the value of row 2, column 2 is longer than "
            "the 32,767 characters of a cell; the file was left as it was."
            % self.path("long.xlsx")))
        self.assertEqual(self.read("long.xlsx"), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(
            ["long.xlsx", "x.dtf"] + self.system_files()))
        # One character less fits.
        self.sql("DELETE FROM long WHERE id = 2;")
        run = self.download("long", "long.xlsx")
        self.assertEqual(run.status, 0, run.text)
        _, rows = read_cells(self.path("long.xlsx"))
        self.assertEqual(rows, [[("s", "id"), ("s", "text")], [("n", 1), ("s", "\u20ac" * 32767)]])

    def test_a_data_error_can_fail_the_transfer(self):
        self.sql("CREATE TABLE n (id INTEGER PRIMARY KEY, big BIGINT);"
                 "INSERT INTO n VALUES (1, 1234567890123456789);")
        self.write("n.xlsx", "old")
        run = self.download("n", "n.xlsx", options="[Options]\nDataErrors = fail\n")
        self.assertEqual(run.normalised(), failure(
            "x.dtf", DATA_ERRORS_FAILED,
            "1 data error or warning, and the request asks that any fail the transfer: "
            "PC file %s was left as it was." % self.path("n.xlsx"),
            data_errors=[(4, 1, 2)], warnings="TRUE"))
        self.assertEqual(self.read("n.xlsx"), b"old")


if __name__ == "__main__":
    unittest.main()
