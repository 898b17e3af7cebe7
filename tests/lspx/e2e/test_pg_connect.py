"""How a PostgreSQL transfer connects and how long it waits: every connection
parameter the request's own (none from libpq's environment), where the password
may go, ConnectTimeout for the whole connect, StatementTimeout for every wait once
signed on, and the readers of a large table only while the server has room."""
import ctypes
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import lspx_case
import pg_cluster
import pg_server
from lspx_case import PASSWORD, PROFILE, TransferTest, failure, success, system_where

SIGNON = -2147024891
SYSTEM = -2147220734


class PostgresTest(TransferTest):
    kind = "postgresql"

    def setUp(self):
        super().setUp()
        self.sql("CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT);"
                 "INSERT INTO orders VALUES (100, 'Existing');")

    def run_with(self, request, env=None, profile=PROFILE, password=PASSWORD):
        """A run of TRNBATCH with `env` added to the environment."""
        full = dict(os.environ, **(env or {}))
        full.pop("COM_CLASS_REGISTRY", None)
        result = subprocess.run([lspx_case.TRNBATCH, request, profile, password], cwd=self.dir,
                                env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stderr, b"")
        return lspx_case.Run(result.returncode, result.stdout)

    def system_request(self, name, direction, pc_file, system, table="orders", options=""):
        """A request whose [System] section is `system` (a list of lines)."""
        self.write(name, "[Request]\nDirection = %s\n[System]\n%s\n[Server]\nTable = %s\n"
                   "[PC File]\nFile = %s\nFormat = csv\n%s"
                   % (direction, "\n".join(system), table, pc_file, options))

    def backend(self, condition):
        """The pid of the transfer's session once `condition` holds for it."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            out = self.server.psql(self.pg_database, "SELECT pid FROM pg_stat_activity WHERE "
                                   "application_name = 'TRNBATCH' AND %s;" % condition, "-At")
            if out.strip():
                return int(out.split()[0])
            time.sleep(0.02)
        self.fail("the transfer's session never got to " + condition)

    def stop(self, pid):
        """Stops a server process until the test ends."""
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(self.resume, pid)

    @staticmethod
    def resume(pid):
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass  # resumed already, and gone


class Environment(PostgresTest):
    def test_libpqs_environment_changes_nothing(self):
        # Each of these changed where or how the transfer ran, or failed it.
        cases = [
            {"PGHOSTADDR": "127.0.0.1"},
            {"PGSERVICE": "nosuch"},
            {"PGOPTIONS": "-c default_transaction_read_only=on"},
            {"PGTZ": "Not/A_Zone"},
            {"PGTARGETSESSIONATTRS": "read-only"},
            {"PGGSSENCMODE": "require"},
        ]
        for number, env in enumerate(cases, 1):
            with self.subTest(env=env):
                self.write("up.csv", "%d,Case\r\n" % number)
                self.request("up.dtt", "upload", "up.csv", table="orders")
                run = self.run_with("up.dtt", env)
                self.assertEqual(run.normalised(), success("up.dtt", 1))
        self.assertEqual(self.rows("SELECT count(*) FROM orders"), [(len(cases) + 1,)])

    def test_an_empty_profile_or_password_is_refused_before_connecting(self):
        # libpq took PGUSER and PGPASSWORD for them: the sign-on went through.
        env = {"PGUSER": PROFILE, "PGPASSWORD": PASSWORD}
        self.request("orders.dtf", "download", "orders.csv", table="orders")
        cases = [
            ("", PASSWORD, "Sign-on to %s was refused before connecting: the profile is "
                           "empty; give the role's name." % system_where(self)),
            (PROFILE, "", "Sign-on to %s as profile CLERK was refused before connecting: "
                          "the password is empty; give the role's password."
             % system_where(self)),
        ]
        for profile, password, message in cases:
            with self.subTest(profile=profile, password=password):
                run = self.run_with("orders.dtf", env, profile, password)
                self.assertEqual(run.normalised(), failure("orders.dtf", SIGNON, message))
                self.assertFalse(os.path.exists(self.path("orders.csv")))


class SilentServer:
    """Accepts connections on a Unix socket in a directory of its own, or on a free
    loopback port, and never answers."""

    def __init__(self, tcp):
        if tcp:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.bind(("127.0.0.1", 0))
            self.port = self.listener.getsockname()[1]
            self.host = "127.0.0.1"
            self.named = 'at "127.0.0.1", port %d' % self.port  # as libpq names it
        else:
            self.host = tempfile.mkdtemp(prefix="lspx-silent-")
            self.port = 5432
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(os.path.join(self.host, ".s.PGSQL.5432"))
            self.named = 'on socket "%s/.s.PGSQL.5432"' % self.host
        self.listener.listen(16)
        self.accepted = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                self.accepted.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for connection in self.accepted:
            connection.close()
        if not self.host.startswith("127."):
            shutil.rmtree(self.host, True)


class ConnectTimeout(PostgresTest):
    maxDiff = None

    def test_the_bound_holds_for_a_whole_host_list(self):
        # libpq's connect_timeout bounded each host anew: 4 x 2 seconds. Each host
        # gets its share of the 2 seconds instead.
        for tcp in (False, True):
            with self.subTest(tcp=tcp):
                silent = SilentServer(tcp)
                self.addCleanup(silent.close)
                hosts = ",".join([silent.host] * 4)
                self.system_request("orders.dtf", "download", "orders.csv", [
                    "Type = postgresql", "Host = " + hosts, "Port = %d" % silent.port,
                    "Database = sales", "ConnectTimeout = 2"])
                started = time.monotonic()
                run = self.run_with("orders.dtf")
                self.assertLess(time.monotonic() - started, 4)
                self.assertEqual(run.normalised(), failure(
                    "orders.dtf", SYSTEM,
                    "PostgreSQL server %s, port %d, database sales did not answer within "
                    "ConnectTimeout = 2 seconds: %s. Nothing was transferred."
                    % (hosts, silent.port, " ".join(
                        ["connection to server %s failed: no answer in the time left"
                         % silent.named] * 4))))

    def test_the_hosts_tried_before_the_time_ran_out_are_named(self):
        gone = tempfile.mkdtemp(prefix="lspx-nopg-")
        self.addCleanup(os.rmdir, gone)
        silent = SilentServer(False)
        self.addCleanup(silent.close)
        hosts = "%s,%s" % (gone, silent.host)
        self.system_request("orders.dtf", "download", "orders.csv", [
            "Type = postgresql", "Host = " + hosts, "Database = sales", "ConnectTimeout = 2"])
        run = self.run_with("orders.dtf")
        self.assertEqual(run.normalised(), failure(
            "orders.dtf", SYSTEM,
            "PostgreSQL server %s, port 5432, database sales did not answer within "
            "ConnectTimeout = 2 seconds: connection to server on socket \"%s/.s.PGSQL.5432\" "
            "failed: No such file or directory Is the server running locally and accepting "
            "connections on that socket? connection to server %s failed: no answer in the "
            "time left. Nothing was transferred." % (hosts, gone, silent.named)))

    def test_a_host_that_never_answers_leaves_time_for_the_next(self):
        # A machine that is gone, or a firewall that drops, before the server that
        # serves: the first host has its share of ConnectTimeout, the second the rest.
        for tcp in (False, True):
            with self.subTest(tcp=tcp):
                silent = SilentServer(tcp)
                self.addCleanup(silent.close)
                self.system_request("orders.dtf", "download", "orders.csv", [
                    "Type = postgresql", "Host = %s,%s" % (silent.host, self.server.socket),
                    "Port = %s,%s" % (silent.port, self.server.port),
                    "Database = " + self.pg_database, "ConnectTimeout = 4"])
                started = time.monotonic()
                run = self.run_with("orders.dtf")
                self.assertLess(time.monotonic() - started, 4)
                self.assertEqual(run.normalised(), success("orders.dtf", 1))
                self.assertEqual(self.read("orders.csv"), b"100,Existing\r\n")

    def test_a_port_for_each_host(self):
        # Nothing listens on the first host's port: the second host serves.
        hosts = "127.0.0.1," + self.server.socket
        ports = "%s,%s" % (pg_cluster.free_port(), self.server.port)
        self.system_request("orders.dtf", "download", "orders.csv", [
            "Type = postgresql", "Host = " + hosts, "Port = " + ports,
            "Database = " + self.pg_database, "ConnectTimeout = 5"])
        run = self.run_with("orders.dtf")
        self.assertEqual(run.normalised(), success("orders.dtf", 1))
        self.assertEqual(self.read("orders.csv"), b"100,Existing\r\n")

    def test_an_unknown_database_is_named_as_such(self):
        self.system_request("orders.dtf", "download", "orders.csv", [
            "Type = postgresql", "Host = " + self.server.socket, "Database = nosuch"])
        run = self.run_with("orders.dtf")
        self.assertEqual(run.normalised(), failure(
            "orders.dtf", SYSTEM,
            "PostgreSQL server %s, port 5432 has no database nosuch; check Database in "
            "the request. Nothing was transferred." % self.server.socket))


class HostLists(PostgresTest):
    def test_a_refusal_names_the_hosts_tried_before_it(self):
        # libpq tries no host after one that refuses the sign-on.
        gone = tempfile.mkdtemp(prefix="lspx-nopg-")
        self.addCleanup(os.rmdir, gone)
        socket_dir = self.server.socket
        hosts = ",".join([gone, socket_dir, gone])
        where = "PostgreSQL server %s, port 5432" % hosts
        first = ('connection to server on socket "%s/.s.PGSQL.5432" failed: No such file or '
                 "directory Is the server running locally and accepting connections on that "
                 'socket? connection to server on socket "%s/.s.PGSQL.5432" failed: FATAL:  '
                 % (gone, socket_dir))
        cases = [
            # (Database, password, status, message[, Port])
            (self.pg_database, "wrong password", SIGNON,
             "Sign-on to %s, database %s as profile CLERK was refused: the profile or its "
             "password is not valid. Check both; the server's administrator can set a new "
             "password for the role. The hosts tried: %spassword authentication failed for "
             'user "CLERK".' % (where, self.pg_database, first)),
            ("nosuch", PASSWORD, SYSTEM,
             "%s has no database nosuch; check Database in the request. The hosts tried: "
             '%sdatabase "nosuch" does not exist. Nothing was transferred.' % (where, first)),
            ("nosuch", PASSWORD, SYSTEM,
             "%s has no database nosuch; check Database in the request. The hosts tried: "
             '%sdatabase "nosuch" does not exist. Nothing was transferred.'
             % (where.replace("port 5432", "ports 5432,5432,5432"), first),
             "5432, 5432, 5432"),
        ]
        for database, password, status, message, *port in cases:
            with self.subTest(database=database, password=password, port=port):
                self.system_request("orders.dtf", "download", "orders.csv", [
                    "Type = postgresql", "Host = " + hosts, "Database = " + database] +
                    ["Port = " + p for p in port])
                run = self.run_with("orders.dtf", password=password)
                self.assertEqual(run.normalised(), failure("orders.dtf", status, message))


class ClearTextServer:
    """A loopback server that asks for the password in clear text and keeps what
    comes: enough of the protocol for a client to get that far."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.passwords = []
        self.startups = 0
        threading.Thread(target=self.serve, daemon=True).start()

    @staticmethod
    def read(connection, size):
        data = b""
        while len(data) < size:
            more = connection.recv(size - len(data))
            if not more:
                raise OSError("closed")
            data += more
        return data

    def serve(self):
        while True:
            try:
                connection = self.listener.accept()[0]
            except OSError:
                return
            try:
                self.talk(connection)
            except OSError:
                pass
            finally:
                connection.close()

    def talk(self, connection):
        while True:
            length, code = struct.unpack("!ii", self.read(connection, 8))
            self.read(connection, length - 8)
            if code in (80877103, 80877104):  # SSLRequest, GSSENCRequest: no
                connection.sendall(b"N")
                continue
            break
        self.startups += 1
        connection.sendall(b"R" + struct.pack("!ii", 8, 3))  # AuthenticationCleartextPassword
        kind = self.read(connection, 1)
        length, = struct.unpack("!i", self.read(connection, 4))
        body = self.read(connection, length - 4)
        if kind == b"p":
            self.passwords.append(body.rstrip(b"\0").decode())
        message = b"SFATAL\0C28P01\0Mpassword authentication failed\0\0"
        connection.sendall(b"E" + struct.pack("!i", len(message) + 4) + message)

    def close(self):
        self.listener.close()


def libpq_has_require_auth():
    # A run that names the libpq it has the engine load (LSPX_LIBPQ_MAJOR) expects
    # that one, so that the engine's loading another fails it.
    major = os.environ.get("LSPX_LIBPQ_MAJOR")
    if major:
        return int(major) >= 16
    return ctypes.CDLL("libpq.so.5").PQlibVersion() >= 160000


class WhereThePasswordGoes(PostgresTest):
    def test_a_server_asking_for_it_in_clear_text(self):
        server = ClearTextServer()
        self.addCleanup(server.close)
        # 127.1 is this machine, written in a form that the engine does not take for
        # a loopback address: to it, another machine.
        cases = [
            ("127.1", "", False),
            ("127.1", "Authentication = scram-sha-256, password", True),
            ("127.0.0.1", "", not libpq_has_require_auth()),
        ]
        for host, allow, sent in cases:
            with self.subTest(host=host, allow=allow):
                del server.passwords[:]
                startups = server.startups
                self.system_request("orders.dtf", "download", "orders.csv", [
                    "Type = postgresql", "Host = " + host, "Port = %d" % server.port,
                    "Database = sales", "ConnectTimeout = 5", allow])
                run = self.run_with("orders.dtf")
                self.assertEqual(run.status, 4, run.text)
                self.assertEqual(server.startups, startups + 1, "it did reach the server")
                self.assertEqual(server.passwords, [PASSWORD] if sent else [])
                if not sent:
                    self.assertIn("Sign-on to PostgreSQL server %s, port %d, database sales "
                                  "as profile CLERK was refused before the password was sent: "
                                  % (host, server.port), run.text)


class StatementTimeout(PostgresTest):
    def slow_view(self):
        # 400 rows of 10 kB come at once; the next waits for a minute.
        self.sql("CREATE VIEW slow AS SELECT g AS id, CASE WHEN g > 400 THEN "
                 "(SELECT 'late' FROM pg_sleep(60)) ELSE repeat('x', 10000) END AS pad "
                 "FROM generate_series(1, 401) g;")

    def system_lines(self):
        return super().system_lines() + ["StatementTimeout = 2"]

    def test_a_download_that_waits_too_long(self):
        self.slow_view()
        self.write("slow.csv", "as it was\r\n")
        self.request("slow.dtf", "download", "slow.csv", table="slow")
        cases = [
            # The server's own bound.
            (False, "canceling statement due to statement timeout"),
            # A server stopped mid-download answers nothing: the engine's.
            (True, "the server gave no answer within StatementTimeout = 2 seconds and 3 "
                   "more, so the connection was closed"),
        ]
        for stopped, reason in cases:
            with self.subTest(stopped=stopped):
                process = subprocess.Popen([lspx_case.TRNBATCH, "slow.dtf", PROFILE, PASSWORD],
                                           cwd=self.dir, stdout=subprocess.PIPE)
                if stopped:
                    self.stop(self.backend("wait_event = 'PgSleep'"))
                stdout, _ = process.communicate(timeout=30)
                self.assertEqual(lspx_case.Run(process.returncode, stdout).normalised(), failure(
                    "slow.dtf", SYSTEM, "Table slow (request line 12): reading from the system "
                    "failed: %s." % reason))
                self.assertEqual(self.read("slow.csv"), b"as it was\r\n")

    def test_an_upload_to_a_stopped_server(self):
        with open(self.path("many.csv"), "w") as f:
            for i in range(1000, 401000):
                f.write("%d,%s\r\n" % (i, "c" * 40))
        self.request("many.dtt", "upload", "many.csv", table="orders")
        process = subprocess.Popen([lspx_case.TRNBATCH, "many.dtt", PROFILE, PASSWORD],
                                   cwd=self.dir, stdout=subprocess.PIPE)
        pid = self.backend("query LIKE 'COPY%'")
        self.stop(pid)
        stdout, _ = process.communicate(timeout=30)
        self.assertEqual(lspx_case.Run(process.returncode, stdout).normalised(), failure(
            "many.dtt", SYSTEM, "The connection to the system was lost while the rows were "
            "sent: the server gave no answer within StatementTimeout = 2 seconds and 3 more, "
            "so the connection was closed. The server rolls back an upload whose connection "
            "is lost before it commits: nothing was written to table orders."))
        self.resume(pid)
        self.assertEqual(self.rows("SELECT id FROM orders"), [(100,)])

    def test_a_commit_waiting_for_a_standby_that_is_not_there(self):
        # The server's statement_timeout does not end this wait.
        self.server.psql("postgres", "ALTER SYSTEM SET synchronous_standby_names = 'nosuch';"
                         "SELECT pg_reload_conf();")
        self.addCleanup(self.server.psql, "postgres", "ALTER SYSTEM RESET "
                        "synchronous_standby_names; SELECT pg_reload_conf();")
        self.sql("ALTER DATABASE %s SET synchronous_commit = on;" % self.pg_database)
        self.write("one.csv", "1,Ann\r\n")
        self.request("one.dtt", "upload", "one.csv", table="orders")
        started = time.monotonic()
        run = self.run_with("one.dtt")
        self.assertLess(time.monotonic() - started, 15)
        self.assertEqual(run.normalised(), failure(
            "one.dtt", SYSTEM, "The system did not confirm the upload's commit: the server "
            "gave no answer within StatementTimeout = 2 seconds and 3 more, so the connection "
            "was closed. Whether the rows were written to table orders is not known: check "
            "the table before running the transfer again, which could add them twice."))


class Readers(PostgresTest):
    def setUp(self):
        super().setUp()
        # Past the size read in ranges, each download wanting readers beside it.
        self.sql("CREATE TABLE big (id INTEGER PRIMARY KEY, pad TEXT);"
                 "INSERT INTO big SELECT g, repeat('p', 1000) FROM generate_series(1, 10000) g;")
        self.request("big.dtf", "download", "big.csv", table="big")

    def key_scans(self):
        return int(self.server.psql(self.pg_database, "SELECT idx_scan FROM "
                                    "pg_stat_all_indexes WHERE indexrelname = 'big_pkey';",
                                    "-At").strip())

    def role_limited_to(self, slots):
        """A role of its own that may hold `slots` sessions, granted the table: no
        session of an earlier test can still be ending and take one of them (a
        backend leaves pg_stat_activity before it gives its slot back)."""
        role = "READERS_%d_%d" % (os.getpid(), slots)
        self.server.psql("postgres", "CREATE ROLE \"%s\" LOGIN PASSWORD '%s' "
                         "CONNECTION LIMIT %d;" % (role, PASSWORD.replace("'", "''"), slots))
        self.sql('GRANT SELECT ON big TO "%s";' % role)
        self.addCleanup(self.server.psql, "postgres", 'DROP ROLE IF EXISTS "%s";' % role)
        self.addCleanup(self.sql, 'REVOKE ALL ON big FROM "%s";' % role)
        return role

    @unittest.skipIf(pg_server.pooled(), "through a pooler the pool, not the role, bounds them")
    @unittest.skipIf(pg_server.few_cores(), "on one or two cores one statement reads every table")
    def test_readers_that_cannot_sign_on_are_not_used(self):
        # The key's lowest and highest take a scan each; then one statement takes one
        # more, or each range one (eight at the least).
        for slots, ranged in [
                # Only the sign-on: every reader is refused, one statement reads it.
                (1, False),
                # The sign-on and two readers: a third, where the machine wants one,
                # is refused, and the two read the ranges still.
                (3, True)]:
            with self.subTest(slots=slots):
                role = self.role_limited_to(slots)
                before = self.key_scans()
                run = self.transfer("big.dtf", profile=role)
                self.assertEqual(run.normalised(), success("big.dtf", 10000))
                # The counts reach the server as the sessions end.
                scans = 2 + 8 if ranged else 2 + 1
                deadline = time.monotonic() + 10
                while self.key_scans() - before < scans and time.monotonic() < deadline:
                    time.sleep(0.1)
                if ranged:
                    self.assertGreaterEqual(self.key_scans() - before, scans)
                else:
                    self.assertEqual(self.key_scans() - before, scans)

    def test_thirty_downloads_at_sixty_connections(self):
        for i in range(30):
            os.mkdir(self.path("d%d" % i))
            shutil.copy(self.path("big.dtf"), self.path("d%d/big.dtf" % i))
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        processes = [subprocess.Popen([lspx_case.TRNBATCH, "big.dtf", PROFILE, PASSWORD],
                                      cwd=self.path("d%d" % i), env=env, stdout=subprocess.PIPE)
                     for i in range(30)]
        reports = [p.communicate(timeout=120)[0].decode() for p in processes]
        for i, (process, report) in enumerate(zip(processes, reports)):
            self.assertEqual(process.returncode, 0, report)
            self.assertIn("Rows Transferred        = 10000", report)


if __name__ == "__main__":
    unittest.main()
