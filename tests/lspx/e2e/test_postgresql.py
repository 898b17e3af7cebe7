"""What only a PostgreSQL system does: the server's sign-on, privileges, read-only
queries, refusals in the middle of a COPY, locks, and a server that is not there."""
import os
import tempfile
import time
import unittest

import lspx_case
import pg_server
from lspx_case import (PASSWORD, PROFILE, TransferTest, failure, linux_only, success,
                       system_where)

ORDERS = """
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer VARCHAR(12) NOT NULL,
                     amount NUMERIC(8,2) CHECK (amount >= 0), placed DATE, note TEXT);
INSERT INTO orders VALUES (100, 'Existing', 1, '2020-01-01', NULL);
"""

SIGNON = -2147024891
SYSTEM = -2147220734
NOT_PERMITTED = -2147220731
REQUEST = -2147220735
NO_COLUMNS = ("Query on line 11 of the request gives no columns; a download runs one statement "
              "that only reads and names the columns for the PC file (SELECT a, b FROM ...).")


class PostgresTest(TransferTest):
    kind = "postgresql"

    def setUp(self):
        super().setUp()
        self.sql(ORDERS)


class SignOn(PostgresTest):
    def test_a_wrong_password_and_an_unknown_role_read_alike(self):
        self.request("orders.dtf", "download", "orders.csv", table="orders")
        for profile, password in [(PROFILE, "not the password"), ("NOBODY", PASSWORD)]:
            with self.subTest(profile=profile):
                run = self.transfer("orders.dtf", profile, password)
                self.assertEqual(run.status, 4)
                self.assertEqual(run.normalised(), failure(
                    "orders.dtf", SIGNON,
                    "Sign-on to %s as profile %s was refused: the profile or its password is "
                    "not valid. Check both; the server's administrator can set a new password "
                    "for the role." % (system_where(self), profile)))
                self.assertFalse(os.path.exists(self.path("orders.csv")))

    @linux_only("a Unix socket directory; the Windows build reaches the server over TCP")
    def test_a_server_that_is_not_running_fails_within_the_bound(self):
        empty = tempfile.mkdtemp(prefix="lspx-nopg-")
        self.addCleanup(os.rmdir, empty)
        self.write("orders.dtf", "[Request]\nDirection = download\n[System]\nType = postgresql\n"
                   "Host = %s\nDatabase = sales\nConnectTimeout = 2\n[Server]\nTable = orders\n"
                   "[PC File]\nFile = orders.csv\nFormat = csv\n" % empty)
        started = time.monotonic()
        run = self.transfer("orders.dtf")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(run.normalised(), failure(
            "orders.dtf", SYSTEM,
            "PostgreSQL server %s, port 5432, database sales cannot be reached within "
            "ConnectTimeout = 2 seconds, or refused the connection: connection to server on "
            "socket \"%s/.s.PGSQL.5432\" failed: No such file or directory Is the server "
            "running locally and accepting connections on that socket? Nothing was "
            "transferred." % (empty, empty)))

    def test_a_port_nobody_listens_on_fails_within_the_bound(self):
        # Over TCP, as the Windows build reaches a server: the same case on both.
        port = pg_server.free_port()
        self.write("orders.dtf", "[Request]\nDirection = download\n[System]\nType = postgresql\n"
                   "Host = 127.0.0.1\nPort = %s\nDatabase = sales\nConnectTimeout = 2\n"
                   "[Server]\nTable = orders\n[PC File]\nFile = orders.csv\nFormat = csv\n"
                   % port)
        started = time.monotonic()
        run = self.transfer("orders.dtf")
        self.assertLess(time.monotonic() - started, 10)
        # libpq on Windows adds the socket error's code to its words.
        refused = "Connection refused" + (" (0x0000274D/10061)" if lspx_case.WINDOWS else "")
        self.assertEqual(run.normalised(), failure(
            "orders.dtf", SYSTEM,
            "PostgreSQL server 127.0.0.1, port %s, database sales cannot be reached within "
            "ConnectTimeout = 2 seconds, or refused the connection: connection to server at "
            "\"127.0.0.1\", port %s failed: %s Is the server running on that host and "
            "accepting TCP/IP connections? Nothing was transferred." % (port, port, refused)))
        self.assertFalse(os.path.exists(self.path("orders.csv")))


class Privileges(PostgresTest):
    """The server's privileges are the profile's permissions."""

    def test_what_the_role_was_not_granted(self):
        self.write("orders.csv", "1,Ann\r\n")
        cases = [
            ("REVOKE SELECT ON orders FROM \"CLERK\"", "orders.dtf", "download", "",
             "Table orders (request line 11): the server refused it: permission denied for "
             "table orders."),
            ("REVOKE INSERT ON orders FROM \"CLERK\"", "orders.dtt", "upload", "",
             "Table orders (request line 11): the server refused it: permission denied for "
             "table orders. Nothing was written to table orders."),
            ("REVOKE DELETE ON orders FROM \"CLERK\"", "orders.dtt", "upload",
             "[Options]\nMode = replace\n",
             "Table orders (request line 11), emptied for Mode = replace,: the server refused "
             "it: permission denied for table orders. Nothing was written to table orders."),
        ]
        for revoke, name, direction, options, message in cases:
            with self.subTest(revoke=revoke):
                self.sql("GRANT ALL ON orders TO \"CLERK\"; " + revoke)
                self.request(name, direction, "orders.csv", table="orders", options=options)
                run = self.transfer(name)
                self.assertEqual(run.normalised(), failure(name, NOT_PERMITTED, message))
                self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_a_query_that_writes_is_refused(self):
        cases = [
            ("WITH gone AS (DELETE FROM orders RETURNING id) SELECT id FROM gone",
             "Query on line 11 of the request: reading from the system failed: cannot "
             "execute SELECT in a read-only transaction."),
            ("SELECT id FROM orders; DELETE FROM orders",
             "Query on line 11 of the request holds more than one statement; a download runs "
             "one statement that only reads."),
            ("DELETE FROM orders", NO_COLUMNS),
        ]
        for query, message in cases:
            with self.subTest(query=query):
                self.request("q.dtf", "download", "q.csv", query=query)
                run = self.transfer("q.dtf")
                self.assertEqual(run.normalised(), failure("q.dtf", NOT_PERMITTED, message))
                self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])
                self.assertFalse(os.path.exists(self.path("q.csv")))


    def test_a_query_without_columns_is_refused_before_it_runs(self):
        for query in ["SELECT", "SELECT FROM orders"]:
            with self.subTest(query=query):
                self.request("q.dtf", "download", "q.csv", query=query)
                self.assertEqual(self.transfer("q.dtf").normalised(),
                                 failure("q.dtf", NOT_PERMITTED, NO_COLUMNS))
                self.assertFalse(os.path.exists(self.path("q.csv")))


class Refusals(PostgresTest):
    def test_a_refusal_in_the_middle_of_a_copy_names_its_row(self):
        # Far more than one piece sent to the server before the refused row.
        with open(self.path("many.csv"), "w") as f:
            for i in range(1000, 61000):
                f.write("%d,C%d,%s,2024-01-01,%s\r\n"
                        % (i, i, "-1" if i == 45000 else "2.50", "x" * 40))
        self.request("many.dtt", "upload", "many.csv", table="orders")
        run = self.transfer("many.dtt")
        self.assertEqual(run.normalised(), failure(
            "many.dtt", SYSTEM,
            "PC file %s/many.csv, row 44001: the system refused the row: new row for "
            "relation \"orders\" violates check constraint \"orders_amount_check\": Failing "
            "row contains (45000, C45000, -1.00, 2024-01-01, %s). Nothing was written to "
            "table orders." % (self.dir, "x" * 40)))
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_a_trigger_refusal_after_rows_left_out(self):
        # Rows left out are not sent: the server's row is the PC file's row.
        self.sql("CREATE FUNCTION no_bob() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF NEW.customer = 'Bob' THEN RAISE EXCEPTION 'no Bob'; END IF; RETURN NEW; "
                 "END $$; CREATE TRIGGER no_bob BEFORE INSERT ON orders FOR EACH ROW "
                 "EXECUTE FUNCTION no_bob();")
        self.write("orders.csv", "1,Ann\r\nx,Bad\r\ny,Bad\r\n4,Bob\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        run = self.transfer("orders.dtt")
        errors = [(3, 1, 3), (3, 1, 4), (3, 1, 5), (8, 2, 1), (3, 2, 3), (3, 2, 4),
                  (3, 2, 5), (8, 3, 1), (3, 3, 3), (3, 3, 4), (3, 3, 5), (3, 4, 3),
                  (3, 4, 4), (3, 4, 5)]
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", SYSTEM,
            "PC file %s/orders.csv, row 4: the system refused the row: no Bob. Nothing was "
            "written to table orders." % self.dir,
            data_errors=errors, warnings="TRUE", errors="TRUE"))
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_a_lock_held_by_another_session(self):
        session = self.server.session(self.pg_database)
        self.addCleanup(session.wait)
        self.addCleanup(session.stdin.close)
        session.stdin.write("BEGIN; LOCK TABLE orders IN ACCESS EXCLUSIVE MODE; "
                            "SELECT 'locked';\n")
        session.stdin.flush()
        self.assertEqual(session.stdout.readline().strip(), "locked")
        self.write("orders.csv", "1,Ann\r\n")
        self.request("orders.dtt", "upload", "orders.csv", table="orders")
        started = time.monotonic()
        run = self.transfer("orders.dtt")
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(run.normalised(), failure(
            "orders.dtt", SYSTEM,
            "Table orders (request line 11) is locked by another session, and its lock was "
            "not free within LockTimeout = 2 seconds: canceling statement due to lock "
            "timeout. Nothing was written to table orders."))
        session.stdin.write("ROLLBACK;\n")


class Values(PostgresTest):
    """Every listed type goes up and comes back the same, in a fixed form whatever the
    server's own settings."""

    def test_types_round_trip_in_a_fixed_form(self):
        self.sql("ALTER DATABASE %s SET DateStyle = 'SQL, DMY'; "
                 "ALTER DATABASE %s SET TimeZone = 'America/New_York'; "
                 "ALTER DATABASE %s SET extra_float_digits = -3; "
                 "CREATE SCHEMA sales; GRANT USAGE ON SCHEMA sales TO \"CLERK\"; "
                 "CREATE TABLE sales.\"Items\" (id BIGINT PRIMARY KEY, small SMALLINT, "
                 "ok BOOLEAN, exact NUMERIC(30,10), single REAL, double DOUBLE PRECISION, "
                 "day DATE, at TIMESTAMP, zoned TIMESTAMPTZ, code CHAR(4), bytes BYTEA, "
                 "doc JSONB, note TEXT); "
                 "GRANT ALL ON sales.\"Items\" TO \"CLERK\";"
                 % ((self.pg_database,) * 3))
        data = ("id,small,ok,exact,single,double,day,at,zoned,code,bytes,doc,note\r\n"
                "1,-32768,true,12345678901234567890.0123456789,0.1,0.1,2024-03-05,"
                '2024-03-05 07:08:09.125,2024-03-05 07:08:09+00,abcd,00FF10,"{""a"": 1}",'
                '"tab\there, back\\\\slash ""q"" and\r\nbreak"\r\n'
                "2,,false,-0.0000000001,-1.5e-07,1e+300,0001-01-01,1999-12-31 23:59:59,,"
                ',,,""\r\n'
                "9223372036854775807,32767,,0.0000000000,3.4028235e+38,-2.5,,,,,,,\r\n")
        self.write("up.csv", data)
        self.request("up.dtt", "upload", "up.csv", table='sales."Items"', header="yes",
                     options="[Options]\nDataErrors = fail\n")
        self.request("down.dtf", "download", "down.csv", table='sales."Items"', header="yes")
        up = self.transfer("up.dtt")
        self.assertEqual(up.normalised(), success("up.dtt", 3), up.text)
        self.assertEqual(self.transfer("down.dtf").normalised(), success("down.dtf", 3))
        self.assertEqual(self.read("down.csv").decode(), data)

    def test_checks_of_booleans_and_32_bit_reals(self):
        self.sql("CREATE TABLE flags (ok BOOLEAN NOT NULL, single REAL)")
        self.write("flags.csv", "yes,0.123456789\r\nmaybe,1\r\n OFF ,1e39\r\n")
        self.request("flags.dtt", "upload", "flags.csv", table="flags")
        run = self.transfer("flags.dtt")
        self.assertEqual(run.normalised(), success(
            "flags.dtt", 1, warnings="TRUE", errors="TRUE",
            data_errors=[(2, 1, 2), (8, 2, 1), (6, 3, 2)]))
        self.assertEqual(self.rows("SELECT ok, single::text FROM flags"), [(True, "0.12345679")])


    def test_the_binary_and_the_text_copy_keep_the_same_values(self):
        # A table of only the types the engine checks goes up in COPY's binary form;
        # one more column of another type (uuid) takes the whole table to the text.
        columns = ("id BIGINT PRIMARY KEY, small SMALLINT, ok BOOLEAN, exact NUMERIC(30,10), "
                   "free NUMERIC, hundreds NUMERIC(5,-2), single REAL, double DOUBLE PRECISION, "
                   "day DATE, at TIMESTAMP, whole TIMESTAMP(0), code CHAR(4), "
                   "name VARCHAR(8), bytes BYTEA, note TEXT")
        self.sql("CREATE TABLE via_binary (%s); CREATE TABLE via_text (%s, extra UUID); "
                 "GRANT ALL ON via_binary, via_text TO \"CLERK\";" % (columns, columns))
        rows = [
            "1,-32768,true,12345678901234567890.0123456789,1.50,12345,0.1,0.1,2024-03-05,"
            "2024-03-05 07:08:09.125,2024-03-05 07:08:09.5,ab,Müller,00FF10,"
            '"tab\there, back\\\\slash and\r\nbreak"',
            "2,,false,-0.00000000005,-0.0001,-50,-1.5e-07,1e+300,0001-01-01,"
            "1999-12-31 23:59:59.9999996,2024-03-05T07:08,,,,",
            "3,32767,no,0.0000000000,007.000,0,3.4028235e+38,-0.0,9999-12-31,"
            "2000-01-01 00:00:00.0000015,2000-02-29 12:00:01.0000005,abcd,,,\"\"",
            "4,0,on,99999999999999999999.9999999999,0.00000000000000000001,9999949,-0,inf,2000-02-29,"
            "0001-01-01 00:00,9999-12-31 23:59:59.999999,a,x,,",
        ]
        names = "id,small,ok,exact,free,hundreds,single,double,day,at,whole,code,name,bytes,note"
        self.write("binary.csv", names + "\r\n" + "".join(r + "\r\n" for r in rows))
        self.write("text.csv", names + ",extra\r\n" + "".join(r + ",\r\n" for r in rows))
        self.request("binary.dtt", "upload", "binary.csv", table="via_binary", header="yes")
        self.request("text.dtt", "upload", "text.csv", table="via_text", header="yes")
        for name in ("binary.dtt", "text.dtt"):
            run = self.transfer(name)
            self.assertEqual(run.normalised(), success(name, 4, warnings="TRUE",
                                                       data_errors=[(2, 2, 4)]), run.text)
        stored = "SELECT id, small, ok, exact::text, free::text, hundreds::text, " \
                 "single::text, double::text, day::text, at::text, whole::text, code, name, " \
                 "bytes::text, note FROM %s ORDER BY id"
        self.assertEqual(self.rows(stored % "via_binary"), self.rows(stored % "via_text"))
        self.assertEqual(self.rows("SELECT free::text, at::text FROM via_binary ORDER BY id"),
                         [("1.50", "2024-03-05 07:08:09.125"),
                          ("-0.0001", "2000-01-01 00:00:00"),
                          ("7.000", "2000-01-01 00:00:00.000002"),
                          ("0.00000000000000000001", "0001-01-01 00:00:00")])

    def test_the_servers_special_values_go_both_ways(self):
        # Dates and timestamps at and past the ends of the calendar, and the numbers
        # that are no number; through the binary COPY and the text one (uuid).
        columns = ("id INTEGER PRIMARY KEY, day DATE, at TIMESTAMP, free NUMERIC, "
                   "money NUMERIC(10,2), double DOUBLE PRECISION, single REAL")
        self.sql("CREATE TABLE special (%s); CREATE TABLE via_binary (%s); "
                 "CREATE TABLE via_text (%s, extra UUID); "
                 "GRANT ALL ON special, via_binary, via_text TO \"CLERK\"; "
                 "INSERT INTO special VALUES "
                 "(1, 'infinity', 'infinity', 'NaN', 'NaN', 'NaN', 'NaN'), "
                 "(2, '-infinity', '-infinity', 'Infinity', 1.5, 'Infinity', '-Infinity'), "
                 "(3, '0044-03-15 BC', '0044-03-15 12:30:00 BC', '-Infinity', 0, 0, 0), "
                 "(4, '10000-01-01', '10000-01-01 00:00:00.5', 1, 0, 0, 0), "
                 "(5, '4714-11-24 BC', '294276-12-31 23:59:59.999999', 1, 0, 0, 0);"
                 % (columns, columns, columns))
        data = ("id,day,at,free,money,double,single\r\n"
                "1,infinity,infinity,NaN,NaN,nan,nan\r\n"
                "2,-infinity,-infinity,Infinity,1.50,inf,-inf\r\n"
                "3,0044-03-15 BC,0044-03-15 12:30:00 BC,-Infinity,0.00,0,0\r\n"
                "4,10000-01-01,10000-01-01 00:00:00.5,1,0.00,0,0\r\n"
                "5,4714-11-24 BC,294276-12-31 23:59:59.999999,1,0.00,0,0\r\n")
        self.request("down.dtf", "download", "special.csv", table="special", header="yes")
        self.assertEqual(self.transfer("down.dtf").normalised(), success("down.dtf", 5))
        self.assertEqual(self.read("special.csv").decode(), data)
        self.write("text.csv", data.replace("\r\n", ",\r\n").replace("single,", "single,extra"))
        self.request("binary.dtt", "upload", "special.csv", table="via_binary", header="yes")
        self.request("text.dtt", "upload", "text.csv", table="via_text", header="yes")
        for name in ("binary.dtt", "text.dtt"):
            run = self.transfer(name)
            self.assertEqual(run.normalised(), success(name, 5), run.text)
        stored = ("SELECT id, day::text, at::text, free::text, money::text, double::text, "
                  "single::text FROM %s ORDER BY id")
        self.assertEqual(self.rows(stored % "via_binary"), self.rows(stored % "special"))
        self.assertEqual(self.rows(stored % "via_text"), self.rows(stored % "special"))

    def test_a_numeric_past_the_servers_digits_is_refused_with_its_row(self):
        self.sql("CREATE TABLE wide (id INTEGER, n NUMERIC); GRANT ALL ON wide TO \"CLERK\";")
        self.write("wide.csv", "1,2\r\n2,1%s\r\n" % ("0" * 140000))
        self.request("wide.dtt", "upload", "wide.csv", table="wide")
        run = self.transfer("wide.dtt")
        self.assertEqual(run.normalised(), failure(
            "wide.dtt", SYSTEM, "PC file %s, row 2: the system refused the row: value "
            "overflows numeric format. Nothing was written to table wide."
            % self.path("wide.csv")), run.text)
        self.assertEqual(self.rows("SELECT count(*) FROM wide"), [(0,)])


class CaseOfNames(PostgresTest):
    maxDiff = None
    """The server's "Name" and name are two columns: a header names each by its exact
    name, and a name that matches both but for case names neither."""

    def setUp(self):
        super().setUp()
        self.sql('CREATE TABLE people ("Name" TEXT, name TEXT, "City" TEXT); '
                 "INSERT INTO people VALUES ('upper', 'lower', 'Oslo'); "
                 'GRANT ALL ON people TO "CLERK";')

    def test_a_download_goes_back_up(self):
        self.request("down.dtf", "download", "people.csv", table="people", header="yes")
        self.assertEqual(self.transfer("down.dtf").normalised(), success("down.dtf", 1))
        self.assertEqual(self.read("people.csv"), b"Name,name,City\r\nupper,lower,Oslo\r\n")
        self.request("up.dtt", "upload", "people.csv", table="people", header="yes")
        self.assertEqual(self.transfer("up.dtt").normalised(), success("up.dtt", 1))
        self.assertEqual(self.rows('SELECT "Name", name, "City" FROM people'),
                         [("upper", "lower", "Oslo")] * 2)

    def test_case_matters_only_where_it_must(self):
        # (header, the stored row, or the message)
        cases = [
            ("name,Name,city", ("a", "b", "c"), None),
            ("NAME,city", None, 'the header names "NAME", which matches more than one '
                                "column of table people but for case; name the column "
                                "exactly as the table does."),
        ]
        for header, stored, message in cases:
            with self.subTest(header=header):
                self.sql("DELETE FROM people")
                self.write("in.csv", header + "\r\na,b,c\r\n")
                self.request("up.dtt", "upload", "in.csv", table="people", header="yes")
                run = self.transfer("up.dtt")
                if message is None:
                    self.assertEqual(run.normalised(), success("up.dtt", 1))
                    self.assertEqual(self.rows('SELECT name, "Name", "City" FROM people'),
                                     [stored])
                else:
                    self.assertEqual(run.normalised(), failure(
                        "up.dtt", -2147220733, "PC file %s: %s Nothing was written to table "
                        "people." % (self.path("in.csv"), message)))


class RequestFiles(PostgresTest):
    def test_choices_are_read_without_regard_to_case(self):
        # Over the Unix socket a session without TLS is what the server gives.
        lines = self.system_lines() + ["SSLMode = Disable"]
        self.write("orders.dtf", "[Request]\nDirection = download\n[System]\n%s\n"
                   "[Server]\nTable = orders\n[PC File]\nFile = orders.csv\nFormat = csv\n"
                   % "\n".join(lines))
        run = self.transfer("orders.dtf")
        self.assertEqual(run.status, 0, run.text)
        self.assertEqual(self.read("orders.csv"), b"100,Existing,1.00,2020-01-01,\r\n")

    def test_faults_in_the_system_section(self):
        cases = [
            ("Port = 70000\n", "line 6: Port is \"70000\"; it must be a number from 1 to "
                               "65535."),
            ("SSLMode = sometimes\n", "line 6: SSLMode is \"sometimes\"; it must be disable, "
                                      "allow, prefer, require, verify-ca or verify-full."),
            ("LockTimeout = 0\n", "line 6: LockTimeout is \"0\"; it must be a number of "
                                  "seconds from 1 to 3600."),
            ("StatementTimeout = -1\n", "line 6: StatementTimeout is \"-1\"; it must be a "
                                         "number of seconds from 0 (no bound) to 604800."),
            ("Authentication = scram-sha-256, trust\n",
             "line 6: Authentication is \"scram-sha-256, trust\"; it must list, separated "
             "by commas, some of scram-sha-256, md5, password, gss, sspi and none."),
            # libpq never uses TLS through a socket directory.
            ("Host = /tmp\nSSLMode = require\n",
             "line 7: SSLMode = require cannot be kept through a socket directory (Host = "
             "/tmp): libpq never uses TLS there, and would connect unencrypted. Leave "
             "SSLMode out for a socket, or name the server's host."),
            ("SSLMode = verify-full\n",
             "line 6: SSLMode = verify-full cannot be kept through a socket directory "
             "(libpq's default host): libpq never uses TLS there, and would connect "
             "unencrypted. Leave SSLMode out for a socket, or name the server's host."),
            ("Password = x\n", "line 6: unknown key \"password\" in [System]; a postgresql "
                               "system has Type, Host, Port, Database, SSLMode, "
                               "Authentication, ConnectTimeout, LockTimeout, "
                               "StatementTimeout and TargetSessionAttrs."),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                self.write("bad.dtf", "[Request]\nDirection = download\n[System]\n"
                           "Type = postgresql\nDatabase = %s\n%s[Server]\nTable = orders\n"
                           "[PC File]\nFile = o.csv\nFormat = csv\n"
                           % (self.pg_database, extra))
                run = self.transfer(self.path("bad.dtf"))
                self.assertEqual(run.normalised(), failure(
                    self.path("bad.dtf"), REQUEST,
                    "Request file %s, %s" % (self.path("bad.dtf"), message)))


if __name__ == "__main__":
    unittest.main()
