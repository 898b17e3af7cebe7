"""Every kind of value comes back as it went down: download a table, upload the
file into a table like it, and the stored values and their types are the same.
What cannot come back the same is a data error at the download."""
import os
import sqlite3
import unittest

from lspx_case import TransferTest, sqlite_only, success

COLUMNS = "id INTEGER PRIMARY KEY, i BIGINT, r REAL, d NUMERIC(12,2), n NUMERIC, t TEXT, b BLOB, u"
NAMES = ["i", "r", "d", "n", "t", "b", "u"]
INF = float("inf")

# Rows of (i, r, d, n, t, b, u) that go down and come back unchanged.
EXACT = [
    (0, 0.0, 0, 0, "", b"", 0),
    (-9223372036854775808, INF, 725842.5, 1.125, "plain", b"\x00\xff", -7),
    (9223372036854775807, -INF, -0.05, 17, " blanks kept ", bytes(range(256)), 2.0),
    (None, -0.0, None, None, None, None, None),
    (1, 1e300, 12, -3.5, "Grüße, \"quoted\"", b"a", 0.1),
    (2, 5e-324, 0.5, 1e-7, "\\", b"\x00", -0.0),
    (3, 0.1, 9999999999.99, 100000, "x", b"\x0a\x0d\x2c", 1e300),
    (4, 2.0, -0.5, 0, "0x41", b"\x7f", "text"),
    (5, -1.5e-300, 0.01, 1, "42", b"\xde\xad", ""),
    (6, 3.0, 1, 2, "é", b"\x01", "007"),
    (7, 4.0, 2, 1e20, "é", b"\x02", "-0"),
    (8, 5.0, 3, -1e-20, "é", b"\x03", "1.50"),
    (9, 6.0, 4, 1e300, "é", b"\x04", "+7"),
    (10, 7.0, 5, 6, "é", b"\x05", "infinity"),
    (11, 8.0, 6, 5e-324, "é", b"\x06", 9223372036854775807),
    (12, 9.0, 7, 8, "é", b"\x07", "9223372036854775808"),
    (13, 10.0, 8, 9, "é", b"\x08", -INF),
]


@sqlite_only("SQLite's storage classes, BLOBs and untyped columns; PostgreSQL's types "
             "round trip in its own cases")
class RoundTrip(TransferTest):
    maxDiff = None
    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE v (%s); CREATE TABLE back (%s);" % (COLUMNS, COLUMNS))

    def insert(self, table, rows):
        db = sqlite3.connect(self.path("system.db"))
        try:
            db.executemany("INSERT INTO %s (i, r, d, n, t, b, u) VALUES (?, ?, ?, ?, ?, ?, ?)"
                           % table, rows)
            db.commit()
        finally:
            db.close()

    def stored(self, table):
        """Each value as its type and its exact Python form (-0.0 apart from 0.0)."""
        columns = ", ".join("typeof(%s), %s" % (name, name) for name in NAMES)
        return [tuple((row[k], repr(row[k + 1])) for k in range(0, len(row), 2))
                for row in self.rows("SELECT %s FROM %s ORDER BY id" % (columns, table))]

    def test_every_kind_of_value_comes_back(self):
        for format in ("csv", "tsv"):
            with self.subTest(format=format):
                self.sql("DELETE FROM v; DELETE FROM back;")
                self.insert("v", EXACT)
                self.request("down.dtf", "download", "v." + format, table="v", format=format,
                             header="yes")
                run = self.transfer("down.dtf")
                self.assertEqual(run.normalised(), success("down.dtf", len(EXACT)))
                self.request("up.dtt", "upload", "v." + format, table="back", format=format,
                             header="yes")
                run = self.transfer("up.dtt")
                self.assertEqual(run.normalised(), success("up.dtt", len(EXACT)))
                self.assertEqual(self.stored("back"), self.stored("v"))

    def test_what_cannot_come_back_is_a_data_error(self):
        # (column, value as stored, the file's field, what comes back when uploaded)
        cases = [
            ("u", "sqlite3.Binary(b'\\x01\\xab')", "01AB", ("text", "'01AB'")),
            ("u", "'42'", "42", ("integer", "42")),
            ("u", "'-2.5'", "-2.5", ("real", "-2.5")),
            ("t", "CAST(x'41FF42' AS TEXT)", "A\ufffdB", ("text", "'A\ufffdB'")),
            ("b", "'abc'", "abc", None),  # not hex: the upload leaves the row out
            ("b", "7", "7", None),
        ]
        for column, value, field, back in cases:
            with self.subTest(column=column, value=value):
                self.sql("DELETE FROM v; DELETE FROM back;")
                db = sqlite3.connect(self.path("system.db"))
                stored = eval(value, {"sqlite3": sqlite3}) if value.startswith("sqlite3") else None
                if stored is not None:
                    db.execute("INSERT INTO v (id, %s) VALUES (1, ?)" % column, (stored,))
                else:
                    db.execute("INSERT INTO v (id, %s) VALUES (1, %s)" % (column, value))
                db.commit()
                db.close()
                self.request("down.dtf", "download", "v.csv", table="v", format="csv")
                run = self.transfer("down.dtf")
                position = 2 + NAMES.index(column)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.normalised(), success(
                    "down.dtf", 1, warnings="TRUE", data_errors=[(4, 1, position)]))
                fields = ["1"] + [""] * len(NAMES)
                fields[position - 1] = field
                self.assertEqual(self.read("v.csv").decode("utf-8"), ",".join(fields) + "\r\n")
                self.request("up.dtt", "upload", "v.csv", table="back", format="csv")
                run = self.transfer("up.dtt")
                if back is None:
                    self.assertEqual(run.normalised(), success(
                        "up.dtt", 0, errors="TRUE", data_errors=[(8, 1, position)]))
                else:
                    self.assertEqual(run.status, 0)
                    got = self.rows("SELECT typeof(%s), quote(%s) FROM back" % (column, column))
                    self.assertEqual(got, [back])


@sqlite_only("SQLite keeps any value in any column; a PostgreSQL column holds its type's")
class DeclaredTypes(TransferTest):
    """A SQLite column keeps values that its declared type does not allow. A
    download writes each exactly, and warns of what the upload of the same file
    into the same table would refuse or change, with the upload's kind."""

    maxDiff = None
    # (declared type, value as SQL, the field, the download's warning, the upload's
    # data error)
    CASES = [
        ("NUMERIC(10,2)", "23.7881", "23.7881", 2, 2),
        ("NUMERIC(10,2)", "123456789.5", "123456789.50", 2, 6),
        ("NUMERIC", "0.1 + 0.2", "0.30000000000000004", 2, 6),
        ("INT", "5000000000", "5000000000", 2, 6),
        ("INT", "1.5", "1.5", 2, 2),
        ("INT", "'abc'", "abc", 4, 8),
        ("DATE", "'abc'", "abc", 4, 8),
        ("DATE", "' 2024-01-02'", '" 2024-01-02"', 4, None),
        ("REAL", "'abc'", "abc", 4, 8),
        ("VARCHAR(5)", "'abcdefgh'", "abcdefgh", 1, 5),
        ("VARCHAR(5)", "'abc    '", '"abc    "', 1, 1),
    ]

    def test_each_value_goes_down_exactly_with_what_would_not_come_back(self):
        for declared, value, field, warning, upload in self.CASES:
            with self.subTest(declared=declared, value=value):
                self.sql("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER PRIMARY KEY, "
                         "v %s); INSERT INTO t VALUES (1, %s), (2, NULL);" % (declared, value))
                self.request("down.dtf", "download", "t.csv", table="t")
                run = self.transfer("down.dtf")
                self.assertEqual(run.normalised(), success(
                    "down.dtf", 2, warnings="TRUE", data_errors=[(warning, 1, 2)]))
                self.assertEqual(run.status, 1)
                self.assertEqual(self.read("t.csv").decode(), "1,%s\r\n2,\r\n" % field)
                # What the download warned of, the upload of its file finds.
                self.sql("DELETE FROM t")
                self.request("up.dtt", "upload", "t.csv", table="t")
                run = self.transfer("up.dtt")
                if upload is None:  # kept changed: the date's blanks are dropped
                    self.assertEqual(run.normalised(), success("up.dtt", 2))
                    self.assertEqual(self.rows("SELECT v FROM t WHERE id = 1"),
                                     [("2024-01-02",)])
                elif upload <= 4:
                    self.assertEqual(run.normalised(), success(
                        "up.dtt", 2, warnings="TRUE", data_errors=[(upload, 1, 2)]))
                else:
                    self.assertEqual(run.normalised(), success(
                        "up.dtt", 1, errors="TRUE", data_errors=[(upload, 1, 2)]))


@sqlite_only("SQLite's numeric affinity; a PostgreSQL column has one type")
class NumericAffinity(TransferTest):
    """A declared type of no kind the library knows (STRING, BOOLEAN, MONEY) has
    SQLite's numeric affinity: text that reads as a number would be kept as that
    number, and a whole real as an integer. Such a field is a data error, never
    stored changed."""

    # (field, what is stored, or None when the row is left out)
    CASES = [
        ("abc", ("text", "abc")),
        ("0x10", ("text", "0x10")),
        ("1e", ("text", "1e")),
        (".", ("text", ".")),
        ("- 1", ("text", "- 1")),
        ("", ("text", "")),
        ("42", ("integer", 42)),
        ("-9223372036854775808", ("integer", -9223372036854775808)),
        ("2.5", ("real", 2.5)),
        ("1e+300", ("real", 1e300)),
        ("inf", ("real", float("inf"))),
        ("007", None),
        ("+7", None),
        (" 5", None),
        ("5\t", None),
        ("1.50", None),
        ("5.", None),
        (".5", None),
        ("1e3", None),
        ("1E-2", None),
        ("1e999", None),
        ("9223372036854775808", None),
        ("2.0", None),
        ("-0.0", None),
    ]

    def test_text_that_would_become_a_number_is_a_data_error(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, s STRING)")
        self.write("in.csv", "".join('%d,"%s"\r\n' % (i + 1, field)
                                     for i, (field, _) in enumerate(self.CASES)))
        self.request("up.dtt", "upload", "in.csv", table="t")
        left_out = [(8, i + 1, 2) for i, (_, kept) in enumerate(self.CASES) if kept is None]
        kept = [(i + 1,) + stored for i, (_, stored) in enumerate(self.CASES) if stored]
        self.assertEqual(self.transfer("up.dtt").normalised(), success(
            "up.dtt", len(kept), errors="TRUE", data_errors=left_out))
        self.assertEqual(self.rows("SELECT id, typeof(s), s FROM t ORDER BY id"), kept)
        # What was kept comes back as the field it came from.
        self.request("down.dtf", "download", "out.csv", table="t")
        self.assertEqual(self.transfer("down.dtf").normalised(), success("down.dtf", len(kept)))
        fields = [field if field else '""' for field, stored in self.CASES if stored]
        self.assertEqual(self.read("out.csv").decode().splitlines(),
                         ["%d,%s" % (row[0], field) for row, field in zip(kept, fields)])


if __name__ == "__main__":
    unittest.main()
