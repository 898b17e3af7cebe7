"""Transfers sent to a hot standby of the test server (the download and ranged
suites run there too, with LSPX_PG_VIA=standby): an upload is refused and writes
nothing, and a download that the standby cancels to replay the primary's changes
says so and what to change, and leaves the PC file as it was."""
import os
import subprocess
import time
import unittest

# Every transfer of this suite goes to the standby; the tests' own setup goes to
# the primary, which the standby streams from.
os.environ["LSPX_PG_VIA"] = "standby"

import lspx_case  # noqa: E402
from lspx_case import PASSWORD, PROFILE, TransferTest, failure  # noqa: E402

SYSTEM = -2147220734

# Rows that a download reads through a policy whose function waits, at the key
# 500, for an advisory lock that the test holds on the standby: the download is
# caught mid-statement, holding its snapshot, by construction.
GATED = """
DROP TABLE IF EXISTS t;
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT) WITH (autovacuum_enabled = false);
INSERT INTO t SELECT g, 'name ' || g FROM generate_series(1, 1000) g;
CREATE OR REPLACE FUNCTION gate(key INTEGER) RETURNS BOOLEAN LANGUAGE plpgsql AS $$
BEGIN
  IF key = 500 THEN PERFORM pg_catalog.pg_advisory_xact_lock_shared(22); END IF;
  RETURN true;
END $$;
ALTER TABLE t ENABLE ROW LEVEL SECURITY;
CREATE POLICY gate ON t FOR SELECT USING (gate(id));
"""

CONFLICT_ADVICE = (
    " The standby cancelled the download to replay changes of the primary that needed "
    "what it was reading (rows that VACUUM removed, or a lock): give the standby a "
    "max_standby_streaming_delay longer than the download takes (-1 waits for it), or "
    "hot_standby_feedback = on, or download from the primary.")


class Standby(TransferTest):
    kind = "postgresql"

    def setUp(self):
        super().setUp()
        self.standby = self.serving()
        self.assertIsNot(self.standby, self.server, "the transfers go to a standby")

    def test_an_upload_is_refused_and_writes_nothing(self):
        self.sql("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT);"
                 "INSERT INTO orders VALUES (1, 'kept');")
        self.write("orders.csv", "2,new\r\n")
        for mode in ("append", "replace"):
            with self.subTest(mode=mode):
                self.request("up.dtt", "upload", "orders.csv", table="orders",
                             options="[Options]\nMode = %s\n" % mode)
                run = self.transfer("up.dtt")
                # Who refuses in whose words (the standby's read-only transaction,
                # or libpq's finding the session read-only at connect) depends on the
                # request's session attributes; either way nothing is written.
                self.assertEqual(run.status, 4, run.text)
                self.assertIn("Transfer request up.dtt FAILED.", run.text)
                self.assertIn("Rows Transferred        = 0\r\n", run.text)
                self.assertEqual(self.rows("SELECT id, customer FROM orders"), [(1, "kept")])

    def test_a_recovery_conflict_fails_the_download_and_leaves_the_file(self):
        # The standby cancels at once whatever stands in the way of replay.
        self.standby.psql("postgres", "ALTER SYSTEM SET max_standby_streaming_delay = 0;\n"
                          "ALTER SYSTEM SET hot_standby_feedback = off;\n"
                          "SELECT pg_reload_conf();\n")
        self.addCleanup(self.standby.psql, "postgres",
                        "ALTER SYSTEM RESET max_standby_streaming_delay;\n"
                        "ALTER SYSTEM RESET hot_standby_feedback;\nSELECT pg_reload_conf();\n")
        cases = [
            ("table", dict(table="t"), "Table t (request line 11)"),
            ("query", dict(query="SELECT id, name FROM t ORDER BY id"),
             "Query on line 11 of the request"),
        ]
        for name, source, place in cases:
            with self.subTest(source=name):
                self.sql(GATED)
                holder = self.standby.session(self.pg_database)
                holder.stdin.write("SELECT pg_advisory_lock(22);\n")
                holder.stdin.flush()
                try:
                    self.assertTrue(self.wait_for(
                        "SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objid = 22 "
                        "AND granted"), "the test holds the lock on the standby")
                    self.write("down.csv", "as it was\r\n")
                    self.request("down.dtf", "download", "down.csv", **source)
                    stdout, status = self.download_cancelled_by_vacuum()
                finally:
                    holder.stdin.close()
                    holder.wait(30)
                    holder.stdout.close()
                self.assertEqual(status, 4)
                self.assertEqual(lspx_case.Run(status, stdout).normalised(), failure(
                    "down.dtf", SYSTEM,
                    place + ": reading from the system failed: canceling statement due to "
                    "conflict with recovery: User query might have needed to see row "
                    "versions that must be removed." + CONFLICT_ADVICE))
                self.assertNotIn(PASSWORD.encode(), stdout)
                self.assertEqual(self.read("down.csv"), b"as it was\r\n")
                self.assertEqual(sorted(os.listdir(self.dir)), ["down.csv", "down.dtf"])

    def wait_for(self, query, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.standby.psql(self.pg_database, query + ";", "-At").strip():
                return True
            time.sleep(0.02)
        return False

    def download_cancelled_by_vacuum(self):
        """Runs down.dtf; once it waits at the gate on the standby, the primary removes
        rows that its snapshot still sees. Returns its standard output and status."""
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        process = subprocess.Popen([lspx_case.TRNBATCH, "down.dtf", PROFILE, PASSWORD],
                                   cwd=self.dir, env=env, stdout=subprocess.PIPE)
        try:
            self.assertTrue(self.wait_for(
                "SELECT 1 FROM pg_stat_activity WHERE application_name = 'TRNBATCH' AND "
                "wait_event = 'advisory'"), "the download waits at the gate")
            self.server.psql(self.pg_database, "DELETE FROM t WHERE id <= 100;\nVACUUM t;\n")
            stdout, _ = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return stdout, process.returncode


if __name__ == "__main__":
    unittest.main()
