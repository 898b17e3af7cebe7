"""Transfers through PgBouncer in transaction pooling, where each transaction may
run on a server connection that another client of the same pool has changed the
settings of: every value must still be written and read as on a direct
connection."""
import os
import subprocess
import threading
import time
import unittest

import pg_cluster
import pg_server
from lspx_case import PASSWORD, PROFILE, TransferTest, success

# What other clients of the pool keep setting, each far from the engine's own.
# Each statement is a transaction of its own, on either server connection.
# IntervalStyle changes the text an upload sends too, so it comes more often.
MEDDLING = ("SET IntervalStyle = 'sql_standard'; SET DateStyle = 'SQL, DMY'; "
            "SET IntervalStyle = 'sql_standard'; SET TimeZone = 'America/St_Johns'; "
            "SET IntervalStyle = 'sql_standard'; SET extra_float_digits = 0; "
            "SET IntervalStyle = 'sql_standard'; SET bytea_output = 'escape';\n"
            "SET IntervalStyle = 'sql_standard'; SET DateStyle = 'German'; "
            "SET IntervalStyle = 'sql_standard'; SET TimeZone = 'Asia/Kathmandu'; "
            "SET IntervalStyle = 'sql_standard'; SET extra_float_digits = -3;\n")

# Values whose text each of those settings changes.
VALUES = """
CREATE TABLE mixed (id INTEGER PRIMARY KEY, day DATE, moment TIMESTAMPTZ, span INTERVAL,
                    ratio DOUBLE PRECISION, bytes BYTEA);
INSERT INTO mixed
SELECT n, DATE '2024-02-29' + n * 37,
       TIMESTAMPTZ '2024-03-10 12:34:56.789+00' + n * INTERVAL '7 hours 3 minutes',
       CASE WHEN n % 2 = 0 THEN INTERVAL '1 year 2 mons -3 days 04:05:06.5' * n
            ELSE INTERVAL '-1 day +02:03:04' * n END,
       1.0 / (n + 3) * CASE WHEN n % 3 = 0 THEN 1e300 ELSE 1 END,
       convert_to('row ' || n || ' \\ ' || chr(233), 'UTF8')
FROM generate_series(1, 60) n;
"""

DOWNLOADS = 20


class TransactionPooling(TransferTest):
    maxDiff = None
    kind = "postgresql"

    def setUp(self):
        super().setUp()
        self.sql(VALUES)
        # Two server connections for the pool: the other clients' settings are on
        # the one each transfer's transaction gets, or were a moment ago.
        self.bouncer = pg_cluster.Bouncer(self.server, "transaction", pool_size=2)
        self.addCleanup(self.bouncer.remove)

    def request_via(self, name, direction, host, port, table, pc_file, options=""):
        lines = ["[Request]", "Direction = " + direction, "[System]", "Type = postgresql",
                 "Host = " + host, "Port = " + port, "Database = " + self.pg_database,
                 "ConnectTimeout = 5", "LockTimeout = 2", "[Server]", "Table = " + table,
                 "[PC File]", "File = " + pc_file, "Format = csv"]
        return self.write(name, "\n".join(lines) + "\n" + options)

    def pooled(self, name, direction, table, pc_file, options=""):
        return self.request_via(name, direction, self.bouncer.host, self.bouncer.port, table,
                                pc_file, options)

    def meddle(self):
        """Two other clients of the same pool changing their settings, transaction
        after transaction, until the test stops them (or a bound of their own is
        reached): between them they touch both of the pool's server connections."""
        env = dict(os.environ, PGPASSWORD=PASSWORD, PGHOST=self.bouncer.host,
                   PGPORT=self.bouncer.port, PGCONNECT_TIMEOUT="10")
        stop = threading.Event()
        others, threads = [], []

        def loop(other):
            for _ in range(20000):
                if stop.wait(0.0005):
                    break
                try:
                    other.stdin.write(MEDDLING)
                    other.stdin.flush()
                except (BrokenPipeError, OSError):
                    break

        def end():
            stop.set()
            for thread in threads:
                thread.join()
            for other in others:
                try:
                    other.stdin.close()
                except (BrokenPipeError, OSError):
                    pass
                try:
                    other.wait(10)
                except subprocess.TimeoutExpired:
                    other.kill()
                    other.wait()
        self.addCleanup(end)
        for _ in range(2):
            others.append(subprocess.Popen(
                [pg_server.client("psql", self.server.bin), "-X", "-q", "-U", PROFILE, "-d",
                 self.pg_database], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, env=env, text=True))
            threads.append(threading.Thread(target=loop, args=(others[-1],)))
            threads[-1].start()
        # Under way once both server connections of the pool have taken their settings.
        deadline = time.monotonic() + 20
        while self.server.psql(self.pg_database, "SELECT count(*) FROM pg_stat_activity "
                               "WHERE usename = '%s' AND query LIKE 'SET %%';" % PROFILE,
                               "-At").strip() != "2":
            self.assertLess(time.monotonic(), deadline, "the other clients never got going")
            time.sleep(0.02)

    def download_directly(self):
        """The file and the report of a download on a direct connection."""
        request = self.request_via("mixed.dtf", "download", self.server.socket,
                                   self.server.port, "mixed", "direct.csv")
        run = self.transfer(request)
        self.assertIn("SUCCESSFUL", run.text)
        return self.read("direct.csv"), run.normalised()

    def test_downloads_are_the_bytes_of_a_direct_one(self):
        expected, report = self.download_directly()
        self.meddle()
        different = []
        for n in range(DOWNLOADS):
            request = self.pooled("mixed.dtf", "download", "mixed", "pooled.csv")
            run = self.transfer(request)
            # The same report (no warnings of values that another client's bytea
            # output made), and the same bytes.
            if run.normalised() != report or self.read("pooled.csv") != expected:
                different.append(n)
        self.assertEqual(different, [], "downloads through the pooler that differ")

    def test_an_upload_stores_the_values_of_the_file(self):
        # Text that the server reads under the session's settings: a time of day
        # without a zone (TimeZone), an interval whose time has no sign of its own
        # (IntervalStyle).
        self.write("values.csv", "".join(
            "%d,2024-02-%02d,2024-03-%02d 12:34:56.5,-%d %d:03:04,0.%d,%02x5c\r\n"
            % (n, n, n, n, n, n, n) for n in range(1, 29)))
        self.sql("CREATE TABLE direct (LIKE mixed); CREATE TABLE pooled (LIKE mixed);")
        self.bouncer.refresh()
        request = self.request_via("direct.dtt", "upload", self.server.socket,
                                   self.server.port, "direct", "values.csv")
        run = self.transfer(request)
        self.assertEqual(run.normalised(), success(request, 28))
        self.meddle()
        request = self.pooled("pooled.dtt", "upload", "pooled", "values.csv")
        run = self.transfer(request)
        self.assertEqual(run.normalised(), success(request, 28))
        columns = "id, day::text, moment::text, span::text, ratio::text, bytes::text"
        shown = ("SET TimeZone = 'UTC'; SET IntervalStyle = 'postgres'; "
                 "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 1; "
                 "SET bytea_output = 'hex'; ")
        uploaded = self.rows_shown(shown, "SELECT %s FROM pooled ORDER BY id" % columns)
        self.assertEqual(uploaded[0], ["1", "2024-02-01", "2024-03-01 12:34:56.5+00",
                                       "-1 days +01:03:04", "0.1", "\\x015c"])
        self.assertEqual(uploaded, self.rows_shown(
            shown, "SELECT %s FROM direct ORDER BY id" % columns))

    def rows_shown(self, settings, query):
        out = self.server.psql(self.pg_database, settings + query + ";", "-At")
        return [line.split("|") for line in out.splitlines()]


if __name__ == "__main__":
    unittest.main()
