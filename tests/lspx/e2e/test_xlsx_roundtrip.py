"""Every kind of value on its way through a spreadsheet file: openpyxl reads every
downloaded cell as the value and type the table holds. A value that a number cell
cannot hold exactly goes as a text cell, with a data warning naming its row and
column."""
import datetime
import re
import unittest

import openpyxl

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


if __name__ == "__main__":
    unittest.main()
