"""The exact bytes of downloads of mixed rows, in every format and in UTF-8 and
single-byte character sets, with the report of each: the files in golden/ were
written by a release known to be right, and must not change for the same data."""
import os
import unittest

from lspx_case import TransferTest, success

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

MIXED = r"""
CREATE TABLE mixed (id INTEGER PRIMARY KEY, name VARCHAR(60), amount NUMERIC(12,2),
                    ratio REAL, whole INTEGER, day DATE, at TIMESTAMP, data BLOB,
                    loose, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO mixed SELECT i,
  CASE i % 7 WHEN 0 THEN 'Müller, "J"' WHEN 1 THEN ' lead' WHEN 2 THEN 'trail '
             WHEN 3 THEN '<b>&amp;</b>' WHEN 4 THEN 'Crème brûlée' WHEN 5 THEN 'plain ' || i
             ELSE '' END,
  CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN i * 1.25
             WHEN 3 THEN round(-i / 8.0, 2) ELSE 1234567890.12 END,
  CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN i / 3.0 WHEN 2 THEN 1e300 * i ELSE -0.5 END,
  CASE i % 3 WHEN 0 THEN -9223372036854775807 - 1 WHEN 1 THEN i * 1000003 ELSE 2.0 END,
  printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28),
  printf('2024-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 59),
  CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN x'' ELSE x'00ff10' END,
  CASE i % 5 WHEN 0 THEN i WHEN 1 THEN i + 0.5 WHEN 2 THEN 'text ' || i WHEN 3 THEN '42'
             ELSE NULL END,
  CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'line' || char(13, 10) || 'break'
             WHEN 3 THEN 'tab' || char(9) || 'in' WHEN 4 THEN 'euro €, yen ¥'
             WHEN 5 THEN 'han 日本' WHEN 6 THEN 'a,b;c' ELSE 'note ' || i END
FROM n;
INSERT INTO mixed (id, note) VALUES (151, '\N'), (152, CAST(x'41ff42' AS TEXT)),
  (153, 'lf' || char(10) || 'only'), (154, 'cr' || char(13) || 'only'), (155, '"');
"""

# (SQLite keeps any digits in a NUMERIC(12,2) column, and a download writes them all;
# the amounts are rounded to the scale on the way in, as the server's numeric(12,2)
# rounds them, so that both kinds hold the same rows.)
# The same rows in PostgreSQL's types: its REAL is 32 bits and INTEGER 32, a column
# has a type, and text is valid UTF-8 (row 152 holds the replacement character that
# SQLite's invalid byte reads as).
MIXED_POSTGRESQL = r"""
CREATE TABLE mixed (id INTEGER PRIMARY KEY, name VARCHAR(60), amount NUMERIC(12,2),
                    ratio DOUBLE PRECISION, whole BIGINT, day DATE, at TIMESTAMP, data BYTEA,
                    loose TEXT, note TEXT);
INSERT INTO mixed SELECT i,
  CASE i % 7 WHEN 0 THEN 'Müller, "J"' WHEN 1 THEN ' lead' WHEN 2 THEN 'trail '
             WHEN 3 THEN '<b>&amp;</b>' WHEN 4 THEN 'Crème brûlée' WHEN 5 THEN 'plain ' || i
             ELSE '' END,
  CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN i * 1.25 WHEN 3 THEN -i / 8.0
             ELSE 1234567890.12 END,
  CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN i / 3.0::float8 WHEN 2 THEN 1e300::float8 * i
             ELSE -0.5 END,
  CASE i % 3 WHEN 0 THEN -9223372036854775807 - 1 WHEN 1 THEN i * 1000003 ELSE 2 END,
  make_date(2024, 1 + i % 12, 1 + i % 28),
  make_timestamp(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 59),
  CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN ''::bytea ELSE '\x00ff10'::bytea END,
  CASE i % 5 WHEN 0 THEN i::text WHEN 1 THEN (i + 0.5)::text WHEN 2 THEN 'text ' || i
             WHEN 3 THEN '42' ELSE NULL END,
  CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'line' || chr(13) || chr(10) || 'break'
             WHEN 3 THEN 'tab' || chr(9) || 'in' WHEN 4 THEN 'euro €, yen ¥'
             WHEN 5 THEN 'han 日本' WHEN 6 THEN 'a,b;c' ELSE 'note ' || i END
FROM generate_series(1, 150) i;
INSERT INTO mixed (id, note) VALUES (151, '\N'), (152, 'A' || chr(65533) || 'B'),
  (153, 'lf' || chr(10) || 'only'), (154, 'cr' || chr(13) || 'only'), (155, '"');
"""

CASES = [
    # (name, format, charset)
    ("mixed.csv", "csv", None),
    ("mixed.txt", "tsv", None),
    ("mixed.html", "html", None),
    ("mixed-latin1.csv", "csv", "ISO-8859-1"),
    ("mixed-latin1.txt", "tsv", "ISO-8859-1"),
    ("mixed-1252.html", "html", "WINDOWS-1252"),
    ("mixed-latin2.csv", "csv", "ISO-8859-2"),
]


class MixedBytes(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql(self.per_kind(MIXED, MIXED_POSTGRESQL))
        # The bytes are the same from either kind; the reports differ where SQLite's
        # untyped column holds text that reads as a number.
        self.reports = self.per_kind(GOLDEN, os.path.join(GOLDEN, "postgresql"))

    def test_every_format_and_character_set(self):
        for name, format, charset in CASES:
            with self.subTest(name=name):
                self.request("mixed.dtf", "download", name, table="mixed", format=format,
                             header="yes", charset=charset)
                run = self.transfer("mixed.dtf")
                expected = os.path.join(GOLDEN, name)
                report = os.path.join(self.reports, name + ".report")
                if os.environ.get("LSPX_WRITE_GOLDEN"):
                    with open(expected, "wb") as f:
                        f.write(self.read(name))
                    with open(report, "w", newline="") as f:
                        f.write(run.normalised())
                with open(expected, "rb") as f:
                    self.assertEqual(self.read(name), f.read())
                with open(report, newline="") as f:
                    self.assertEqual(run.normalised(), f.read())
                # Any data warning or error gives exit status 1.
                self.assertEqual(run.status, 1 if "Data Error/Warning Messages" in run.text
                                 else 0)


class ManyRows(TransferTest):
    """Rows enough for many batches, some of them wide, with rows left out and cells
    adjusted at and around where batches meet: the same bytes and the same data
    errors, in row order, as one row after another gives."""

    TABS = {1, 1023, 1024 + 1023, 3000}   # a tab in the note: a warning, the row kept
    NULLS = {1024, 1025, 2048, 4097}      # the text \N: an error, the row left out
    WIDE = set(range(5000, 5006))         # 300,000 bytes: batches of a few rows

    def note(self, i):
        if i in self.TABS:
            return "tab\tin %d" % i
        if i in self.NULLS:
            return "\\N"
        if i in self.WIDE:
            return "x" * 300000
        return "note %d" % i

    def test_tsv_across_batches(self):
        self.sql("CREATE TABLE many (id INTEGER PRIMARY KEY, note TEXT);")
        rows = 6000
        tab = self.per_kind("' || char(9) || '", "' || chr(9) || '")
        script = "".join("INSERT INTO many VALUES (%d, '%s');\n"
                         % (i, self.note(i).replace("\t", tab)) for i in range(1, rows + 1))
        self.sql("BEGIN;" + script + "COMMIT;")
        self.request("many.dtf", "download", "many.txt", table="many", format="tsv",
                     header="yes")
        run = self.transfer("many.dtf")
        expected = "id\tnote\r\n"
        errors = []
        for i in range(1, rows + 1):
            if i in self.NULLS:
                errors.append((8, i, 2))
                continue
            if i in self.TABS:
                errors.append((4, i, 2))
            expected += "%d\t%s\r\n" % (i, self.note(i).replace("\t", " "))
        self.assertEqual(self.read("many.txt"), expected.encode())
        self.assertEqual(run.normalised(),
                         success("many.dtf", rows - len(self.NULLS), warnings="TRUE",
                                 errors="TRUE", data_errors=errors))
        self.assertEqual(run.status, 1)


if __name__ == "__main__":
    unittest.main()
