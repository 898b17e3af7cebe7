"""More than one server for the tests: a primary with a hot standby streaming from
it, and PgBouncer in front of a server. Like pg_server's, everything runs as an
unprivileged user in temporary directories, on Unix sockets and, for the pooler,
a free port on 127.0.0.1; all is stopped and removed at exit, also when tests
fail, and dies with the test process if that is killed first."""
import atexit
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from pg_server import ADMIN, Server, _as_owner, client, end_process, free_port


def _wait(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.05)


def _own(path):
    if os.getuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(path, nobody.pw_uid, nobody.pw_gid)


class Pair:
    """A primary and a hot standby made from it by pg_basebackup -R, streaming."""

    def __init__(self, primary=None):
        self.primary = primary or Server()
        self.standby = None
        try:
            self.standby = Server(standby_of=self.primary)
            _wait("the standby to stream", lambda: self.primary.psql(
                "postgres", "SELECT count(*) FROM pg_stat_replication WHERE state = "
                "'streaming';", "-At").strip() == "1")
        except BaseException:
            # The caller gets no pair to remove: what was started goes now.
            if self.standby is not None:
                self.standby.remove()
            if primary is None:
                self.primary.remove()
            raise

    def caught_up(self, seconds=30):
        """Waits until the standby has replayed everything the primary wrote."""
        lsn = self.primary.psql("postgres", "SELECT pg_current_wal_insert_lsn();", "-At").strip()
        _wait("the standby to replay " + lsn, lambda: self.standby.psql(
            "postgres", "SELECT pg_last_wal_replay_lsn() >= '%s';" % lsn, "-At").strip() == "t",
            seconds)

    def _pg_ctl(self, server, *arguments):
        subprocess.run(_as_owner([client("pg_ctl", server.bin)] + list(arguments) +
                                 ["-D", server.data]),
                       check=True, stdout=subprocess.DEVNULL)

    def stop_primary(self):
        """The primary gone at once, as in a crash: no checkpoint, no goodbye."""
        self._pg_ctl(self.primary, "stop", "-m", "immediate")
        self.primary.process.wait(30)
        self.primary.running = False

    def promote(self):
        """The standby made a primary; returns when it takes writes."""
        self._pg_ctl(self.standby, "promote", "-w", "-t", "60")

    def synchronous(self, on=True):
        """Each COMMIT on the primary waits for the standby (or no longer does)."""
        if on:
            self.primary.psql("postgres", "ALTER SYSTEM SET synchronous_standby_names = '*';\n"
                              "ALTER SYSTEM SET synchronous_commit = on;\n"
                              "SELECT pg_reload_conf();\n")
            _wait("the standby to be synchronous", lambda: self.primary.psql(
                "postgres", "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync';",
                "-At").strip() == "1")
        else:
            self.primary.psql("postgres", "ALTER SYSTEM RESET synchronous_standby_names;\n"
                              "ALTER SYSTEM RESET synchronous_commit;\n"
                              "SELECT pg_reload_conf();\n")

    def remove(self):
        self.standby.remove()
        self.primary.remove()


class Bouncer:
    """PgBouncer in front of server, in pool_mode session or transaction. Clients
    log in with SCRAM against the secrets the server stores (read from pg_authid
    into the auth_file), and PgBouncer logs in to the server with the keys of that
    same exchange, so it holds no password. pool_size server connections at most
    for each database and role; settings, more lines of its [pgbouncer] section."""

    def __init__(self, server, mode, pool_size=20, settings=""):
        self.server = server
        self.mode = mode
        self.dir = tempfile.mkdtemp(prefix="lspx-pgbouncer-")
        os.chmod(self.dir, 0o700)
        _own(self.dir)
        self.host = "127.0.0.1"
        self.port = free_port()
        self.auth_file = os.path.join(self.dir, "users.txt")
        self.log = os.path.join(self.dir, "log")
        self.secrets = None
        self.running = False
        self.config = os.path.join(self.dir, "pgbouncer.ini")
        with open(self.config, "w") as f:
            f.write("[databases]\n* = host=%s port=%s\n\n[pgbouncer]\n"
                    "listen_addr = %s\nlisten_port = %s\nunix_socket_dir = %s\n"
                    "auth_type = scram-sha-256\nauth_file = %s\npool_mode = %s\n"
                    "logfile = %s\nmax_client_conn = 200\ndefault_pool_size = %d\n"
                    "server_login_retry = 1\n%s"
                    % (server.socket, server.port, self.host, self.port, self.dir,
                       self.auth_file, mode, self.log, pool_size, settings))
        _own(self.config)
        self.refresh()
        self.start()

    def refresh(self):
        """The auth_file brought up to the server's login roles; PgBouncer re-reads
        it when it changed."""
        secrets = self.server.psql(
            "postgres", "SELECT format('%s %s', quote_ident(rolname), quote_ident(rolpassword)) "
            "FROM pg_authid WHERE rolcanlogin AND rolpassword LIKE 'SCRAM-SHA-256$%' "
            "ORDER BY rolname;", "-At")
        # The file's own quoting: both fields in double quotes.
        lines = []
        for line in secrets.splitlines():
            name, secret = line.split(" ", 1)
            lines.append('"%s" "%s"' % (name.strip('"'), secret.strip('"')))
        text = "\n".join(lines) + "\n"
        if text == self.secrets:
            return
        with open(self.auth_file, "w") as f:
            os.fchmod(f.fileno(), 0o600)
            f.write(text)
        _own(self.auth_file)
        self.secrets = text
        if self.running:
            reloads = self._log_text().count("got SIGHUP")
            self.process.send_signal(signal.SIGHUP)
            _wait("PgBouncer to re-read its files",
                  lambda: self._log_text().count("got SIGHUP") > reloads, 10)
            time.sleep(0.05)

    def _log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def logins(self, user):
        """How many client connections have signed on as user so far."""
        return sum(1 for line in self._log_text().splitlines()
                   if " login attempt: " in line and " user=%s " % user in line)

    def start(self):
        # SIGTERM is PgBouncer's immediate shutdown.
        self.process = subprocess.Popen(
            _as_owner(["pgbouncer", self.config], "--pdeathsig", "TERM"),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.running = True

        def listening():
            if self.process.poll() is not None:
                self.running = False
                raise RuntimeError("PgBouncer did not start; see %s" % self.log)
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                return s.connect_ex((self.host, int(self.port))) == 0
        _wait("PgBouncer to listen", listening, 30)

    def stop(self):
        if self.running:
            end_process(self.process, signal.SIGTERM)
            self.running = False

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, True)


def route(server, via):
    """Sends the transfers to server through via (LSPX_PG_VIA): pgbouncer-session,
    pgbouncer-transaction, or standby (a hot standby of server). server.route is
    then the Bouncer or the Pair, for a test that needs to reach it, and
    server.serving the standby whose sessions serve the transfers."""
    if via in ("pgbouncer-session", "pgbouncer-transaction"):
        bouncer = Bouncer(server, via.split("-", 1)[1])
        atexit.register(bouncer.remove)
        server.target_host, server.target_port = bouncer.host, bouncer.port
        server.target_sync = bouncer.refresh
        server.route = bouncer
    elif via == "standby":
        pair = Pair(server)
        atexit.register(pair.standby.remove)
        server.target_host, server.target_port = pair.standby.socket, pair.standby.port
        server.target_sync = pair.caught_up
        server.serving = pair.standby
        server.route = pair
    else:
        raise RuntimeError("LSPX_PG_VIA is pgbouncer-session, pgbouncer-transaction or standby")
