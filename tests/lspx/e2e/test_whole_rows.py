"""Uploads keep every row and every value: what goes up and comes back down is the
same, and what cannot go up is a data error or a failure, never a change."""
import unittest

from lspx_case import TransferTest, failure, success


class Decimals(TransferTest):
    """A decimal the system cannot hold exactly is left out, with its row and column."""

    maxDiff = None

    def test_round_trip_or_data_error(self):
        self.sql("CREATE TABLE d (id INTEGER PRIMARY KEY, big NUMERIC(30,3), "
                 "money DECIMAL(18,2), plain NUMERIC)")
        kept = ("id,big,money,plain\r\n"
                "1,123456789012.345,9999999999999.99,0.000000000000000001\r\n"
                "2,150000000000000000000.000,9999999999999999.00,9223372036854775807\r\n"
                "3,-0.001,-0.05,-123456789012345\r\n"
                "5,10000000000000000000000000.000,0.00,1.5\r\n")
        # SQLite keeps a decimal as a 64-bit integer or a double; PostgreSQL's
        # numerics hold any digits up to their declared precision, and an
        # unconstrained one holds every digit.
        refused = self.per_kind("4,12345678901234567890.123,9999999999999999.99,"
                                "12345678901234567.5\r\n",
                                "4,1234567890123456789012345678.123,99999999999999999.99,"
                                "12345678901234567.5\r\n")
        lines = kept.split("\r\n")
        self.write("up.csv", "\r\n".join(lines[:4]) + "\r\n" + refused + lines[4] + "\r\n")
        self.request("up.dtt", "upload", "up.csv", table="d", header="yes")
        run = self.transfer("up.dtt")
        self.assertEqual(run.normalised(), success(
            "up.dtt", 4, errors="TRUE", data_errors=self.per_kind(
                [(6, 4, 2), (6, 4, 3), (6, 4, 4)], [(6, 4, 2), (6, 4, 3)])))
        self.assertEqual(run.status, 1)
        self.request("down.dtf", "download", "down.csv", table="d", header="yes")
        self.assertEqual(self.transfer("down.dtf").status, 0)
        self.assertEqual(self.read("down.csv").decode(), kept)


class OneColumn(TransferTest):
    """Every row of a one-column table survives a download and an upload."""

    def test_null_empty_text_and_blanks_in_each_format(self):
        for format in ("csv", "tsv"):
            for header in ("yes", "no"):
                with self.subTest(format=format, header=header):
                    self.sql("DROP TABLE IF EXISTS one; CREATE TABLE one (v TEXT);"
                             "INSERT INTO one VALUES (NULL), (''), (' '), ('x'), (NULL), ('');")
                    # Rows in the order they were stored: a table without a key
                    # downloads that way.
                    stored = self.per_kind("SELECT v FROM one ORDER BY rowid",
                                           "SELECT v FROM one ORDER BY ctid")
                    before = self.rows(stored)
                    self.request("down.dtf", "download", "one.txt", table="one",
                                 format=format, header=header)
                    self.assertEqual(self.transfer("down.dtf").status, 0)
                    self.sql(self.per_kind("DELETE FROM one", "TRUNCATE one"))
                    self.request("up.dtt", "upload", "one.txt", table="one", format=format,
                                 header=header)
                    run = self.transfer("up.dtt")
                    self.assertEqual(run.normalised(), success("up.dtt", 6))
                    self.assertEqual(self.rows(stored), before)

    def test_empty_lines_are_skipped_with_more_columns(self):
        self.sql("CREATE TABLE two (a TEXT, b TEXT)")
        self.write("two.csv", "1,x\r\n\r\n2,y\r\n\r\n")
        self.request("up.dtt", "upload", "two.csv", table="two")
        self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 2))


class Replace(TransferTest):
    """Replace fails at any data error unless the request asks to report them."""

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                 "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3);")
        self.write("bad.csv", "10,ten\r\n11,\r\n")

    def test_every_row_refused_leaves_the_table(self):
        self.request("up.dtt", "upload", "bad.csv", table="t",
                     options="[Options]\nMode = replace\n")
        run = self.transfer("up.dtt")
        self.assertEqual(run.normalised(), failure(
            "up.dtt", -2147220732,
            "2 data errors or warnings, and the request asks that any fail the transfer: "
            "nothing was written to table t.",
            data_errors=[(8, 1, 2), (7, 2, 2)], errors="TRUE"))
        self.assertEqual(run.status, 4)
        self.assertEqual(self.rows("SELECT count(*) FROM t"), [(3,)])

    def test_report_when_the_request_asks_for_it(self):
        self.request("up.dtt", "upload", "bad.csv", table="t",
                     options="[Options]\nMode = replace\nDataErrors = report\n")
        run = self.transfer("up.dtt")
        self.assertEqual(run.normalised(), success(
            "up.dtt", 0, errors="TRUE", data_errors=[(8, 1, 2), (7, 2, 2)]))
        self.assertEqual(self.rows("SELECT count(*) FROM t"), [(0,)])


class Header(TransferTest):
    maxDiff = None
    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE items (sku TEXT, v TEXT, w TEXT);"
                 "INSERT INTO items VALUES ('old', NULL, NULL);")

    def test_a_column_named_twice_fails_naming_it(self):
        for format, text in (("csv", "sku,v,V\r\na,1,2\r\n"), ("tsv", "sku\tv\tV\r\na\t1\t2\r\n")):
            with self.subTest(format=format):
                self.write("in.txt", text)
                self.request("up.dtt", "upload", "in.txt", table="items", format=format,
                             header="yes")
                self.assertEqual(self.transfer("up.dtt").normalised(), failure(
                    "up.dtt", -2147220733,
                    "PC file %s/in.txt: the header's fields 2 and 3 both name column \"V\"; each "
                    "column may be named once. Nothing was written to table items." % self.dir))
                self.assertEqual(self.rows("SELECT sku FROM items"), [("old",)])

    def test_a_utf8_byte_order_mark_is_skipped(self):
        cases = [("csv", "yes", "\ufeffsku,v\r\na,1\r\n"),
                 ("tsv", "yes", "\ufeffsku\tv\r\na\t1\r\n"),
                 ("csv", "no", "\ufeffa,1,\r\n")]
        for format, header, text in cases:
            with self.subTest(format=format, header=header):
                self.sql("DELETE FROM items")
                self.write("in.txt", text)
                self.request("up.dtt", "upload", "in.txt", table="items", format=format,
                             header=header)
                self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 1))
                self.assertEqual(self.rows("SELECT sku, v FROM items"), [("a", "1")])

    def test_a_column_named_twice_but_for_case_fails_naming_it(self):
        # After the fields are matched to columns: nothing is written, replace or not.
        for options in ("", "[Options]\nMode = replace\nDataErrors = report\n"):
            with self.subTest(options=options):
                self.write("in.csv", "V,sku,v\r\n1,a,2\r\n")
                self.request("up.dtt", "upload", "in.csv", table="items", header="yes",
                             options=options)
                self.assertEqual(self.transfer("up.dtt").normalised(), failure(
                    "up.dtt", -2147220733,
                    "PC file %s/in.csv: the header's fields 1 and 3 both name column \"v\"; each "
                    "column may be named once. Nothing was written to table items." % self.dir))
                self.assertEqual(self.rows("SELECT sku FROM items"), [("old",)])

    def test_a_utf16_byte_order_mark_names_the_charset(self):
        self.write("in.csv", "sku,v\r\na,1\r\n".encode("utf-16"))
        self.request("up.dtt", "upload", "in.csv", table="items", header="yes")
        self.assertEqual(self.transfer("up.dtt").normalised(), failure(
            "up.dtt", -2147220733,
            "PC file %s/in.csv starts with a UTF-16LE byte order mark: it is UTF-16LE text, "
            "which cannot be read here. Save it as UTF-8 and set Charset = UTF-8 in "
            "[PC File]. Nothing was written to table items." % self.dir))


class GeneratedColumns(TransferTest):
    """A generated column's values come from the others: a download leaves it out,
    so that the file goes back up into the same table, with a header or without."""

    def setUp(self):
        super().setUp()
        stored = "GENERATED ALWAYS AS (price * qty) STORED"
        # SQLite also computes a column when it is read (VIRTUAL); a server stores it.
        virtual = self.per_kind("GENERATED ALWAYS AS (qty + 1) VIRTUAL",
                                "GENERATED ALWAYS AS (qty + 1) STORED")
        self.sql("CREATE TABLE g (id INTEGER PRIMARY KEY, total INTEGER %s, price INTEGER, "
                 "next INTEGER %s, qty INTEGER NOT NULL);"
                 "INSERT INTO g (id, price, qty) VALUES (1, 3, 2), (2, 5, 4);"
                 % (stored, virtual))

    def test_the_file_of_a_download_goes_back_up(self):
        for header, first in (("yes", "id,price,qty\r\n"), ("no", "")):
            with self.subTest(header=header):
                self.request("down.dtf", "download", "g.csv", table="g", header=header)
                self.assertEqual(self.transfer("down.dtf").normalised(),
                                 success("down.dtf", 2))
                self.assertEqual(self.read("g.csv").decode(), first + "1,3,2\r\n2,5,4\r\n")
                self.request("up.dtt", "upload", "g.csv", table="g", header=header,
                             options="[Options]\nMode = replace\nDataErrors = report\n")
                self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 2))
                self.assertEqual(self.rows("SELECT id, total, next FROM g ORDER BY id"),
                                 [(1, 6, 3), (2, 20, 5)])

    def test_a_header_that_names_a_generated_column_is_refused(self):
        self.write("in.csv", "id,price,qty,total\r\n3,1,1,1\r\n")
        self.request("up.dtt", "upload", "in.csv", table="g", header="yes")
        self.assertEqual(self.transfer("up.dtt").normalised(), failure(
            "up.dtt", -2147220733,
            "PC file %s/in.csv: the header names \"total\", which is not a column of table g "
            "that can be written. Nothing was written to table g." % self.dir))
        self.assertEqual(self.rows("SELECT count(*) FROM g"), [(2,)])


class RecordMessages(TransferTest):
    """Messages about a record count data rows, as data errors do, and give the line."""

    def test_csv_faults(self):
        self.sql("CREATE TABLE t (id INTEGER, v TEXT)")
        cases = [
            ("id,v\r\n1,a\r\n2,b\"c\r\n",
             "row 2 (line 3): on line 3, a quote inside an unquoted field; a field that "
             "holds a quote is quoted, and its quotes doubled."),
            ("1,\"a\r\nb\"\r\n2,\"open\r\n",
             "row 2 (line 3): the quote opened on line 3 is never closed; a quote inside a "
             "quoted field is doubled."),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write("in.csv", text)
                self.request("up.dtt", "upload", "in.csv", table="t",
                             header="yes" if text.startswith("id") else "no")
                self.assertEqual(self.transfer("up.dtt").normalised(), failure(
                    "up.dtt", -2147220733, "PC file %s/in.csv, %s Nothing was written to "
                    "table t." % (self.dir, message)))
                self.assertEqual(self.rows("SELECT count(*) FROM t"), [(0,)])

    def test_a_refused_row_after_a_header_and_empty_lines(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")
        self.write("in.txt", "id\tv\r\n1\ta\r\n\r\n1\tb\r\n")
        self.request("up.dtt", "upload", "in.txt", table="t", format="tsv", header="yes")
        self.assertEqual(self.transfer("up.dtt").normalised(), failure(
            "up.dtt", -2147220734,
            "PC file %s/in.txt, row 2 (line 4): the system refused the row: %s. Nothing was "
            "written to table t." % (self.dir, self.per_kind(
                "UNIQUE constraint failed: t.id",
                "duplicate key value violates unique constraint \"t_pkey\": Key (id)=(1) "
                "already exists"))))


class Delimiter(TransferTest):
    def test_semicolons_both_ways(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, amount NUMERIC(8,2))")
        data = 'id;name;amount\r\n1;"a;b";2.50\r\n2;c,d;\r\n3;"";-1.00\r\n'
        self.write("up.csv", data)
        options = "[PC File]\nDelimiter = ;\n[Options]\nDataErrors = fail\n"
        self.request("up.dtt", "upload", "up.csv", table="t", header="yes", options=options)
        self.request("down.dtf", "download", "down.csv", table="t", header="yes",
                     options="[PC File]\nDelimiter = ;\n")
        self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 3))
        self.assertEqual(self.transfer("down.dtf").status, 0)
        self.assertEqual(self.read("down.csv").decode(), data)

    def test_any_delimiter_reads_back_what_it_wrote(self):
        # Numbers, dates and blobs hold digits, '.', '-', ':', 'e' and hex letters.
        columns = ("(id INTEGER PRIMARY KEY, i INTEGER, d NUMERIC(8,2), r %s, day DATE,"
                   " b %s, s TEXT)" % self.per_kind(("REAL", "BLOB"),
                                                    ("DOUBLE PRECISION", "BYTEA")))
        self.sql("CREATE TABLE t %s; CREATE TABLE back %s;"
                 "INSERT INTO t VALUES (1, -10, 12.5, 1e-7, '2023-01-05', %s, '1.e-0:');"
                 "INSERT INTO t VALUES (2, 0, -0.1, -1e300, NULL, %s, '');"
                 % ((columns, columns) + self.per_kind(("x'0AEF'", "x''"),
                                                       ("'\\x0aef'", "''"))))
        # Each value with its type.
        stored = self.per_kind(
            "SELECT quote(i), quote(d), quote(r), quote(day), quote(b), quote(s) FROM %s "
            "ORDER BY id",
            "SELECT pg_typeof(i)::text || ' ' || i, d::text, r::text, day::text, "
            "encode(b, 'hex'), s FROM %s ORDER BY id")
        for delimiter in "10.-e:EF;":
            with self.subTest(delimiter=delimiter):
                self.sql("DELETE FROM back")
                options = "[PC File]\nDelimiter = %s\n" % delimiter
                self.request("down.dtf", "download", "t.csv", table="t", options=options)
                self.request("up.dtt", "upload", "t.csv", table="back", options=options)
                self.assertEqual(self.transfer("down.dtf").normalised(), success("down.dtf", 2))
                self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 2))
                self.assertEqual(self.rows(stored % "back"), self.rows(stored % "t"))

    def test_only_for_csv(self):
        self.sql("CREATE TABLE t (v TEXT)")
        self.write("up.txt", "x\r\n")
        self.request("up.dtt", "upload", "up.txt", table="t", format="tsv",
                     options="[PC File]\nDelimiter = ;\n")
        self.assertEqual(self.transfer("up.dtt").normalised(), failure(
            "up.dtt", -2147220735,
            "Request file %s/up.dtt, line %d: Delimiter is for csv files; this one's Format "
            "is tsv." % (self.dir, self.line(12))))


class WideRows(TransferTest):
    def test_rows_wider_than_a_batch_arrive_whole(self):
        self.sql("CREATE TABLE w (id INTEGER PRIMARY KEY, text TEXT)")
        width = 5 * 1024 * 1024
        with open(self.path("wide.csv"), "w") as f:
            for i in range(3):
                f.write("%d,%s\r\n" % (i, chr(ord("a") + i) * width))
        self.request("up.dtt", "upload", "wide.csv", table="w")
        self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 3))
        self.assertEqual(self.rows("SELECT id, length(text), substr(text, 1, 1), %s FROM w "
                                   "ORDER BY id" % self.per_kind("substr(text, -1)",
                                                                 "right(text, 1)")),
                         [(i, width, chr(ord("a") + i), chr(ord("a") + i)) for i in range(3)])


if __name__ == "__main__":
    unittest.main()
