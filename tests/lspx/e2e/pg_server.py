"""A throwaway PostgreSQL server for the tests: a cluster made by initdb in a
temporary directory, run as an unprivileged user, listening only on a Unix socket
in that directory, with SCRAM passwords for every role. Stopped and removed at the
end, also when tests fail.

LSPX_PG_BIN names another server's bin folder (initdb, postgres; the clients
psql, pg_isready, pg_basebackup are Debian's where it has none), so that the same
suites run against another version. LSPX_PG_VIA sends the transfers, not the
tests' own setup, through another way in: pgbouncer-session,
pgbouncer-transaction or standby (pg_cluster.py).

With LSPX_PLATFORM=wine the server also listens on a free port of 127.0.0.1
(SCRAM there too), and the transfers connect to it: the Windows build under Wine
has no Unix sockets to reach."""
import atexit
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ADMIN = "postgres"
ADMIN_PASSWORD = "throwaway admin secret"
OVER_TCP = os.environ.get("LSPX_PLATFORM", "linux") == "wine"


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return str(probe.getsockname()[1])


def debian_bindir():
    return subprocess.run(["pg_config", "--bindir"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


_reachable_bin = None


def bindir():
    """The server's bin folder, one that the unprivileged owner can run."""
    global _reachable_bin
    chosen = os.environ.get("LSPX_PG_BIN")
    if not chosen:
        return debian_bindir()
    if _reachable_bin is None:
        _reachable_bin = chosen
        probe = subprocess.run(_as_owner(["test", "-x", os.path.join(chosen, "postgres")]))
        if probe.returncode != 0:
            # A cache under root's home is closed to nobody: run a copy of the
            # whole install (bin, lib, share stay side by side), removed at exit.
            copy = tempfile.mkdtemp(prefix="lspx-pgbin-")
            atexit.register(shutil.rmtree, copy, True)
            os.chmod(copy, 0o755)
            root = os.path.dirname(os.path.abspath(chosen))
            shutil.copytree(root, os.path.join(copy, "install"), symlinks=True)
            _reachable_bin = os.path.join(copy, "install", os.path.basename(chosen))
    return _reachable_bin


def client(name, server_bin):
    """A client program: the server's own where it ships one, else Debian's."""
    own = os.path.join(server_bin, name)
    return own if os.path.exists(own) else os.path.join(debian_bindir(), name)


def _as_owner(command, *options):
    # initdb and postgres refuse root: run them as nobody.
    if os.getuid() != 0:
        return ["setpriv"] + list(options) + command if options else command
    return (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + list(options) +
            command)


def _major(program):
    """The major version of a PostgreSQL program ("postgres (PostgreSQL) 15.14")."""
    out = subprocess.run([program, "--version"], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    return int(re.search(r"\(PostgreSQL\) (\d+)", out).group(1))


def end_process(process, sig):
    """Sends sig to a server of the tests', and kills it if it has not ended
    within 30 s."""
    process.send_signal(sig)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Server:
    """A server of its own directory; with standby_of, a hot standby of that
    primary, copied by pg_basebackup -R and streaming from it."""

    def __init__(self, standby_of=None):
        self.bin = bindir()
        self.dir = tempfile.mkdtemp(prefix="lspx-pg-")
        self.data = os.path.join(self.dir, "data")
        self.socket = self.dir
        self.port = free_port() if OVER_TCP else "5432"
        self.running = False
        # Where the transfers connect (a pooler or a standby may stand in), and what
        # makes it see the tests' setup first.
        self.target_host = "127.0.0.1" if OVER_TCP else self.socket
        self.target_port = self.port
        self.target_sync = lambda: None
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.dir, 0o755)
        if standby_of is None:
            self._initdb()
        else:
            self._base_backup(standby_of)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write("listen_addresses = '%s'\nunix_socket_directories = '%s'\nport = %s\n"
                    "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                    "password_encryption = 'scram-sha-256'\nmax_connections = 60\n"
                    % ("127.0.0.1" if OVER_TCP else "", self.socket, self.port))
        self.start()

    def _initdb(self):
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w") as f:
            f.write(ADMIN_PASSWORD + "\n")
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(pwfile, nobody.pw_uid, nobody.pw_gid)
        subprocess.run(_as_owner([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", ADMIN,
                                  "--pwfile", pwfile, "--auth", "scram-sha-256", "-E", "UTF8",
                                  "--locale", "C.UTF-8", "--no-sync"]),
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(pwfile)
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all scram-sha-256\nlocal replication all scram-sha-256\n")
            if OVER_TCP:
                f.write("host all all 127.0.0.1/32 scram-sha-256\n")

    def _base_backup(self, primary):
        if _major(client("pg_basebackup", self.bin)) < _major(os.path.join(self.bin,
                                                                           "postgres")):
            self._cold_copy(primary)
            return
        # -R writes primary_conninfo (the throwaway admin's password with it) and
        # standby.signal; the settings appended after the primary's move the copy
        # to a socket directory of its own. A fast checkpoint: a spread one waits
        # minutes once the primary holds much that is not yet written.
        env = dict(os.environ, PGPASSWORD=ADMIN_PASSWORD)
        subprocess.run(_as_owner([client("pg_basebackup", self.bin), "-D", self.data, "-R",
                                  "-X", "stream", "--no-sync", "--checkpoint=fast", "-h",
                                  primary.socket, "-p", primary.port, "-U", ADMIN]),
                       check=True, env=env, stdout=subprocess.DEVNULL)

    def _cold_copy(self, primary):
        # A server that ships no pg_basebackup, and is newer than Debian's one
        # accepts: the primary's files copied while it is stopped cleanly, with what
        # -R would write.
        end_process(primary.process, signal.SIGINT)  # fast shutdown, a checkpoint
        primary.running = False
        shutil.copytree(primary.data, self.data, symlinks=True)
        primary.start()
        for name in ("postmaster.pid", "postmaster.opts"):
            if os.path.exists(os.path.join(self.data, name)):
                os.unlink(os.path.join(self.data, name))
        open(os.path.join(self.data, "standby.signal"), "w").close()
        with open(os.path.join(self.data, "postgresql.auto.conf"), "a") as f:
            f.write("primary_conninfo = 'user=%s password=''%s'' host=%s port=%s'\n"
                    % (ADMIN, ADMIN_PASSWORD, primary.socket, primary.port))
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder, _, files in os.walk(self.data):
                os.lchown(folder, nobody.pw_uid, nobody.pw_gid)
                for name in files:
                    os.lchown(os.path.join(folder, name), nobody.pw_uid, nobody.pw_gid)

    def start(self):
        # The server is this process's child, and dies with it (fast shutdown) even
        # when the test process is killed before its cleanup can run.
        log = open(os.path.join(self.dir, "log"), "ab")
        self.process = subprocess.Popen(
            _as_owner([os.path.join(self.bin, "postgres"), "-D", self.data], "--pdeathsig", "INT"),
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.running = True
        deadline = time.monotonic() + 60
        while subprocess.run([client("pg_isready", self.bin), "-q", "-h", self.socket,
                              "-p", self.port]).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the test server did not start; see %s/log" % self.dir)
            time.sleep(0.05)

    def stop(self):
        if self.running:
            # Immediate shutdown: nothing of a throwaway cluster is worth keeping.
            end_process(self.process, signal.SIGQUIT)
            self.running = False

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, True)

    def psql(self, database, script, *options, user=ADMIN, password=ADMIN_PASSWORD):
        env = dict(os.environ, PGPASSWORD=password, PGHOST=self.socket, PGPORT=self.port,
                   PGCONNECT_TIMEOUT="10")
        result = subprocess.run([client("psql", self.bin), "-X", "-q", "-v",
                                 "ON_ERROR_STOP=1", "-U", user, "-d", database] + list(options),
                                input=script, env=env, text=True, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError("psql failed: " + result.stderr)
        return result.stdout

    def session(self, database, user=ADMIN, password=ADMIN_PASSWORD):
        """A psql that stays connected (for a lock held by another session)."""
        env = dict(os.environ, PGPASSWORD=password, PGHOST=self.socket, PGPORT=self.port)
        return subprocess.Popen([client("psql", self.bin), "-X", "-q", "-At", "-U", user, "-d",
                                 database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=env, text=True)


_server = None


def server():
    """The one server of this test process, started on first use."""
    global _server
    if _server is None:
        _server = Server()
        atexit.register(_server.remove)
        via = os.environ.get("LSPX_PG_VIA")
        if via:
            import pg_cluster
            pg_cluster.route(_server, via)
    return _server


def pooled():
    """Whether the transfers go through PgBouncer (LSPX_PG_VIA), where the engine
    reads a large table by one statement: readers would wait on the pool."""
    return os.environ.get("LSPX_PG_VIA", "").startswith("pgbouncer-")


def few_cores():
    """Whether this process may use fewer than three cores, where the engine reads
    every table by one statement: the server's processes share them, readers would
    only cost."""
    return len(os.sched_getaffinity(0)) < 3
