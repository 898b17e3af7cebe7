"""The request files of examples/ run as they stand on the demonstration system."""
import os
import shutil
import unittest

from lspx_case import TransferTest, success

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../examples")


class Examples(TransferTest):
    database = "demo.db"

    def setUp(self):
        super().setUp()
        for name in os.listdir(EXAMPLES):
            if os.path.isfile(os.path.join(EXAMPLES, name)):  # not examples/systemd/
                shutil.copy(os.path.join(EXAMPLES, name), self.dir)
        os.rename(self.path("system.db"), self.path("demo.db"))

    def test_every_example(self):
        with open(self.path("demo-system.sql"), encoding="utf-8") as f:
            self.sql(f.read())
        for request, rows, tables in [("customers.dtf", 5, 0), ("credit.tfr", 3, 1),
                                      ("orders.dtt", 4, 0), ("orders-latin1.tto", 2, 0)]:
            with self.subTest(request=request):
                run = self.transfer(request)
                self.assertEqual(run.normalised(), success(request, rows, tables))
        self.assertEqual(self.rows("SELECT id, note FROM orders ORDER BY id"),
                         [(2001, "Façade paint"), (2002, "Grüße")])
        self.assertIn("Müller &amp; Söhne".encode(), self.read("credit.html"))
        self.assertTrue(self.read("customers.csv").startswith(b"id,name,city,credit,since\r\n"))


if __name__ == "__main__":
    unittest.main()
