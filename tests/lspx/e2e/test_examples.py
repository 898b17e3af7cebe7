"""The request files of examples/ run as they stand on the demonstration system; on
a PostgreSQL server they run with only their [System] section changed."""
import os
import re
import shutil
import unittest

from openpyxl_module import openpyxl

from lspx_case import KIND, TransferTest, success

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../examples")
REQUESTS = [("customers.dtf", 5, 0), ("credit.tfr", 3, 1), ("customers-xlsx.dtf", 5, 0),
            ("orders.dtt", 4, 0), ("orders-latin1.tto", 2, 0), ("orders-xlsx.dtt", 3, 0)]


SYSTEM_SECTION = re.compile(r"(?ms)^\[System\]\n.*?(?=^\[)")


def without_system(text):
    """A request file's text with its [System] section's keys left out."""
    return SYSTEM_SECTION.sub("[System]\n", text)


class Examples(TransferTest):
    maxDiff = None
    database = "demo.db"

    def setUp(self):
        super().setUp()
        for name in os.listdir(EXAMPLES):
            if os.path.isfile(os.path.join(EXAMPLES, name)):  # not examples/systemd/
                shutil.copy(os.path.join(EXAMPLES, name), self.dir)
        if self.kind == "postgresql":
            # The user's switch: the [System] section, and nothing else.
            system = "[System]\n" + "".join(line + "\n" for line in self.system_lines()) + "\n"
            for request, _, _ in REQUESTS:
                with open(self.path(request), encoding="utf-8") as f:
                    text = f.read()
                self.write(request, SYSTEM_SECTION.sub(lambda _: system, text))
        else:
            os.rename(self.path("system.db"), self.path("demo.db"))

    def test_every_example(self):
        with open(self.path("demo-system.sql"), encoding="utf-8") as f:
            self.sql(f.read())
        for request, rows, tables in REQUESTS:
            with self.subTest(request=request):
                run = self.transfer(request)
                self.assertEqual(run.normalised(), success(request, rows, tables))
        # orders.xlsx as LibreOffice saved it: shared strings, and date cells.
        self.assertEqual(self.rows("SELECT id, CAST(amount * 100 AS INTEGER), "
                                   "CAST(placed AS VARCHAR(30)), note FROM orders ORDER BY id"),
                         [(2001, 1000, "2026-12-10 10:00:00", "Façade paint"),
                          (2002, 9990, None, "Grüße"),
                          (3001, 98000, "2026-12-05 10:30:00", "Order 0042, by phone"),
                          (3002, 1250, "2026-12-06 08:15:00", None),
                          (3003, 150075, "2026-12-07 17:15:00", "Straße 7, Tür 2")])
        self.assertIn("Müller &amp; Söhne".encode(), self.read("credit.html"))
        self.assertTrue(self.read("customers.csv").startswith(b"id,name,city,credit,since\r\n"))
        sheet = openpyxl.load_workbook(self.path("customers.xlsx"))["Customers"]
        self.assertEqual([cell.value for cell in sheet[1]],
                         ["id", "name", "city", "credit", "since"])
        self.assertEqual(sheet.max_row, 6)

    @unittest.skipIf(KIND != "postgresql", "runs the PostgreSQL examples' own [System]")
    def test_the_postgresql_examples_with_their_own_system_keys(self):
        # Each host of an example's list becomes the test's server, each port its
        # port, and the test's socket takes no TLS; the other keys stay as written.
        with open(self.path("demo-system.sql"), encoding="utf-8") as f:
            self.sql(f.read())
        directory = os.path.join(EXAMPLES, "postgresql")
        mine = dict(line.split(" = ", 1) for line in self.system_lines())
        for request, rows, tables in REQUESTS:
            if not os.path.exists(os.path.join(directory, request)):
                continue
            with self.subTest(request=request):
                with open(os.path.join(directory, request), encoding="utf-8") as f:
                    text = f.read()
                text = re.sub(r"(?m)^SSLMode = .*\n", "", text)
                text = re.sub(r"(?m)^Database = .*$", "Database = " + mine["Database"], text)
                # An example without Port takes 5432; the test's way in may be another.
                if not re.search(r"(?m)^Port = ", text):
                    text = re.sub(r"(?m)^(Host = .*)$", r"\1\nPort = 5432", text)
                text = re.sub(r"(?m)^(Host|Port) = (.*)$", lambda m: "%s = %s" % (
                    m.group(1), ",".join([mine[m.group(1)]] * len(m.group(2).split(",")))),
                    text)
                # Without a Port, the default one, which a server over TCP has not.
                if not re.search(r"(?m)^Port = ", text):
                    text = re.sub(r"(?m)^(Host = .*)$", r"\1\nPort = " + mine["Port"], text)
                self.write(request, text)
                run = self.transfer(request)
                self.assertEqual(run.normalised(), success(request, rows, tables))

    def test_the_postgresql_examples_differ_only_in_their_system(self):
        directory = os.path.join(EXAMPLES, "postgresql")
        for name in sorted(os.listdir(directory)):
            with self.subTest(name=name):
                with open(os.path.join(directory, name), encoding="utf-8") as f:
                    switched = f.read()
                with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
                    original = f.read()
                self.assertIn("Type = postgresql", switched)
                self.assertEqual(without_system(switched), without_system(original))


if __name__ == "__main__":
    unittest.main()
