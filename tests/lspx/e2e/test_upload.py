"""Uploads: PC file records checked against the table's columns and written in one
transaction."""
import os
import resource
import signal
import subprocess
import time
import unittest

from lspx_case import (PASSWORD, PROFILE, TRNBATCH, TransferTest, command, environment,
                       failure, linux_only, sqlite_only, success)

ORDERS = """
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(12) NOT NULL,
                     amount NUMERIC(8,2), placed DATE, note TEXT);
INSERT INTO orders VALUES (100, 'Existing', 1, '2020-01-01', NULL);
"""


class Upload(TransferTest):
    def setUp(self):
        super().setUp()
        self.sql(ORDERS)

    def test_csv_with_and_without_header_and_tsv(self):
        cases = [
            ("csv", "yes", 'note,id,customer\r\n"a, b",1,Ann\r\n"",2,"Bob ""B"""\r\n,3,Cy\r\n'),
            ("csv", "no", '1,Ann,,,"a, b"\r\n2,"Bob ""B""",,,""\r\n3,Cy,,,\r\n'),
            ("tsv", "yes", 'note\tid\tcustomer\r\na, b\t1\tAnn\r\n\t2\tBob "B"\r\n\\N\t3\tCy\r\n'),
        ]
        for format, header, data in cases:
            with self.subTest(format=format, header=header):
                self.sql("DELETE FROM orders WHERE id < 100")
                self.write("orders.in", data)
                self.request("orders.dtt", "upload", "orders.in", table="orders", format=format,
                             header=header)
                run = self.transfer("orders.dtt")
                self.assertEqual(run.normalised(), success("orders.dtt", 3))
                self.assertEqual(run.status, 0)
                self.assertEqual(self.rows("SELECT id, customer, note FROM orders ORDER BY id"),
                                 [(1, "Ann", "a, b"), (2, 'Bob "B"', ""), (3, "Cy", None),
                                  (100, "Existing", None)])

    def test_the_last_record_needs_no_line_end(self):
        # (format, the file's last record, with nothing after it; the note it gives)
        cases = [
            ("csv", "3,Cy,2.50,2024-03-05,note", "note"),
            ("csv", '3,Cy,2.50,2024-03-05,"a, b"', "a, b"),
            ("csv", '3,Cy,2.50,2024-03-05,""', ""),
            ("csv", "3,Cy,2.50,2024-03-05,", None),
            ("tsv", "3\tCy\t2.50\t2024-03-05\tnote", "note"),
            ("tsv", "3\tCy\t2.50\t2024-03-05\t\\N", None),
            ("tsv", "3\tCy\t2.50\t2024-03-05\t", ""),
        ]
        for format, last_record, note in cases:
            with self.subTest(format=format, last_record=last_record):
                self.sql("DELETE FROM orders WHERE id < 100")
                first = "1,Ann,1.00,2024-01-01,x\r\n"
                if format == "tsv":
                    first = first.replace(",", "\t")
                self.write("orders.in", first + last_record)
                self.request("orders.dtt", "upload", "orders.in", table="orders", format=format)
                run = self.transfer("orders.dtt")
                self.assertEqual(run.normalised(), success("orders.dtt", 2))
                self.assertEqual(self.rows("SELECT id, customer, amount, placed, note FROM orders"
                                           " WHERE id < 100 ORDER BY id"),
                                 [(1, "Ann", 1, "2024-01-01", "x"),
                                  (3, "Cy", 2.5, "2024-03-05", note)])

    def test_whole_numbers_past_their_columns_range_are_data_errors(self):
        self.sql("CREATE TABLE n (id INTEGER PRIMARY KEY, i INT, s SMALLINT, b BIGINT)")
        self.write("n.csv",
                   "1,2147483647,32767,9223372036854775807\r\n"      # row 1: the highest
                   "2,-2147483648,-32768,-9223372036854775808\r\n"   # 2: the lowest
                   "3,2147483648,0,0\r\n"                            # 3: INT past its highest
                   "4,-2147483649,0,0\r\n"                           # 4: and its lowest
                   "5,0,-32769,0\r\n"                                # 5: SMALLINT
                   "6,0,0,9223372036854775808\r\n"                   # 6: BIGINT
                   "7,2147483648.0,0,0\r\n"                          # 7: INT, a decimal
                   "8,0,-32768.50,0\r\n")                            # 8: SMALLINT, rounded
        self.request("n.dtt", "upload", "n.csv", table="n")
        run = self.transfer("n.dtt")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.normalised(), success(
            "n.dtt", 2, errors="TRUE",
            data_errors=[(6, 3, 2), (6, 4, 2), (6, 5, 3), (6, 6, 4), (6, 7, 2), (6, 8, 3)]))
        self.assertEqual(self.rows("SELECT id, i, s, b FROM n ORDER BY id"),
                         [(1, 2147483647, 32767, 9223372036854775807),
                          (2, -2147483648, -32768, -9223372036854775808)])

    def test_replace_empties_the_table_first(self):
        self.write("orders.csv", "1,Ann,2.5,2024-01-31,\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders",
                     options="[Options]\nMode = replace\n")
        self.assertEqual(self.transfer("orders.dtt").status, 0)
        self.assertEqual(self.rows("SELECT id, customer, amount, placed, note FROM orders"),
                         [(1, "Ann", 2.5, "2024-01-31", None)])

    def test_every_kind_of_data_error_with_its_row_and_column(self):
        self.write("orders.csv",
                   "1,Twelve chars,1.00,2024-01-01,ok\r\n"       # row 1: as it is
                   "2,Trailing      ,1.00,2024-01-01,ok\r\n"     # 2: blanks cut
                   "3,Thirteen char,1.00,2024-01-01,ok\r\n"      # 3: too long
                   "4,Round,1.005,2024-01-01,ok\r\n"             # 4: rounded
                   "5,Big,1000000.00,2024-01-01,ok\r\n"          # 5: out of range
                   "6,Short,1.00\r\n"                            # 6: missing, nullable
                   "7,,1.00,2024-01-01,ok\r\n"                   # 7: NULL into NOT NULL
                   "8,Bad date,1.00,2024-02-30,ok\r\n"           # 8: not a date
                   "9,Bad \xff byte,1.00,2024-01-01,ok\r\n"      # 9: not UTF-8
                   "10,Extra,1.00,2024-01-01,ok,more\r\n".encode("latin-1"))
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.normalised(), success(
            "orders.dtt", 4, warnings="TRUE", errors="TRUE",
            data_errors=[(1, 2, 2), (5, 3, 2), (2, 4, 3), (6, 5, 3), (3, 6, 4), (3, 6, 5),
                         (7, 7, 2), (8, 8, 4), (8, 9, 2), (5, 10, 6)]))
        self.assertEqual(self.rows("SELECT id, customer, amount, placed, note FROM orders "
                                   "WHERE id < 100 ORDER BY id"),
                         [(1, "Twelve chars", 1, "2024-01-01", "ok"),
                          (2, "Trailing    ", 1, "2024-01-01", "ok"),
                          (4, "Round", 1.01, "2024-01-01", "ok"),
                          (6, "Short", 1, None, None)])

    def test_any_data_error_can_fail_the_transfer(self):
        self.write("orders.csv", "1,Fine,1.00\r\n2,Rounded,1.005,2024-01-01,x\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders",
                     options="[Options]\nDataErrors = fail\n")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220732,
            "3 data errors or warnings, and the request asks that any fail the transfer: "
            "nothing was written to table orders.",
            data_errors=[(3, 1, 4), (3, 1, 5), (2, 2, 3)], warnings="TRUE"))
        self.assertEqual(self.rows("SELECT count(*) FROM orders"), [(1,)])

    def test_a_refused_row_leaves_the_table_as_it_was(self):
        self.write("orders.csv", "1,Ann\r\n2,Bob\r\n100,Duplicate\r\n4,Dan\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.status, 4)
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220734,
            "PC file %s/orders.csv, row 3: the system refused the row: %s. Nothing was "
            "written to table orders." % (self.dir, self.per_kind(
                "UNIQUE constraint failed: orders.id",
                'duplicate key value violates unique constraint "orders_pkey": '
                "Key (id)=(100) already exists")),
            data_errors=[(3, r, c) for r in (1, 2, 3, 4) for c in (3, 4, 5)],
            warnings="TRUE"))
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    @sqlite_only("SQLite's conflict clauses; PostgreSQL's own cases name a refused COPY row")
    def test_the_refused_row_is_named_wherever_it_falls(self):
        # Rows go in many a statement: a refusal is tried again row by row, so that
        # the message names the row, whether it clashes with the table, with a row of
        # its own statement or of an earlier one; tables whose conflicts FAIL or
        # ROLLBACK, which could keep part of a statement or end the transaction, too.
        schemas = {
            "abort": "CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT)",
            "fail": "CREATE TABLE u (id INTEGER PRIMARY KEY ON CONFLICT FAIL, v TEXT)",
            "rollback": "CREATE TABLE u (id INTEGER, v TEXT, UNIQUE (id) ON CONFLICT ROLLBACK)",
        }
        # (the refused row, the id it repeats): the table's, one 3 rows before, one
        # 100 rows before; the first and the last row of the file.
        clashes = [(150, 100000), (70, 67), (300, 200), (1, 100000), (1000, 5)]
        for schema, create in schemas.items():
            for row, repeats in clashes:
                with self.subTest(schema=schema, row=row):
                    self.sql("DROP TABLE IF EXISTS u; %s; INSERT INTO u VALUES (100000, 'old')"
                             % create)
                    lines = ["%d,v%d" % (repeats if i == row else i, i) for i in range(1, 1001)]
                    self.write("u.csv", "\r\n".join(lines) + "\r\n")
                    self.request("u.dtt", "upload", "u.csv", table="u")
                    run = self.transfer("u.dtt")
                    self.assertEqual(run.status, 4)
                    self.assertIn("PC file %s/u.csv, row %d: the system refused the row: "
                                  "UNIQUE constraint failed: u.id. Nothing was written to "
                                  "table u." % (self.dir, row), run.text)
                    self.assertEqual(self.rows("SELECT id, v FROM u"), [(100000, "old")])

    def test_many_rows_a_statement_keep_every_value(self):
        lines = ["%d,name %d,%d.%02d,2024-01-%02d," % (1000 + i, i, i, i % 100, 1 + i % 28)
                 for i in range(1, 1001)]
        self.write("orders.csv", "\r\n".join(lines) + "\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.normalised(), success("orders.dtt", 1000))
        self.assertEqual(self.rows("SELECT count(*), sum(id), min(customer), max(amount), "
                                   "count(note) FROM orders WHERE id > 1000"),
                         [(1000, 1500500, "name 1", 1000.0, 0)])
        self.assertEqual(self.rows("SELECT id, customer, amount, placed FROM orders "
                                   "WHERE id IN (1001, 1999) ORDER BY id"),
                         [(1001, "name 1", 1.01, "2024-01-02"), (1999, "name 999", 999.99,
                                                              "2024-01-20")])

    def test_a_killed_upload_leaves_the_table_as_it_was(self):
        with open(self.path("many.csv"), "w") as f:
            for i in range(1000, 401000):
                f.write("%d,Customer %d,%d.25,2024-01-01,a note that takes some room\r\n"
                        % (i, i % 1000, i % 100000))
        self.request("many.dtt", "upload", "many.csv", table="orders")
        env = environment()
        process = subprocess.Popen(command(TRNBATCH, "many.dtt", PROFILE, PASSWORD),
                                   cwd=self.dir, env=env, stdout=subprocess.DEVNULL)
        # Kill it while its transaction is open.
        deadline = time.time() + 60
        while not self.upload_is_writing() and process.poll() is None and time.time() < deadline:
            time.sleep(0.005)
        time.sleep(0.05)
        self.assertIsNone(process.poll(), "the upload ended before it could be killed")
        process.send_signal(signal.SIGKILL)
        process.wait()
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])
        if self.kind == "sqlite":
            self.assertEqual(self.rows("PRAGMA integrity_check"), [("ok",)])

    @sqlite_only("a PostgreSQL server's triggers run with its own privileges")
    def test_writes_only_the_table_it_names(self):
        # A trigger that would write elsewhere makes the upload write nothing at all.
        self.sql("CREATE TABLE audit (id INTEGER);"
                 "CREATE TRIGGER copy AFTER INSERT ON orders BEGIN"
                 " INSERT INTO audit VALUES (new.id); END;")
        self.write("orders.csv", "1,Ann\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220734,
            "System %s/system.db: table orders cannot be written (request line 7): not "
            "authorized." % self.dir))
        self.assertEqual(self.rows("SELECT count(*) FROM audit"), [(0,)])
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_rows_the_system_drops_are_not_counted_as_transferred(self):
        # The table's own rules may drop a row without refusing it: the report counts
        # what the table took, and the run ends with status 1.
        cases = self.per_kind(sqlite=[
            ("an ignored key", "CREATE TABLE k (id INTEGER PRIMARY KEY ON CONFLICT IGNORE, v TEXT);"
             "INSERT INTO k VALUES (2, 'old')", "", 2, [(1, "a"), (2, "old"), (3, "c")]),
            ("a trigger's RAISE(IGNORE)", "CREATE TABLE k (id INTEGER, v TEXT);"
             "CREATE TRIGGER skip BEFORE INSERT ON k WHEN new.v = 'b' BEGIN"
             " SELECT RAISE(IGNORE); END", "", 2, [(1, "a"), (3, "c")]),
            ("a view whose trigger writes nothing", "CREATE VIEW k AS SELECT 1 AS id, 'x' AS v;"
             "CREATE TRIGGER writes_nothing INSTEAD OF INSERT ON k BEGIN SELECT 1; END", "", 0,
             [(1, "x")]),
            ("a replacing key", "CREATE TABLE k (id INTEGER PRIMARY KEY ON CONFLICT REPLACE,"
             " v TEXT); INSERT INTO k VALUES (2, 'old'), (9, 'kept')", "", 3,
             [(1, "a"), (2, "b"), (3, "c"), (9, "kept")]),
            ("a delete that keeps rows", "CREATE TABLE k (id INTEGER, v TEXT);"
             "INSERT INTO k VALUES (7, 'old'), (8, 'gone');"
             "CREATE TRIGGER keep BEFORE DELETE ON k WHEN old.id = 7 BEGIN"
             " SELECT RAISE(IGNORE); END", "Mode = replace\n", 3,
             [(1, "a"), (2, "b"), (3, "c"), (7, "old")]),
        ], postgresql=[
            ("a trigger returning NULL", "CREATE TABLE k (id INTEGER, v TEXT);"
             "CREATE FUNCTION skip() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
             " IF NEW.v = 'b' THEN RETURN NULL; END IF; RETURN NEW; END $$;"
             "CREATE TRIGGER skip BEFORE INSERT ON k FOR EACH ROW EXECUTE FUNCTION skip();",
             "", 2, [(1, "a"), (3, "c")]),
        ])
        for number, (name, schema, options, rows, table) in enumerate(cases):
            with self.subTest(name):
                k = "k%d" % number
                schema = schema.replace(" k ", " %s " % k).replace(" k(", " %s(" % k)
                self.sql(schema)
                self.write("k.csv", "1,a\r\n2,b\r\n3,c\r\n")
                self.request("k.dtt", "upload", "k.csv", table=k,
                             options="[Options]\n" + options)
                run = self.transfer("k.dtt")
                self.assertEqual(run.normalised(), success("k.dtt", rows))
                self.assertEqual(run.status, 1)
                self.assertEqual(self.rows("SELECT id, v FROM %s ORDER BY id" % k), table)

    def test_a_missing_pc_file(self):
        self.request("orders.dtt", "upload", "absent.csv", table="orders")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220733,
            "PC file %s/absent.csv cannot be read: No such file or directory." % self.dir))

    def test_a_header_naming_no_column(self):
        self.write("orders.csv", "id,colour\r\n1,red\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders", header="yes")
        run = self.transfer("orders.dtt")
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", -2147220733,
            "PC file %s/orders.csv: the header names \"colour\", which is not a column of "
            "table orders that can be written. Nothing was written to table orders." % self.dir))

    def test_a_nul_byte_is_no_text(self):
        # (format, charset, file): rows 1 and 2 hold a NUL in columns 2 and 5.
        cases = [("csv", None, b"1,A\0n,1.00,2024-01-01,x\r\n2,Bob,1.00,2024-01-01,n\0\r\n"
                                b"3,Cy,1.00,2024-01-01,ok\r\n"),
                 ("tsv", "ISO-8859-1", b"1\tA\0n\t1.00\t2024-01-01\tx\r\n"
                                       b"2\tB\xe9\t1.00\t2024-01-01\t\0\r\n"
                                       b"3\tCy\t1.00\t2024-01-01\tok\r\n")]
        for format, charset, data in cases:
            with self.subTest(format=format):
                self.sql("DELETE FROM orders WHERE id < 100")
                self.write("orders.in", data)
                self.request("orders.dtt", "upload", "orders.in", table="orders", format=format,
                             charset=charset)
                run = self.transfer("orders.dtt")
                self.assertEqual(run.normalised(), success(
                    "orders.dtt", 1, errors="TRUE", data_errors=[(8, 1, 2), (8, 2, 5)]))
                self.assertEqual(run.status, 1)
                self.assertEqual(self.rows("SELECT id, customer, note FROM orders ORDER BY id"),
                                 [(3, "Cy", "ok"), (100, "Existing", None)])

    def test_a_file_that_is_utf16_or_has_a_nul_in_its_header(self):
        cases = [("id,customer\r\n1,Ann\r\n".encode("utf-16-le"),
                  "PC file %s/orders.csv looks like UTF-16LE text without a byte order mark "
                  "(its first line has a NUL in every other byte), which cannot be read here. "
                  "Save it as UTF-8 and set Charset = UTF-8 in [PC File]."),
                 ("id,customer\r\n1,Ann\r\n".encode("utf-16-be"),
                  "PC file %s/orders.csv looks like UTF-16BE text without a byte order mark "
                  "(its first line has a NUL in every other byte), which cannot be read here. "
                  "Save it as UTF-8 and set Charset = UTF-8 in [PC File]."),
                 (b"i\0d,customer\r\n1,Ann\r\n",
                  "PC file %s/orders.csv, header: field 1 is not a column name.")]
        for data, message in cases:
            with self.subTest(message=message[:40]):
                self.write("orders.csv", data)
                self.request("orders.dtt", "upload", "orders.csv", table="orders", header="yes")
                run = self.transfer("orders.dtt")
                self.assertEqual(run.normalised(), failure(
                    "orders.dtt", -2147220733,
                    message % self.dir + " Nothing was written to table orders."))
                self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    @linux_only("RLIMIT_FSIZE and SIGXFSZ")
    @sqlite_only("only a SQLite system's files are written by the transfer's own process")
    def test_a_file_size_limit_fails_the_upload_and_keeps_the_table(self):
        # Past RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the
        # process with no report and a journal to roll back; the write fails instead.
        # (Every row is valid: ids from 1000 on miss the row the table holds.)
        self.write("orders.csv", "".join("%d,Name %d,1.00,2024-01-01,%s\r\n" % (i, i, "x" * 200)
                                         for i in range(1000, 21000)))
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        env = environment()
        limit = os.path.getsize(self.path("system.db")) + (256 << 10)
        result = subprocess.run(
            command(TRNBATCH, "orders.dtt", PROFILE, PASSWORD), cwd=self.dir, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assertEqual((result.returncode, result.stderr), (4, b""))
        self.assertIn(b"Transfer request orders.dtt FAILED.\r\n", result.stdout)
        self.assertIn(b"   Rows Transferred        = 0\r\n", result.stdout)
        # (The journal of what was written may stay for the next opening to roll back.)
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_a_single_byte_character_set(self):
        self.write("latin.csv", "1,Gr\xfc\xdfe,,,Fa\xe7ade\r\n".encode("latin-1"))
        self.request("latin.dtt", "upload", "latin.csv", table="orders", charset="ISO-8859-1")
        self.assertEqual(self.transfer("latin.dtt").status, 0)
        self.assertEqual(self.rows("SELECT customer, note FROM orders WHERE id = 1"),
                         [("Grüße", "Façade")])


@sqlite_only("SQLite checks foreign keys only when asked; a server always does")
class ForeignKeys(TransferTest):
    """An upload keeps the table's foreign keys, with an upload grant alone: the
    parent tables are read by the system's own check, not by the profile."""
    grants = ("upload",)

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE parent (id INTEGER PRIMARY KEY, v TEXT);"
                 "INSERT INTO parent VALUES (1, 'one'), (2, 'two');"
                 "CREATE TABLE child (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent);"
                 "CREATE TABLE later (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent"
                 " DEFERRABLE INITIALLY DEFERRED);"
                 "INSERT INTO child VALUES (100, 2);")

    def test_a_row_naming_no_parent_is_refused_and_nothing_written(self):
        system = "System %s/system.db" % self.dir
        cases = [
            ("child", "", "PC file %s/k.csv, row 3: the system refused the row: FOREIGN KEY "
             "constraint failed. Nothing was written to table child." % self.dir),
            ("later", "", "%s could not keep the rows: FOREIGN KEY constraint failed (a row "
             "names a key that its parent table does not hold; a deferred foreign key is "
             "checked at the end, for no one row); nothing was written to table later."
             % system),
            # Emptying a parent that a child row names.
            ("parent", "Mode = replace\n", "%s: table parent cannot be emptied (request line "
             "7): FOREIGN KEY constraint failed." % system),
        ]
        for table, options, message in cases:
            with self.subTest(table):
                before = self.rows("SELECT * FROM %s ORDER BY id" % table)
                self.write("k.csv", "1,1\r\n2,2\r\n3,9\r\n")
                self.request("k.dtt", "upload", "k.csv", table=table,
                             options="[Options]\n" + options)
                run = self.transfer("k.dtt")
                self.assertEqual(run.normalised(), failure("k.dtt", -2147220734, message))
                self.assertEqual(self.rows("SELECT * FROM %s ORDER BY id" % table), before)

    def test_rows_naming_their_parents_go_in(self):
        self.write("k.csv", "1,1\r\n2,\r\n")
        self.request("k.dtt", "upload", "k.csv", table="child")
        self.assertEqual(self.transfer("k.dtt").normalised(), success("k.dtt", 2))
        self.assertEqual(self.rows("SELECT * FROM child ORDER BY id"),
                         [(1, 1), (2, None), (100, 2)])


@sqlite_only("SQLite's rowid")
class RowidKey(TransferTest):
    def test_an_integer_primary_key_takes_64_bits_and_an_int_32(self):
        self.sql("CREATE TABLE k (id INTEGER PRIMARY KEY, n INT)")
        self.write("k.csv", "9223372036854775807,2147483647\r\n"
                            "-9223372036854775808,-2147483648\r\n"
                            "5000000000,5000000000\r\n")
        self.request("k.dtt", "upload", "k.csv", table="k")
        run = self.transfer("k.dtt")
        self.assertEqual(run.normalised(), success("k.dtt", 2, errors="TRUE",
                                                   data_errors=[(6, 3, 2)]))
        self.assertEqual(self.rows("SELECT id, n FROM k ORDER BY id"),
                         [(-9223372036854775808, -2147483648),
                          (9223372036854775807, 2147483647)])


class RoundTrip(TransferTest):
    """What goes up comes back down unchanged."""

    def test_each_format(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount NUMERIC(12,2),"
                 " ratio DOUBLE PRECISION, day DATE, at TIMESTAMP, note TEXT)")
        cases = [
            ("csv", "id,name,amount,ratio,day,at,note\r\n"
                    '1,"Müller, ""Jürgen""",725842.50,0.1,2024-03-05,2024-03-05 07:08:09,""\r\n'
                    '2,Ωmega,-0.05,-1.5e-07,2000-02-29,2000-02-29 23:59:59.125,\r\n'
                    '3," padded ",0.00,1e+100,,,"two\r\nlines"\r\n'),
            ("tsv", "id\tname\tamount\tratio\tday\tat\tnote\r\n"
                    '1\tMüller, "Jürgen"\t725842.50\t0.1\t2024-03-05\t2024-03-05 07:08:09\t\r\n'
                    '2\tΩmega\t-0.05\t-1.5e-07\t2000-02-29\t2000-02-29 23:59:59.125\t\\N\r\n'),
        ]
        for format, data in cases:
            with self.subTest(format=format):
                self.sql("DELETE FROM t")
                self.write("up.in", data)
                self.request("up.dtt", "upload", "up.in", table="t", format=format,
                             header="yes", options="[Options]\nDataErrors = fail\n")
                self.request("down.dtf", "download", "down.out", table="t", format=format,
                             header="yes")
                self.assertEqual(self.transfer("up.dtt").status, 0)
                self.assertEqual(self.transfer("down.dtf").status, 0)
                self.assertEqual(self.read("down.out").decode("utf-8"), data)


if __name__ == "__main__":
    unittest.main()
