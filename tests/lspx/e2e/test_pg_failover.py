"""A request that names both servers of a replicated pair: which server each
direction takes, an upload cut by the primary's crash, the same request after the
standby's promotion, a COMMIT that waits for a standby that is gone, and downloads
from whichever server survives. Each test makes its own pair (pg_cluster.Pair) on
Unix sockets, as an unprivileged user, removed also when the test fails."""
import os
import subprocess
import tempfile
import shutil
import time
import unittest

import lspx_case
import pg_cluster
from lspx_case import PASSWORD, PROFILE, TransferTest, failure, success

SYSTEM = -2147220734


class PairTest(TransferTest):
    kind = "postgresql"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lspx-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pair = pg_cluster.Pair()
        self.addCleanup(self.pair.remove)
        self.primary, self.standby = self.pair.primary, self.pair.standby
        self.server = self.primary
        self.pg_database = "sales"
        self.primary.psql("postgres", "CREATE ROLE \"%s\" LOGIN PASSWORD '%s';\n"
                          "CREATE DATABASE sales OWNER \"%s\";\n"
                          % (PROFILE, PASSWORD.replace("'", "''"), PROFILE))
        self.primary.psql("sales", "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer "
                          "TEXT) ;\nINSERT INTO orders VALUES (100, 'Existing');\n"
                          "ALTER TABLE orders OWNER TO \"%s\";\n" % PROFILE)
        self.pair.caught_up()
        self.hosts = [self.primary.socket, self.standby.socket]

    def system_lines(self):
        return ["Type = postgresql", "Host = " + ",".join(self.hosts), "Database = sales",
                "ConnectTimeout = 5", "LockTimeout = 2", "StatementTimeout = 2"]

    def where(self):
        return "PostgreSQL server %s, port 5432, database sales" % ",".join(self.hosts)

    def rows_on(self, server):
        return server.psql("sales", "SELECT id FROM orders ORDER BY id;", "-At").split()

    def upload_many(self):
        with open(self.path("many.csv"), "w") as f:
            for i in range(1000, 401000):
                f.write("%d,%s\r\n" % (i, "c" * 40))
        self.request("many.dtt", "upload", "many.csv", table="orders")

    def copying(self, server):
        """Waits until the transfer's COPY runs on server."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if server.psql("sales", "SELECT count(*) FROM pg_stat_activity WHERE "
                           "application_name = 'TRNBATCH' AND query LIKE 'COPY%';",
                           "-At").strip() != "0":
                return
            time.sleep(0.02)
        self.fail("the upload's COPY never started")

    def download_orders(self):
        self.request("orders.dtf", "download", "orders.csv", table="orders")
        return self.transfer("orders.dtf")


class WhichServer(PairTest):
    def test_each_direction_takes_the_server_it_needs(self):
        # The query says which server answered it.
        p, s = self.primary.socket, self.standby.socket
        cases = [
            # (hosts, TargetSessionAttrs, direction, the server that must serve)
            ([p, s], None, "download", "primary"),
            ([s, p], None, "download", "standby"),  # any: the first that answers
            ([p, s], "standby", "download", "standby"),
            ([p, s], "prefer-standby", "download", "standby"),
            ([p], "prefer-standby", "download", "primary"),
            ([p, s], "read-only", "download", "standby"),
            ([s, p], "primary", "download", "primary"),
            ([s, p], "read-write", "download", "primary"),
            ([s, p], None, "upload", "primary"),  # read-write, an upload's own
        ]
        for number, (hosts, attrs, direction, served) in enumerate(cases, 1):
            with self.subTest(hosts=hosts, attrs=attrs, direction=direction):
                self.hosts = hosts
                options = ["TargetSessionAttrs = " + attrs] if attrs else []
                if direction == "download":
                    self.write("which.dtf", "[Request]\nDirection = download\n[System]\n%s\n"
                               "[Server]\nQuery = SELECT CASE WHEN pg_is_in_recovery() THEN "
                               "'standby' ELSE 'primary' END\n[PC File]\nFile = which.csv\n"
                               "Format = csv\n" % "\n".join(self.system_lines() + options))
                    run = self.transfer("which.dtf")
                    self.assertEqual(run.normalised(), success("which.dtf", 1))
                    self.assertEqual(self.read("which.csv"), served.encode() + b"\r\n")
                else:
                    self.write("one.csv", "%d,Case\r\n" % number)
                    self.write("one.dtt", "[Request]\nDirection = upload\n[System]\n%s\n"
                               "[Server]\nTable = orders\n[PC File]\nFile = one.csv\n"
                               "Format = csv\n" % "\n".join(self.system_lines() + options))
                    run = self.transfer("one.dtt")
                    self.assertEqual(run.normalised(), success("one.dtt", 1))
                    self.assertIn(str(number), self.rows_on(self.primary))

    def test_a_failed_connect_names_every_host_with_its_reason(self):
        gone = tempfile.mkdtemp(prefix="lspx-nopg-")
        self.addCleanup(os.rmdir, gone)
        self.hosts = [gone, self.standby.socket]
        self.write("one.csv", "1,Ann\r\n")
        self.request("one.dtt", "upload", "one.csv", table="orders")
        run = self.transfer("one.dtt")
        self.assertEqual(run.normalised(), failure(
            "one.dtt", SYSTEM,
            "%s cannot be reached within ConnectTimeout = 5 seconds, or refused the "
            "connection: connection to server on socket \"%s/.s.PGSQL.5432\" failed: No such "
            "file or directory Is the server running locally and accepting connections on "
            "that socket? connection to server on socket \"%s/.s.PGSQL.5432\" failed: "
            "session is read-only. No host gave a session as TargetSessionAttrs = "
            "read-write asks. Nothing was transferred."
            % (self.where(), gone, self.standby.socket)))
        self.assertEqual(self.rows_on(self.standby), ["100"])


class Failover(PairTest):
    def test_the_primary_crashes_during_an_upload_and_the_standby_takes_over(self):
        self.upload_many()
        process = subprocess.Popen([lspx_case.TRNBATCH, "many.dtt", PROFILE, PASSWORD],
                                   cwd=self.dir, stdout=subprocess.PIPE)
        self.copying(self.primary)
        self.pair.stop_primary()
        stdout, _ = process.communicate(timeout=60)
        run = lspx_case.Run(process.returncode, stdout)
        self.assertEqual(run.status, 4, run.text)
        self.assertIn("The connection to the system was lost while the rows were sent: ",
                      run.text)
        self.assertIn("(PostgreSQL server %s, port 5432). The server rolls back an upload "
                      "whose connection is lost before it commits: nothing was written to "
                      "table orders." % self.primary.socket, run.text)
        self.assertEqual(self.rows_on(self.standby), ["100"])
        # The standby, alone, still serves the download.
        self.assertEqual(self.download_orders().normalised(), success("orders.dtf", 1))
        self.assertEqual(self.read("orders.csv"), b"100,Existing\r\n")
        # The same request, once the standby is promoted, goes to it.
        self.pair.promote()
        run = self.transfer("many.dtt")
        self.assertEqual(run.normalised(), success("many.dtt", 400000))
        self.assertEqual(len(self.rows_on(self.standby)), 400001)
        self.assertEqual(self.download_orders().normalised(), success("orders.dtf", 400001))
        # The old primary, recovered from its crash, has nothing of the cut upload.
        self.primary.start()
        self.assertEqual(self.rows_on(self.primary), ["100"])

    def test_a_commit_waiting_for_a_standby_that_is_gone(self):
        self.pair.synchronous()
        self.pair.standby.stop()
        self.write("one.csv", "1,Ann\r\n")
        self.request("one.dtt", "upload", "one.csv", table="orders")
        started = time.monotonic()
        run = self.transfer("one.dtt")
        self.assertLess(time.monotonic() - started, 15)
        self.assertEqual(run.normalised(), failure(
            "one.dtt", SYSTEM, "The system did not confirm the upload's commit: the server "
            "gave no answer within StatementTimeout = 2 seconds and 3 more, so the connection "
            "was closed (PostgreSQL server %s, port 5432). Whether the rows were written to "
            "table orders is not known: check the table before running the transfer again, "
            "which could add them twice." % self.primary.socket))
        # Reads wait for no standby. The commit, written on the primary, is seen by no
        # one while it waits for the standby ...
        self.assertEqual(self.download_orders().normalised(), success("orders.dtf", 1))
        self.assertEqual(self.read("orders.csv"), b"100,Existing\r\n")
        # ... and is there once the standby is back: the outcome was unknown indeed.
        self.pair.standby.start()
        deadline = time.monotonic() + 30
        while self.rows_on(self.primary) != ["1", "100"] and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.rows_on(self.primary), ["1", "100"])


if __name__ == "__main__":
    unittest.main()
