"""Downloads: a table or a query to a PC file, in each format."""
import os
import unittest

from lspx_case import TransferTest, failure, success

ORDERS = """
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(30) NOT NULL,
                     amount NUMERIC(12,2), placed DATE, note TEXT);
INSERT INTO orders VALUES (3, 'Smith', 12, '2024-03-06', NULL);
INSERT INTO orders VALUES (1, 'Müller, Jürgen', 725842.50, '2024-03-05', 'says "hi"');
INSERT INTO orders VALUES (2, 'Empty note', 0.5, '2024-01-01', '');
"""


class Download(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql(ORDERS)

    def test_each_format(self):
        cases = [
            ("csv", "yes", "orders.csv",
             'id,customer,amount,placed,note\r\n'
             '1,"Müller, Jürgen",725842.50,2024-03-05,"says ""hi"""\r\n'
             '2,Empty note,0.50,2024-01-01,""\r\n'
             '3,Smith,12.00,2024-03-06,\r\n', 0),
            ("csv", "no", "orders.csv",
             '1,"Müller, Jürgen",725842.50,2024-03-05,"says ""hi"""\r\n'
             '2,Empty note,0.50,2024-01-01,""\r\n'
             '3,Smith,12.00,2024-03-06,\r\n', 0),
            ("tsv", "yes", "orders.txt",
             'id\tcustomer\tamount\tplaced\tnote\r\n'
             '1\tMüller, Jürgen\t725842.50\t2024-03-05\tsays "hi"\r\n'
             '2\tEmpty note\t0.50\t2024-01-01\t\r\n'
             '3\tSmith\t12.00\t2024-03-06\t\\N\r\n', 0),
            ("html", "yes", "orders.html",
             '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n'
             '<title>orders</title>\n</head>\n<body>\n<table>\n'
             '<tr><th>id</th><th>customer</th><th>amount</th><th>placed</th><th>note</th></tr>\n'
             '<tr><td>1</td><td>Müller, Jürgen</td><td>725842.50</td><td>2024-03-05</td>'
             '<td>says &quot;hi&quot;</td></tr>\n'
             '<tr><td>2</td><td>Empty note</td><td>0.50</td><td>2024-01-01</td><td></td></tr>\n'
             '<tr><td>3</td><td>Smith</td><td>12.00</td><td>2024-03-06</td>'
             '<td class="null"></td></tr>\n'
             '</table>\n</body>\n</html>\n', 1),
        ]
        for format, header, pc_file, expected, tables in cases:
            with self.subTest(format=format, header=header):
                self.request("orders.dtf", "download", pc_file, table="orders", format=format,
                             header=header)
                run = self.transfer("orders.dtf")
                self.assertEqual(run.normalised(), success("orders.dtf", 3, tables))
                self.assertEqual(run.status, 0)
                self.assertEqual(self.read(pc_file).decode("utf-8"), expected)

    def test_a_query_in_its_own_order(self):
        self.request("big.TFR", "download", "big.csv", format="csv", header="yes",
                     query="SELECT customer, amount * 2 AS doubled FROM orders\n"
                           "  WHERE amount < 1000 ORDER BY customer DESC")
        run = self.transfer("big.TFR")
        self.assertEqual(run.normalised(), success("big.TFR", 2))
        # Each kind's arithmetic: SQLite's numbers, PostgreSQL's exact numerics.
        self.assertEqual(self.read("big.csv"), self.per_kind(
            b"customer,doubled\r\nSmith,24\r\nEmpty note,1.0\r\n",
            b"customer,doubled\r\nSmith,24.00\r\nEmpty note,1.00\r\n"))

    def test_replaces_the_pc_file_whole(self):
        self.write("orders.csv", "old\r\n" * 1000)
        self.request("orders.dtf", "download", "orders.csv", table="orders")
        self.assertEqual(self.transfer("orders.dtf").status, 0)
        self.assertTrue(self.read("orders.csv").startswith(b'1,"M\xc3\xbcller'))
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["orders.csv", "orders.dtf"] + self.system_files()))

    def test_a_failing_download_leaves_the_old_file(self):
        self.write("orders.csv", "old contents\r\n")
        # The third row overflows while the rows are being written.
        self.request("orders.dtf", "download", "orders.csv", query=self.per_kind(
            "SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE id END"
            " FROM orders ORDER BY id",
            "SELECT id, 1 / (3 - id) FROM orders ORDER BY id"))
        run = self.transfer("orders.dtf")
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure("orders.dtf", -2147220734, self.per_kind(
            "Reading from the system failed: integer overflow.",
            "Query on line 11 of the request: reading from the system failed: division by "
            "zero.")))
        self.assertEqual(self.read("orders.csv"), b"old contents\r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["orders.csv", "orders.dtf"] + self.system_files()))

    def test_a_directory_that_does_not_exist(self):
        self.request("orders.dtf", "download", "missing/orders.csv", table="orders")
        run = self.transfer("orders.dtf")
        self.assertEqual(run.normalised(), failure(
            "orders.dtf", -2147220733,
            "PC file %s/missing/orders.csv cannot be written: No such file or directory; "
            "the file was left as it was." % self.dir))

    def test_characters_the_pc_file_cannot_hold(self):
        self.sql("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                 "INSERT INTO notes VALUES (1, 'Grüße'), (2, '5 €'), (3, 'tab\there'),"
                 " (4, '\\N'), (5, 'line\nbreak');")
        self.request("latin.dtf", "download", "latin.txt", table="notes", format="tsv",
                     charset="ISO-8859-1")
        run = self.transfer("latin.dtf")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.normalised(), success(
            "latin.dtf", 4, warnings="TRUE", errors="TRUE",
            data_errors=[(4, 2, 2), (4, 3, 2), (8, 4, 2), (4, 5, 2)]))
        self.assertEqual(self.read("latin.txt"),
                         b"1\tGr\xfc\xdfe\r\n2\t5 ?\r\n3\ttab here\r\n5\tline break\r\n")

    def test_column_names_and_a_title_the_pc_file_cannot_hold(self):
        # A header name is checked as a text value is, at row 0; an HTML page's
        # title (the Table as the request gives it) refers to what its character
        # set cannot hold.
        self.sql('CREATE TABLE "prix €" (id INTEGER PRIMARY KEY, "Größe" TEXT, "€" TEXT,'
                 ' "a	b" TEXT, "\\N" TEXT);'
                 "INSERT INTO \"prix €\" VALUES (1, 'x', 'y', 'z', 'w');")
        table = self.per_kind("prix €", '"prix €"')
        cases = [
            ("csv", None, 'id,Größe,€,a\tb,\\N\r\n1,x,y,z,w\r\n'.encode(), []),
            ("csv", "ISO-8859-1", b"id,Gr\xf6\xdfe,?,a\tb,\\N\r\n1,x,y,z,w\r\n",
             [(4, 0, 3)]),
            ("tsv", "ISO-8859-1", b"id\tGr\xf6\xdfe\t?\ta b\t\r\n1\tx\ty\tz\tw\r\n",
             [(4, 0, 3), (4, 0, 4), (8, 0, 5)]),
            ("html", "ISO-8859-1",
             b'<!DOCTYPE html>\n<html>\n<head>\n<meta charset="ISO-8859-1">\n'
             b"<title>" + self.per_kind(b"", b"&quot;") + b"prix &#x20AC;" +
             self.per_kind(b"", b"&quot;") + b"</title>\n</head>\n<body>\n<table>\n"
             b"<tr><th>id</th><th>Gr\xf6\xdfe</th><th>?</th><th>a\tb</th><th>\\N</th></tr>\n"
             b"<tr><td>1</td><td>x</td><td>y</td><td>z</td><td>w</td></tr>\n"
             b"</table>\n</body>\n</html>\n", [(4, 0, 3)]),
        ]
        for format, charset, expected, data_errors in cases:
            with self.subTest(format=format, charset=charset):
                self.request("prix.dtf", "download", "prix.out", table=table, format=format,
                             header="yes", charset=charset)
                run = self.transfer("prix.dtf")
                errors = any(kind > 4 for kind, _, _ in data_errors)
                self.assertEqual(run.normalised(), success(
                    "prix.dtf", 1, tables=1 if format == "html" else 0,
                    warnings="TRUE" if data_errors else "FALSE",
                    errors="TRUE" if errors else "FALSE", data_errors=data_errors))
                self.assertEqual(run.status, 1 if data_errors else 0)
                self.assertEqual(self.read("prix.out"), expected)

    def test_any_data_error_can_fail_the_transfer(self):
        self.sql("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('5 €');")
        self.write("notes.csv", "old\r\n")
        self.request("notes.dtf", "download", "notes.csv", table="notes", charset="ISO-8859-1",
                     options="[Options]\nDataErrors = fail\n")
        run = self.transfer("notes.dtf")
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure(
            "notes.dtf", -2147220732,
            "1 data error or warning, and the request asks that any fail the transfer: "
            "PC file %s/notes.csv was left as it was." % self.dir,
            data_errors=[(4, 1, 1)], warnings="TRUE"))
        self.assertEqual(self.read("notes.csv"), b"old\r\n")


if __name__ == "__main__":
    unittest.main()
