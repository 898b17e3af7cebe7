"""The pooler part of the benchmark: the same upload from CSV and download to CSV
on one throwaway PostgreSQL server, directly and through PgBouncer in session and
in transaction pooling (started on a loopback port as the tests start it), each
several times, interleaved. Prints the medians (lowest-highest) and the ratios
through the pooler / direct (of the medians and paired, round by round; target:
at most 1.2 each). Asserts nothing."""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/lspx/e2e"))
import pg_cluster  # noqa: E402
import pg_server  # noqa: E402

TABLE = ("CREATE TABLE pooled (id INTEGER PRIMARY KEY, name VARCHAR(60), "
         "amount NUMERIC(12,2), day DATE, note VARCHAR(40))")
MODES = ("session", "transaction")


def available():
    """Whether this machine has PostgreSQL's server programs and PgBouncer."""
    try:
        return (shutil.which("pgbouncer") is not None and
                os.path.exists(os.path.join(pg_server.bindir(), "postgres")))
    except (OSError, subprocess.CalledProcessError):
        return False


def request(path, host, port, direction, pc_file):
    with open(path, "w") as f:
        f.write("[Request]\nDirection = %s\n[System]\nType = postgresql\nHost = %s\n"
                "Port = %s\nDatabase = pooling\n[Server]\nTable = pooled\n[PC File]\n"
                "File = %s\nFormat = csv\nHeader = yes\n" % (direction, host, port, pc_file))


def measure(build, work, rows, runs, make_csv, run):
    """The seconds of every run of each command: "up direct", "up session", "up
    transaction", the same for "down"; and the server's and PgBouncer's versions."""
    server = pg_server.server()
    server.psql("postgres", "CREATE ROLE \"POOLING\" LOGIN PASSWORD 'bench'; "
                "CREATE DATABASE pooling OWNER \"POOLING\";")
    server.psql("pooling", TABLE + "; ALTER TABLE pooled OWNER TO \"POOLING\";")
    bouncers = {}
    try:
        for mode in MODES:
            # A COPY stream passes PgBouncer in pieces of pkt_buf (4 kB by default):
            # 64 kB, as large as the engine hands libpq, is what a bulk load wants.
            bouncers[mode] = pg_cluster.Bouncer(server, mode, settings="pkt_buf = 65536\n")
        ways = [("direct", server.socket, server.port)] + [
            (mode, bouncers[mode].host, bouncers[mode].port) for mode in MODES]
        for name, host, port in ways:
            request(os.path.join(work, "up-%s.dtt" % name), host, port, "upload", "rows.csv")
            request(os.path.join(work, "down-%s.dtf" % name), host, port, "download",
                    "down.csv")
        make_csv(os.path.join(work, "rows.csv"), rows)
        trnbatch = os.path.join(build, "TRNBATCH")
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)

        def settled(command):
            # Each command starts on a quiet server, each download without its file.
            if os.path.exists(os.path.join(work, "down.csv")):
                os.unlink(os.path.join(work, "down.csv"))
            server.psql("postgres", "CHECKPOINT;")
            os.sync()
            return run(command, work, env)[0]

        times = {}
        for _ in range(runs):
            for name, _, _ in ways:
                server.psql("pooling", "TRUNCATE pooled;")
                times.setdefault("up " + name, []).append(
                    settled([trnbatch, "up-%s.dtt" % name, "POOLING", "bench"]))
            server.psql("pooling", "VACUUM ANALYZE pooled;")
            for name, _, _ in ways:
                times.setdefault("down " + name, []).append(
                    settled([trnbatch, "down-%s.dtf" % name, "POOLING", "bench"]))
        version = subprocess.run(["pgbouncer", "--version"], stdout=subprocess.PIPE,
                                 text=True).stdout.splitlines()[0]
        return times, (server.psql("pooling", "SHOW server_version;", "-At").strip(), version)
    finally:
        for bouncer in bouncers.values():
            bouncer.remove()


# (label, measured, against, target): the pooler's cost is at most a fifth.
ROWS = [("upload, PgBouncer session / direct", "up session", "up direct", "<= 1.2"),
        ("upload, PgBouncer transaction / direct", "up transaction", "up direct", "<= 1.2"),
        ("download, PgBouncer session / direct", "down session", "down direct", "<= 1.2"),
        ("download, PgBouncer transaction / direct", "down transaction", "down direct",
         "<= 1.2")]


def report(times, figure):
    """The rows of the figures, as run.py prints its own."""
    for label, ours, theirs, target in ROWS:
        paired = statistics.median(a / b for a, b in zip(times[ours], times[theirs]))
        print("  %-42s %-25s %-25s %6.2f %7.2f  %s"
              % (label, figure(times[ours]), figure(times[theirs]),
                 statistics.median(times[ours]) / statistics.median(times[theirs]), paired,
                 target))


def bench(build, work, rows, runs, make_csv, run, figure):
    times, (version, bouncer) = measure(build, work, rows, runs, make_csv, run)
    print("PostgreSQL %s, %s, %d rows, median of %d interleaved runs (lowest-highest)"
          % (version, bouncer, rows, runs))
    print("  %-42s %-25s %-25s %6s %7s  %s" % ("measure", "through the pooler", "against",
                                              "ratio", "paired", "target"))
    report(times, figure)
