"""Transfers through PgBouncer, where the server connection a transfer gets may
carry another client's settings: in transaction pooling each transaction may run
on a server connection that another client of the same pool has just changed; in
session pooling without a reset query, the connection comes as the client before
left it. Every value must still be written and read as on a direct connection."""
import os
import subprocess
import threading
import time
import unittest

import lspx_case
import pg_cluster
import pg_server
from lspx_case import PASSWORD, PROFILE, TransferTest, failure, success

SYSTEM = -2147220734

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

# Past the size from which a direct download reads a table in ranges, through a
# pooler by one statement: the same text of every value either way.
BIG = """
CREATE TABLE big (id INTEGER PRIMARY KEY, day DATE, moment TIMESTAMPTZ, ratio DOUBLE PRECISION,
                  bytes BYTEA);
INSERT INTO big
SELECT n, DATE '2024-02-29' + n %% 9000, TIMESTAMPTZ '2024-03-10 12:34:56.789+00' + n * INTERVAL
       '7 minutes 3.25 seconds', 1.0 / (n + 3), convert_to(repeat('b', 40) || n, 'UTF8')
FROM generate_series(1, %d) n;
"""
BIG_ROWS = 90000

# A query download reads through the role's own statement, in a transaction of its own.
QUERY = ("Query = SELECT id, day, moment, span, ratio, bytes, day + 1 AS next, "
         "moment::DATE AS moment_day FROM mixed ORDER BY id DESC")


class TransactionPooling(TransferTest):
    maxDiff = None
    kind = "postgresql"
    mode = "transaction"
    settings = ""

    def setUp(self):
        super().setUp()
        self.sql(VALUES)
        # Two server connections for the pool: the other clients' settings are on
        # the one each transfer's transaction gets, or were a moment ago.
        self.bouncer = pg_cluster.Bouncer(self.server, self.mode, pool_size=2,
                                          settings=self.settings)
        self.addCleanup(self.bouncer.remove)

    def request_via(self, name, direction, host, port, table, pc_file, options=""):
        lines = ["[Request]", "Direction = " + direction, "[System]", "Type = postgresql",
                 "Host = " + host, "Port = " + port, "Database = " + self.pg_database,
                 "ConnectTimeout = 5", "LockTimeout = 2", "[Server]",
                 table if table.startswith("Query = ") else "Table = " + table,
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

        def reconnecting():
            # A session holds its server connection until it ends: each sets one
            # line's settings and leaves them there for the next client.
            for n in range(20000):
                if stop.wait(0.0005):
                    break
                subprocess.run(psql + ["-c", MEDDLING.splitlines()[n % 2]],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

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
        psql = [pg_server.client("psql", self.server.bin), "-X", "-q", "-U", PROFILE, "-d",
                self.pg_database]
        for _ in range(2):
            if self.mode == "session":
                threads.append(threading.Thread(target=reconnecting))
            else:
                others.append(subprocess.Popen(
                    psql, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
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

    def download_directly(self, source):
        """The file and the report of a download on a direct connection."""
        request = self.request_via("direct.dtf", "download", self.server.socket,
                                   self.server.port, source, "direct.csv")
        run = self.transfer(request)
        self.assertIn("SUCCESSFUL", run.text)
        return self.read("direct.csv"), run.normalised()

    def test_downloads_are_the_bytes_of_a_direct_one(self):
        self.sql(BIG % BIG_ROWS)
        sources = [("mixed", DOWNLOADS), (QUERY, DOWNLOADS), ("big", 3)]
        expected = {source: self.download_directly(source) for source, _ in sources}
        self.meddle()
        different = []
        for source, times in sources:
            for n in range(times):
                request = self.pooled("pooled.dtf", "download", source, "pooled.csv")
                run = self.transfer(request)
                # The same report (no warnings of values that another client's bytea
                # output made), and the same bytes.
                if (self.read("pooled.csv"), run.normalised().replace("pooled.dtf", "direct.dtf")) \
                        != expected[source]:
                    different.append((source[:20], n))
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


class SessionPooling(TransactionPooling):
    """The same cases in session pooling, with no reset query between clients (as
    some set it to save a round trip): each server connection comes to a transfer
    with the settings that the client before it made."""
    mode = "session"
    settings = "server_reset_query =\n"


class FullPool(TransferTest):
    """A large table's readers take server connections of the pool beside the
    download's own. Where the pool has none left, they give up their wait and the
    download reads the table by one statement: transfers that each hold a server
    connection and wait for more must not wait for each other for good."""
    kind = "postgresql"

    @unittest.skipIf(pg_server.few_cores(), "on one or two cores one statement reads every table")
    def test_readers_that_get_no_server_connection_are_not_used(self):
        self.sql(BIG % BIG_ROWS)
        direct = self.write("direct.dtf", self.download_request(self.server.socket,
                                                                self.server.port))
        run = self.transfer(direct)
        self.assertEqual(run.normalised(), success(direct, BIG_ROWS))
        expected = self.read("big.csv")
        for mode in ("session", "transaction"):
            with self.subTest(mode=mode):
                # One server connection, which the download holds; a client waits
                # for one as long as it takes (query_wait_timeout 0).
                bouncer = pg_cluster.Bouncer(self.server, mode, pool_size=1,
                                             settings="query_wait_timeout = 0\n")
                self.addCleanup(bouncer.remove)
                os.unlink(self.path("big.csv"))
                pooled = self.write("pooled.dtf",
                                    self.download_request(bouncer.host, bouncer.port))
                logins = bouncer.logins(PROFILE)
                process = subprocess.Popen(
                    lspx_case.command(lspx_case.TRNBATCH, lspx_case.windows_path(pooled),
                                      PROFILE, PASSWORD),
                    cwd=self.dir, env=lspx_case.environment(), stdout=subprocess.PIPE)
                self.addCleanup(process.kill)
                try:
                    stdout, _ = process.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
                    self.fail("the download waited for its readers' server connections")
                self.assertEqual(process.returncode, 0, stdout.decode())
                self.assertEqual(self.read("big.csv"), expected)
                # Its readers signed on, and were not used.
                self.assertGreater(bouncer.logins(PROFILE) - logins, 1)

    def download_request(self, host, port):
        return "\n".join([
            "[Request]", "Direction = download", "[System]", "Type = postgresql",
            "Host = " + host, "Port = " + port, "Database = " + self.pg_database,
            "ConnectTimeout = 5", "[Server]", "Table = big", "[PC File]", "File = big.csv",
            "Format = csv"]) + "\n"


class NoServerConnection(TransferTest):
    """A pooler takes the sign-on itself and reaches the server at the first
    statement: a server connection it cannot get then fails the transfer there,
    before anything moves, saying so."""
    kind = "postgresql"

    def test_a_role_whose_connection_limit_the_pool_holds(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);")
        # Session pooling: the other client holds its server connection while it is
        # connected; transaction pooling: while its transaction is open.
        for mode, holding in (("session", "SELECT 1;\n"), ("transaction", "BEGIN; SELECT 1;\n")):
            with self.subTest(mode=mode):
                bouncer = pg_cluster.Bouncer(self.server, mode,
                                             settings="query_wait_timeout = 2\n")
                self.addCleanup(bouncer.remove)
                env = dict(os.environ, PGPASSWORD=PASSWORD, PGHOST=bouncer.host,
                           PGPORT=bouncer.port, PGCONNECT_TIMEOUT="10")
                other = subprocess.Popen(
                    [pg_server.client("psql", self.server.bin), "-X", "-q", "-At", "-U",
                     PROFILE, "-d", self.pg_database], stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, env=env, text=True)
                self.addCleanup(other.stdout.close)
                self.addCleanup(other.wait)
                self.addCleanup(other.stdin.close)
                other.stdin.write(holding)
                other.stdin.flush()
                self.assertEqual(other.stdout.readline(), "1\n")
                # The pool's one server connection is all the role may have.
                self.sql('ALTER ROLE "%s" CONNECTION LIMIT 1;' % PROFILE)
                self.addCleanup(self.sql, 'ALTER ROLE "%s" CONNECTION LIMIT -1;' % PROFILE)
                self.write("t.csv", "as it was\r\n")
                request = self.request_via(bouncer, "t.dtf", "t.csv")
                run = self.transfer(request)
                self.assertEqual(run.normalised(), failure(
                    request, SYSTEM, "PostgreSQL server %s, port %s, database %s took the "
                    "sign-on, then closed the connection before its first statement ran: "
                    # PgBouncer's reason, then libpq's for the connection it closed.
                    "query_wait_timeout server closed the connection unexpectedly This "
                    "probably means the server terminated abnormally before or while "
                    "processing the request. A connection pooler in between closes it so "
                    "when it finds no server connection in time or the server refuses it "
                    "one: the server's max_connections and the role's CONNECTION LIMIT "
                    "count the pooler's connections, idle ones too. Nothing was "
                    "transferred." % (bouncer.host, bouncer.port, self.pg_database)))
                self.assertEqual(self.read("t.csv"), b"as it was\r\n")
                self.sql('ALTER ROLE "%s" CONNECTION LIMIT -1;' % PROFILE)

    def request_via(self, bouncer, name, pc_file):
        return self.write(name, "\n".join([
            "[Request]", "Direction = download", "[System]", "Type = postgresql",
            "Host = " + bouncer.host, "Port = " + bouncer.port,
            "Database = " + self.pg_database, "ConnectTimeout = 5", "[Server]", "Table = t",
            "[PC File]", "File = " + pc_file, "Format = csv"]) + "\n")


if __name__ == "__main__":
    unittest.main()
