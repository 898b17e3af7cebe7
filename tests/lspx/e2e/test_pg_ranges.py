"""A large PostgreSQL table read by several connections, range by range of its
key, in one snapshot: the same bytes and data errors as one statement gives, one
snapshot whatever commits meanwhile, every connection as the profile's role, and
a failure of any of them failing the whole download with the PC file as it was."""
import os
import subprocess
import time
import unittest

import lspx_case
import pg_server
from lspx_case import PASSWORD, PROFILE, TransferTest, failure

SYSTEM = -2147220734

# About 12 MB of table: past the size from which the ranges are read. Sparse keys,
# NULLs and empty text, escapes, bytea, numerics, dates, reals, and a letter that
# ISO-8859-1 has not (a data error in that character set) now and then.
BIG = """
CREATE TABLE big (id BIGINT PRIMARY KEY, name TEXT, amount NUMERIC(12,2), day DATE,
                  bytes BYTEA, real DOUBLE PRECISION, v INTEGER NOT NULL DEFAULT 0);
INSERT INTO big (id, name, amount, day, bytes, real)
SELECT g * 7 + g %% 3,
       CASE WHEN g %% 11 = 0 THEN NULL WHEN g %% 13 = 0 THEN ''
            WHEN g %% 5000 = 0 THEN 'Gő ' || g ELSE 'name ' || g || E'\\t"q",\\\\ ü' END,
       CASE WHEN g %% 17 = 0 THEN NULL ELSE (g %% 100000) / 100.0 END,
       DATE '2000-01-01' + g %% 9000,
       CASE WHEN g %% 19 = 0 THEN NULL WHEN g %% 23 = 0 THEN '' ELSE int4send(g) END,
       g / 3.0
FROM generate_series(1, %d) g;
ANALYZE big;
"""
ROWS = 150000
# Ranges are read where the process may use three cores or more: on fewer the
# server's process shares them.
FEW_CORES = "on one or two cores one statement reads the table"
RANGED = not pg_server.few_cores()


class RangesTest(TransferTest):
    kind = "postgresql"
    rows_made = ROWS

    def setUp(self):
        super().setUp()
        self.sql(BIG % self.rows_made)

    def sessions(self):
        return int(self.serving().psql(
            self.pg_database, "SELECT sessions FROM pg_stat_database WHERE datname = "
            "current_database();", "-At").strip())


@unittest.skipUnless(RANGED, FEW_CORES)
class SameBytes(RangesTest):
    def downloads(self, direct=False):
        """Each format's report and file; direct: on the serving server's own socket
        (the standby's, when the suite goes there), past any pooler."""
        results = {}
        route = (self.server.target_host, self.server.target_port)
        if direct:
            serving = self.serving()
            self.server.target_host, self.server.target_port = serving.socket, serving.port
        try:
            for format, charset in (("csv", None), ("tsv", None), ("html", None),
                                    ("csv", "ISO-8859-1")):
                name = "down-%s-%s" % (format, charset or "utf8")
                self.request(name + ".dtf", "download", name + ".out", table="big",
                             format=format, header="yes", charset=charset)
                run = self.transfer(name + ".dtf")
                results[name] = (run.normalised(), self.read(name + ".out"))
        finally:
            self.server.target_host, self.server.target_port = route
        return results

    def test_the_ranges_give_the_bytes_of_one_statement(self):
        before = self.sessions()
        ranged = self.downloads(direct=True)
        # Each download signed on more than once: its ranges were read beside it.
        # (Each look at the count is a session too, counted once it has ended.)
        deadline = time.monotonic() + 10
        looks = 1
        while True:
            seen = self.sessions() - before - looks
            looks += 1
            if seen >= 2 * len(ranged) or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(seen, 2 * len(ranged))
        if pg_server.pooled():
            # Through a pooler the readers take server connections of the pool: each
            # download signs on there more than once, with the same report and bytes.
            logins = self.server.route.logins(PROFILE)
            pooled = self.downloads()
            self.assertGreaterEqual(self.server.route.logins(PROFILE) - logins,
                                    2 * len(pooled))
            for name in ranged:
                self.assertEqual(ranged[name][0], pooled[name][0], name)
                self.assertTrue(ranged[name][1] == pooled[name][1], name)
        # A role that may hold one connection gets the one statement.
        self.sql('ALTER ROLE "%s" CONNECTION LIMIT 1;' % PROFILE)
        self.addCleanup(self.sql, 'ALTER ROLE "%s" CONNECTION LIMIT -1;' % PROFILE)
        single = self.downloads(direct=True)
        for name in ranged:
            self.assertEqual(ranged[name][0], single[name][0], name)
            self.assertTrue(ranged[name][1] == single[name][1], name)
        self.sql('ALTER ROLE "%s" CONNECTION LIMIT -1;' % PROFILE)
        # On one core or two, which the server shares, one statement reads the
        # table unasked: the same bytes, one sign-on each.
        cores = os.sched_getaffinity(0)
        for few in ({min(cores)}, set(sorted(cores)[:2])):
            before = self.sessions()
            os.sched_setaffinity(0, few)
            try:
                one_core = self.downloads(direct=True)
            finally:
                os.sched_setaffinity(0, cores)
            # Each look at the count is a session too, counted once it has ended.
            deadline = time.monotonic() + 10
            looks = 1
            while True:
                seen = self.sessions() - before - looks
                looks += 1
                if seen >= len(one_core) or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            time.sleep(0.3)
            self.assertEqual(self.sessions() - before - looks, len(one_core), few)
            for name in ranged:
                self.assertEqual(ranged[name][0], one_core[name][0], name)
                self.assertTrue(ranged[name][1] == one_core[name][1], name)
        self.assertIn("Rows Transferred        = %d" % ROWS, ranged["down-csv-utf8"][0])
        # 26 rows have the letter that ISO-8859-1 has not (4 of the 30 are NULL or
        # empty).
        self.assertEqual(ranged["down-csv-ISO-8859-1"][0].count("Error Row:"), 26)


@unittest.skipUnless(RANGED, FEW_CORES)
class NotAnalyzed(RangesTest):
    def setUp(self):
        TransferTest.setUp(self)
        # A table just loaded, before the server has statistics for it (and none that
        # autovacuum could gather meanwhile).
        self.sql((BIG % self.rows_made).replace("ANALYZE big;", "").replace(
            "v INTEGER NOT NULL DEFAULT 0)", "v INTEGER NOT NULL DEFAULT 0) "
            "WITH (autovacuum_enabled = false)"))

    def index_reads(self):
        out = self.serving().psql(self.pg_database, "SELECT idx_scan, idx_tup_fetch FROM "
                               "pg_stat_all_indexes WHERE indexrelname = 'big_pkey';", "-At")
        return tuple(int(n) for n in out.strip().split("|"))

    def test_each_range_is_read_in_key_order_from_the_index(self):
        self.assertEqual(self.index_reads(), (0, 0))
        self.request("down.dtf", "download", "down.csv", table="big")
        self.assertIn("SUCCESSFUL", self.transfer("down.dtf").text)
        # A bitmap scan sorted afterwards fetches no row through the index itself;
        # the readers' counts reach the server when their sessions end.
        deadline = time.monotonic() + 10
        while self.index_reads()[1] < ROWS and time.monotonic() < deadline:
            time.sleep(0.1)
        scans, fetched = self.index_reads()
        # The key's lowest and highest take one scan and one row each; each range
        # takes a scan of its own (eight ranges at the least, whatever the cores).
        self.assertGreaterEqual(scans, 2 + 8)
        self.assertGreaterEqual(fetched, ROWS)


class OneSnapshot(RangesTest):
    def test_a_writer_committing_meanwhile_is_seen_at_one_moment(self):
        # The first row, one in the middle and the last change together, commit
        # after commit, while the download reads them on different connections.
        last = ROWS * 7 + ROWS % 3
        middle = (ROWS // 2) * 7 + (ROWS // 2) % 3
        writer = self.server.session(self.pg_database)
        writer.stdin.write(
            "DO $$ BEGIN FOR i IN 1..1000000 LOOP UPDATE big SET v = v + 1 WHERE id IN "
            "(8, %d, %d); COMMIT; END LOOP; END $$;\n" % (middle, last))
        writer.stdin.flush()
        self.addCleanup(writer.stdout.close)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.stdin.close)
        self.addCleanup(self.server.psql, self.pg_database,
                        "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE "
                        "query LIKE 'DO $$%%' AND pid <> pg_backend_pid();")
        deadline = time.monotonic() + 10
        while self.rows("SELECT v FROM big WHERE id = 8") == [(0,)]:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.request("down.dtf", "download", "down.csv", table="big", header="no")
        for _ in range(3):
            run = self.transfer("down.dtf")
            self.assertIn("SUCCESSFUL", run.text)
            lines = self.read("down.csv").decode().split("\r\n")
            seen = {}
            for line in (lines[0], lines[ROWS // 2 - 1], lines[ROWS - 1]):
                key, value = line.split(",")[0], int(line.rsplit(",", 1)[1])
                seen[int(key)] = value
            self.assertEqual(sorted(seen), [8, middle, last])
            self.assertEqual(len(set(seen.values())), 1, seen)
            self.assertGreater(seen[8], 0)


@unittest.skipUnless(RANGED, FEW_CORES)
class Failures(RangesTest):
    # The row in the middle of the key waits, as the profile reads it, for a lock
    # that the test holds: the reader of its range is caught reading, by construction.
    GATE = """
CREATE FUNCTION gate(key BIGINT) RETURNS BOOLEAN LANGUAGE plpgsql AS $$
BEGIN
  IF key = %d THEN PERFORM pg_catalog.pg_advisory_xact_lock_shared(21); END IF;
  RETURN true;
END $$;
ALTER TABLE big ENABLE ROW LEVEL SECURITY;
CREATE POLICY gate ON big FOR SELECT USING (gate(id));
""" % ((ROWS // 2) * 7 + (ROWS // 2) % 3)

    def activity(self):
        out = self.serving().psql(
            self.pg_database, "SELECT pid, usename, wait_event, query FROM pg_stat_activity "
            "WHERE application_name = 'TRNBATCH';", "-At", "-F", "\t")
        return [line.split("\t", 3) for line in out.splitlines()]

    def test_a_reader_that_fails_fails_the_download_and_leaves_the_file(self):
        self.sql(self.GATE)
        holder = self.serving().session(self.pg_database)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        holder.stdin.write("BEGIN; SELECT pg_advisory_xact_lock(21);\n")
        holder.stdin.flush()
        deadline = time.monotonic() + 10
        while not self.serving().psql(self.pg_database, "SELECT 1 FROM pg_locks WHERE "
                                      "locktype = 'advisory' AND objid = 21 AND granted;",
                                      "-At").strip():
            self.assertLess(time.monotonic(), deadline, "the test holds the lock")
            time.sleep(0.05)
        self.write("down.csv", "as it was\r\n")
        self.request("down.dtf", "download", "down.csv", table="big", format="html",
                     charset="ISO-8859-1")
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        process = subprocess.Popen([lspx_case.TRNBATCH, "down.dtf", PROFILE, PASSWORD],
                                   cwd=self.dir, env=env, stdout=subprocess.PIPE)
        self.addCleanup(process.communicate)
        self.addCleanup(process.kill)
        deadline = time.monotonic() + 60
        waiting = []
        while not waiting:
            self.assertIsNone(process.poll(), "the download ended past a reader held")
            self.assertLess(time.monotonic(), deadline, "a reader reached the held row")
            connections = self.activity()
            waiting = [a for a in connections if a[2] == "advisory"]
            time.sleep(0.01)
        self.assertEqual(len(waiting), 1)
        self.assertTrue(waiting[0][3].startswith("COPY (") and " WHERE " in waiting[0][3],
                        waiting[0][3])
        # Every connection is the profile's own role.
        self.assertEqual({a[1] for a in connections}, {PROFILE})
        self.assertGreaterEqual(len(connections), 3)
        self.serving().psql(self.pg_database, "SELECT pg_terminate_backend(%s);" % waiting[0][0])
        stdout, _ = process.communicate(timeout=60)
        text = stdout.decode()
        self.assertEqual(process.returncode, 4, text)  # the transfer failed
        self.assertIn("Description: Table big (request line 11): reading from the "
                      "system failed: ", text)
        self.assertIn("Rows Transferred        = 0", text)
        self.assertNotIn(PASSWORD, text)
        self.assertEqual(self.read("down.csv"), b"as it was\r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["down.csv", "down.dtf"])
        # No connection of it is left.
        self.assertEqual(self.activity(), [])


if __name__ == "__main__":
    unittest.main()
