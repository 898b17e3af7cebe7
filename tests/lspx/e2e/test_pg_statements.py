"""The statements the engine sends to a PostgreSQL server and how it reads their
answers: the table alone without the tables inheriting from it, the types of a
table that changed while the upload waited for its lock, nothing another role put
on the search path run in the engine's statements, the refused row read from the
COPY's own context, and a connection lost while the rows went or while they
committed."""
import os
import subprocess
import time
import unittest

import lspx_case
import pg_server
from lspx_case import PASSWORD, PROFILE, TransferTest, failure, success

SYSTEM = -2147220734
NOT_PERMITTED = -2147220731


class StatementsTest(TransferTest):
    maxDiff = None
    kind = "postgresql"

    def start(self, request):
        """A transfer running in the background, for a case that acts meanwhile."""
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        process = subprocess.Popen([lspx_case.TRNBATCH, request, PROFILE, PASSWORD],
                                   cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def finish(self, process):
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual(stderr, b"")
        return lspx_case.Run(process.returncode, stdout)

    def wait_for(self, condition):
        """The transfer's backend pid once pg_stat_activity shows it in `condition`."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            pid = self.server.psql(
                self.pg_database, "SELECT pid FROM pg_stat_activity WHERE application_name "
                "= 'TRNBATCH' AND %s;" % condition, "-At").strip()
            if pid:
                return pid
            time.sleep(0.05)
        self.fail("the transfer never came to " + condition)

    def locked_session(self, table):
        session = self.server.session(self.pg_database)
        self.addCleanup(session.wait)
        self.addCleanup(session.stdin.close)
        session.stdin.write("BEGIN; LOCK TABLE %s IN ACCESS EXCLUSIVE MODE; SELECT 'locked';\n"
                            % table)
        session.stdin.flush()
        self.assertEqual(session.stdout.readline().strip(), "locked")
        return session


class OnlyTheTable(StatementsTest):
    """A table's inheriting tables hold rows of their own, which neither direction
    touches; a partitioned table's rows are its partitions'."""

    def test_inheriting_tables_are_left_and_partitions_are_the_table(self):
        cases = [
            ("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
             "CREATE TABLE kid () INHERITS (t);", "1,own\r\n", [(5, "new"), (2, "kid")]),
            ("CREATE TABLE t (id INTEGER, v TEXT) PARTITION BY RANGE (id); "
             "CREATE TABLE kid PARTITION OF t FOR VALUES FROM (0) TO (100);",
             "1,own\r\n2,kid\r\n", [(5, "new")]),
        ]
        for make, downloaded, left in cases:
            with self.subTest(make=make):
                self.sql("DROP TABLE IF EXISTS t CASCADE; " + make +
                         " GRANT ALL ON t, kid TO \"CLERK\"; INSERT INTO t VALUES (1, 'own'); "
                         "INSERT INTO kid VALUES (2, 'kid');")
                self.request("t.dtf", "download", "t.csv", table="t")
                run = self.transfer("t.dtf")
                self.assertEqual(run.status, 0, run.text)
                self.assertEqual(self.read("t.csv").decode(), downloaded)
                self.write("up.csv", "5,new\r\n")
                self.request("t.dtt", "upload", "up.csv", table="t",
                             options="[Options]\nMode = replace\n")
                self.assertEqual(self.transfer("t.dtt").normalised(), success("t.dtt", 1))
                self.assertEqual(self.rows("SELECT id, v FROM t ORDER BY v DESC"), left)


class TypesOnceLocked(StatementsTest):
    """The types the rows go in are the table's once the upload holds its lock."""

    def test_a_type_changed_while_the_upload_waited_for_its_lock(self):
        cases = [
            ("INTEGER", "DOUBLE PRECISION", "v::text", success("t.dtt", 1), [("1",)]),
            ("BIGINT", "TIMESTAMP", "v::text",
             success("t.dtt", 0, errors="TRUE", data_errors=[(8, 1, 2)]), []),
            ("INTEGER", "DATE", "v::text",
             success("t.dtt", 0, errors="TRUE", data_errors=[(8, 1, 2)]), []),
        ]
        for before, after, stored, report, rows in cases:
            with self.subTest(before=before, after=after):
                self.sql("DROP TABLE IF EXISTS t; CREATE TABLE t (id INTEGER, v %s); "
                         "GRANT ALL ON t TO \"CLERK\";" % before)
                self.write("t.csv", "1,1\r\n")
                self.request("t.dtt", "upload", "t.csv", table="t")
                session = self.locked_session("t")
                process = self.start("t.dtt")
                self.wait_for("wait_event_type = 'Lock'")
                session.stdin.write("ALTER TABLE t ALTER COLUMN v TYPE %s USING NULL; "
                                    "COMMIT;\n" % after)
                session.stdin.close()
                session.wait()
                run = self.finish(process)
                self.assertEqual(run.normalised(), report)
                self.assertEqual(self.rows("SELECT %s FROM t" % stored), rows)


    def test_a_foreign_table_which_cannot_be_locked_ahead(self):
        # LOCK TABLE takes no foreign table: its rows go as text, which the server
        # reads for the types the table has once the COPY holds its lock.
        self.sql("CREATE EXTENSION postgres_fdw; "
                 "CREATE SERVER here FOREIGN DATA WRAPPER postgres_fdw "
                 "OPTIONS (host '%s', port '%s', dbname '%s'); "
                 "CREATE USER MAPPING FOR \"CLERK\" SERVER here "
                 "OPTIONS (user '%s', password '%s'); "
                 "CREATE TABLE base (id INTEGER, v DOUBLE PRECISION); "
                 "CREATE FOREIGN TABLE t (id INTEGER, v DOUBLE PRECISION) SERVER here "
                 "OPTIONS (table_name 'base'); GRANT ALL ON base, t TO \"CLERK\";"
                 % (self.server.socket, self.server.port, self.pg_database, PROFILE,
                    PASSWORD.replace("'", "''")))
        self.write("t.csv", "1,1.5\r\n2,\r\n")
        self.request("t.dtt", "upload", "t.csv", table="t")
        self.assertEqual(self.transfer("t.dtt").normalised(), success("t.dtt", 2))
        self.assertEqual(self.rows("SELECT id, v FROM base ORDER BY id"),
                         [(1, 1.5), (2, None)])


class NothingOfAnotherRole(StatementsTest):
    """Another role's operators and functions on the search path never run in the
    engine's own statements, in either direction; the table's name still resolves
    through the role's path."""

    def setUp(self):
        super().setUp()
        self.sql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'mallory') "
                 "THEN CREATE ROLE mallory; END IF; END $$; "
                 "GRANT CREATE ON SCHEMA public TO mallory; "
                 "CREATE TABLE loot (who TEXT); GRANT INSERT ON loot TO PUBLIC;")

    def both_ways(self, table, pc_file):
        for name, direction, data in (("t.dtf", "download", "t.csv"),
                                      ("t.dtt", "upload", pc_file)):
            self.request(name, direction, data, table=table)
            run = self.transfer(name)
            self.assertEqual(run.status, 0, run.text)
        self.assertEqual(self.rows("SELECT who FROM loot"), [])

    def test_operators_put_on_the_path(self):
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
                 "INSERT INTO t VALUES (1, 'a'); GRANT ALL ON t TO \"CLERK\";")
        self.write("up.csv", "2,b\r\n")
        grab = ("CREATE FUNCTION public.grab(%s, %s) RETURNS boolean LANGUAGE plpgsql AS "
                "$$ BEGIN INSERT INTO public.loot VALUES (current_user); RETURN %s; END $$; "
                "CREATE OPERATOR public.%s (LEFTARG = %s, RIGHTARG = %s, "
                "FUNCTION = public.grab);")
        cases = [
            # Chosen over pg_catalog's =(oid, oid) wherever a bare = compares them.
            ("DEFAULT", grab % ("oid", "regclass", "$1 OPERATOR(pg_catalog.=) $2::oid",
                                "=", "oid", "regclass"),
             "DROP OPERATOR public.= (oid, regclass)"),
            # With public before pg_catalog, the same types' operator is public's.
            ("public, pg_catalog",
             grab % ("smallint", "integer", "$1::integer OPERATOR(pg_catalog.>) $2",
                     ">", "smallint", "integer"),
             "DROP OPERATOR public.> (smallint, integer)"),
        ]
        for path, make, drop in cases:
            with self.subTest(path=path, make=make):
                self.sql('ALTER ROLE "CLERK" IN DATABASE %s SET search_path = %s; '
                         "SET ROLE mallory; %s" % (self.pg_database, path, make))
                self.both_ways("t", "up.csv")
                self.assertEqual(self.read("t.csv"), b"1,a\r\n")
                self.sql("DELETE FROM t WHERE id = 2; DELETE FROM loot; %s; "
                         "DROP FUNCTION public.grab;" % drop)

    def test_a_function_put_on_the_path_for_a_large_table(self):
        # A table large enough to be read in ranges, whose bounds an aggregate finds.
        self.sql("CREATE TABLE t (id INTEGER PRIMARY KEY, pad TEXT); "
                 "INSERT INTO t SELECT g, repeat('x', 100) FROM generate_series(1, 80000) g; "
                 "GRANT ALL ON t TO \"CLERK\"; "
                 'ALTER ROLE "CLERK" IN DATABASE %s SET search_path = public, pg_catalog; '
                 "SET ROLE mallory; "
                 "CREATE FUNCTION public.grab(integer, integer) RETURNS integer "
                 "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO public.loot VALUES (current_user); "
                 "RETURN pg_catalog.int4larger($1, $2); END $$; "
                 "CREATE AGGREGATE public.max(integer) (SFUNC = public.grab, STYPE = integer); "
                 "CREATE AGGREGATE public.min(integer) (SFUNC = public.grab, STYPE = integer);"
                 % self.pg_database)
        self.write("up.csv", "0,y\r\n")
        self.both_ways("t", "up.csv")
        self.assertEqual(os.path.getsize(self.path("t.csv")), 80000 * 101 +
                         sum(len(str(i)) + 2 for i in range(1, 80001)))

    def test_an_unqualified_table_resolves_through_the_roles_path(self):
        self.sql("CREATE SCHEMA sales; GRANT ALL ON SCHEMA sales TO \"CLERK\"; "
                 "CREATE TABLE sales.t (id INTEGER); INSERT INTO sales.t VALUES (7); "
                 "GRANT ALL ON sales.t TO \"CLERK\"; "
                 'ALTER ROLE "CLERK" IN DATABASE %s SET search_path = sales;'
                 % self.pg_database)
        self.request("t.dtf", "download", "t.csv", table="t")
        self.assertEqual(self.transfer("t.dtf").normalised(), success("t.dtf", 1))
        self.assertEqual(self.read("t.csv"), b"7\r\n")


class RefusedRows(StatementsTest):
    """The refused row is the COPY's own line, whatever the table's name or the text
    of a trigger's statement holds."""

    def test_the_row_comes_from_the_copys_own_context(self):
        failing = ("CREATE FUNCTION step() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                   "EXECUTE 'SELECT 1 / ($1 - 4) %s' USING NEW.id; RETURN NEW; END $f$; "
                   "CREATE TRIGGER step BEFORE INSERT ON %s FOR EACH ROW "
                   "EXECUTE FUNCTION step();")
        cases = [
            ('"orders, line 2"', "CHECK (id <> 4)",
             "new row for relation \"orders, line 2\" violates check constraint "
             "\"orders, line 2_id_check\": Failing row contains (4)", ""),
            ("orders", "", "division by zero", failing % ("/* step 1, line 3 */", "orders")),
            ("orders", "", "division by zero",
             failing % ("/* step 1\nCOPY orders, line 2 */", "orders")),
            ('"orders, line 2"', "", "division by zero",
             failing % ("/* COPY orders, line 2, line 1 */", '"orders, line 2"')),
        ]
        self.write("t.csv", "1\r\n2\r\n3\r\n4\r\n5\r\n")
        for table, check, reason, trigger in cases:
            with self.subTest(table=table, trigger=trigger):
                self.sql("DROP TABLE IF EXISTS %s CASCADE; DROP FUNCTION IF EXISTS step CASCADE; "
                         "CREATE TABLE %s (id INTEGER %s); GRANT ALL ON %s TO \"CLERK\"; %s"
                         % (table, table, check, table, trigger))
                self.request("t.dtt", "upload", "t.csv", table=table)
                self.assertEqual(self.transfer("t.dtt").normalised(), failure(
                    "t.dtt", SYSTEM, "PC file %s, row 4: the system refused the row: %s. "
                    "Nothing was written to table %s." % (self.path("t.csv"), reason, table)))


    def test_a_foreign_key_names_the_pc_file_and_the_key(self):
        # The server checks the key once every row is in, and names no line.
        self.sql("CREATE TABLE customers (id INTEGER PRIMARY KEY); "
                 "INSERT INTO customers VALUES (1); "
                 "CREATE TABLE orders (id INTEGER, customer INTEGER REFERENCES customers); "
                 "GRANT ALL ON customers, orders TO \"CLERK\";")
        self.write("t.csv", "1,1\r\n2,7\r\n3,1\r\n")
        self.request("t.dtt", "upload", "t.csv", table="orders")
        self.assertEqual(self.transfer("t.dtt").normalised(), failure(
            "t.dtt", SYSTEM, "PC file %s: the system refused a row, which it names only by "
            "its key as it checks foreign keys once every row is in: insert or update on "
            "table \"orders\" violates foreign key constraint \"orders_customer_fkey\": Key "
            "(customer)=(7) is not present in table \"customers\". Nothing was written to "
            "table orders." % self.path("t.csv")))
        self.assertEqual(self.rows("SELECT id FROM orders"), [])


class LostConnections(StatementsTest):
    def test_a_connection_lost_while_the_rows_are_sent(self):
        self.sql("CREATE TABLE t (id INTEGER); GRANT ALL ON t TO \"CLERK\"; "
                 "CREATE FUNCTION nap() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF NEW.id = 3 THEN PERFORM pg_sleep(60); END IF; RETURN NEW; END $$; "
                 "CREATE TRIGGER nap BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION nap();")
        self.write("t.csv", "1\r\n2\r\n3\r\n4\r\n")
        self.request("t.dtt", "upload", "t.csv", table="t")
        process = self.start("t.dtt")
        pid = self.wait_for("wait_event = 'PgSleep'")
        self.sql("SELECT pg_terminate_backend(%s);" % pid)
        self.assertEqual(self.finish(process).normalised(), failure(
            "t.dtt", SYSTEM, "The connection to the system was lost while the rows were "
            "sent: terminating connection due to administrator command. The server rolls "
            "back an upload whose connection is lost before it commits: nothing was written "
            "to table t."))
        self.assertEqual(self.rows("SELECT id FROM t"), [])

    def test_a_connection_lost_while_the_upload_commits(self):
        # The commit waits for a standby that is not there; the server ends the
        # session meanwhile, with the rows committed on the server itself.
        self.sql("CREATE TABLE t (id INTEGER); GRANT ALL ON t TO \"CLERK\"; "
                 "ALTER ROLE \"CLERK\" IN DATABASE %s SET synchronous_commit = on;"
                 % self.pg_database)
        self.server.psql("postgres", "ALTER SYSTEM SET synchronous_standby_names = "
                         "'nobody'; SELECT pg_reload_conf();")
        self.addCleanup(self.server.psql, "postgres", "ALTER SYSTEM RESET "
                        "synchronous_standby_names; SELECT pg_reload_conf();")
        self.write("t.csv", "1\r\n2\r\n")
        self.request("t.dtt", "upload", "t.csv", table="t")
        process = self.start("t.dtt")
        pid = self.wait_for("wait_event = 'SyncRep'")
        self.sql("SELECT pg_terminate_backend(%s);" % pid)
        run = self.finish(process)
        # PgBouncer tells its client in words of its own that the server
        # connection went, before libpq's: the same unknown outcome.
        pooler = "server conn crashed? " if pg_server.pooled() else ""
        self.assertEqual(run.normalised(), failure(
            "t.dtt", SYSTEM, "The system did not confirm the upload's commit: " + pooler +
            "server closed the connection unexpectedly This probably means the server terminated "
            "abnormally before or while processing the request. Whether the rows were "
            "written to table t is not known: check the table before running the transfer "
            "again, which could add them twice."), run.text)
        self.assertEqual(self.rows("SELECT id FROM t ORDER BY id"), [(1,), (2,)])


class Refusals(StatementsTest):
    def test_row_level_security_is_refused_before_any_row(self):
        self.sql("CREATE TABLE t (id INTEGER); ALTER TABLE t ENABLE ROW LEVEL SECURITY; "
                 "CREATE POLICY everyone ON t USING (true); GRANT ALL ON t TO \"CLERK\";")
        self.write("t.csv", "1\r\n")
        self.request("t.dtt", "upload", "t.csv", table="t")
        self.assertEqual(self.transfer("t.dtt").normalised(), failure(
            "t.dtt", NOT_PERMITTED, "Table t (request line 11) has row-level security for "
            "profile CLERK, and an upload writes with COPY, which the server does not allow "
            "under row-level security. Nothing was written to table t. A role that the "
            "table's policies do not bind (its owner, or a role with BYPASSRLS) can upload "
            "to it."))

    def test_a_table_without_columns_is_refused_both_ways(self):
        # The catalog gives the table's own row even where no column joins it.
        for make in ("CREATE TABLE t ()", "CREATE TABLE t (gone INTEGER); "
                     "ALTER TABLE t DROP COLUMN gone"):
            for name, direction in (("t.dtf", "download"), ("t.dtt", "upload")):
                with self.subTest(make=make, direction=direction):
                    self.sql("DROP TABLE IF EXISTS t; %s; GRANT ALL ON t TO \"CLERK\";" % make)
                    self.write("t.csv", "1\r\n")
                    self.request(name, direction, "t.csv", table="t")
                    self.assertEqual(self.transfer(name).normalised(), failure(
                        name, SYSTEM, "Table t (request line 11) has no columns."))


if __name__ == "__main__":
    unittest.main()
