"""A throwaway PostgreSQL server for the tests: a cluster made by initdb in a
temporary directory, run as an unprivileged user, listening only on a Unix socket
in that directory, with SCRAM passwords for every role. Stopped and removed at the
end, also when tests fail."""
import atexit
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

ADMIN = "postgres"
ADMIN_PASSWORD = "throwaway admin secret"


def bindir():
    return subprocess.run(["pg_config", "--bindir"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def _as_owner(command, *options):
    # initdb and postgres refuse root: run them as nobody.
    if os.getuid() != 0:
        return ["setpriv"] + list(options) + command if options else command
    return (["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + list(options) +
            command)


class Server:
    def __init__(self):
        self.bin = bindir()
        self.dir = tempfile.mkdtemp(prefix="lspx-pg-")
        self.data = os.path.join(self.dir, "data")
        self.socket = self.dir
        self.port = "5432"
        self.running = False
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.dir, 0o755)
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w") as f:
            f.write(ADMIN_PASSWORD + "\n")
        if os.getuid() == 0:
            os.chown(pwfile, nobody.pw_uid, nobody.pw_gid)
        subprocess.run(_as_owner([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", ADMIN,
                                  "--pwfile", pwfile, "--auth", "scram-sha-256", "-E", "UTF8",
                                  "--locale", "C.UTF-8", "--no-sync"]),
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(pwfile)
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all scram-sha-256\n")
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write("listen_addresses = ''\nunix_socket_directories = '%s'\nport = %s\n"
                    "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                    "password_encryption = 'scram-sha-256'\nmax_connections = 60\n"
                    % (self.socket, self.port))
        self.start()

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
        while subprocess.run([os.path.join(self.bin, "pg_isready"), "-q", "-h", self.socket,
                              "-p", self.port]).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the test server did not start; see %s/log" % self.dir)
            time.sleep(0.05)

    def stop(self):
        if self.running:
            # Immediate shutdown: nothing of a throwaway cluster is worth keeping.
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.running = False

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, True)

    def psql(self, database, script, *options, user=ADMIN, password=ADMIN_PASSWORD):
        env = dict(os.environ, PGPASSWORD=password, PGHOST=self.socket, PGPORT=self.port,
                   PGCONNECT_TIMEOUT="10")
        result = subprocess.run([os.path.join(self.bin, "psql"), "-X", "-q", "-v",
                                 "ON_ERROR_STOP=1", "-U", user, "-d", database] + list(options),
                                input=script, env=env, text=True, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError("psql failed: " + result.stderr)
        return result.stdout

    def session(self, database, user=ADMIN, password=ADMIN_PASSWORD):
        """A psql that stays connected (for a lock held by another session)."""
        env = dict(os.environ, PGPASSWORD=password, PGHOST=self.socket, PGPORT=self.port)
        return subprocess.Popen([os.path.join(self.bin, "psql"), "-X", "-q", "-At", "-U", user, "-d",
                                 database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                env=env, text=True)


_server = None


def server():
    """The one server of this test process, started on first use."""
    global _server
    if _server is None:
        _server = Server()
        atexit.register(_server.remove)
    return _server
