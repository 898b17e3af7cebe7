"""The PostgreSQL part of the benchmark: TRNBATCH against psql's \\copy on one
throwaway server, the same mixed rows uploaded from CSV and downloaded to CSV,
each several times, interleaved. Prints the medians (lowest-highest), the ratios
TRNBATCH/psql (of the medians and paired, round by round; target: at most 0.8 each)
and TRNBATCH's peak memory at two sizes (target: flat), then the same table's
download from a hot standby against the primary (its ratio, for reading). Asserts nothing. run.py's
default run takes the same figures for its table (measure)."""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/lspx/e2e"))
import pg_server  # noqa: E402

TABLE = ("CREATE TABLE {name} (id INTEGER PRIMARY KEY, name VARCHAR(60), "
         "amount NUMERIC(12,2), day DATE, note VARCHAR(40))")


def request(path, server, direction, table, pc_file):
    with open(path, "w") as f:
        f.write("[Request]\nDirection = %s\n[System]\nType = postgresql\nHost = %s\n"
                "Port = %s\nDatabase = bench\n[Server]\nTable = %s\n[PC File]\nFile = %s\n"
                "Format = csv\nHeader = yes\n"
                % (direction, server.socket, server.port, table, pc_file))


def psql_copy(server, work, command, run):
    env = dict(os.environ, PGPASSWORD="bench", PGHOST=server.socket, PGPORT=server.port)
    return run([os.path.join(server.bin, "psql"), "-X", "-q", "-U", "BENCH", "-d", "bench",
                "-c", command], work, env)


def available():
    """Whether this machine has PostgreSQL's server programs to start one with."""
    try:
        return os.path.exists(os.path.join(pg_server.bindir(), "postgres"))
    except (OSError, subprocess.CalledProcessError):
        return False


_prepared = False


def bench_server():
    """The throwaway server with the role BENCH (password bench) and its database."""
    global _prepared
    server = pg_server.server()
    if not _prepared:
        server.psql("postgres", "CREATE ROLE \"BENCH\" LOGIN PASSWORD 'bench'; "
                    "CREATE DATABASE bench OWNER \"BENCH\";")
        _prepared = True
    return server


def measure(build, work, rows, runs, make_csv, run):
    """The seconds of every run of each command ("up", "psql_up", "down", "psql_down"),
    TRNBATCH's peak memory {rows: (upload MB, download MB)} at 10000 rows and at
    ROWS, and the server's version."""
    server = bench_server()
    server.psql("bench", TABLE.format(name="via_lspx") + "; " + TABLE.format(name="via_psql") +
                "; ALTER TABLE via_lspx OWNER TO \"BENCH\"; "
                "ALTER TABLE via_psql OWNER TO \"BENCH\";")
    trnbatch = os.path.join(build, "TRNBATCH")
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    request(os.path.join(work, "up.dtt"), server, "upload", "via_lspx", "rows.csv")
    request(os.path.join(work, "down.dtf"), server, "download", "via_lspx", "down.csv")
    memory = {}

    def settled(command, *args):
        # Each command starts on a quiet server: what the one before left in the
        # server's buffers and the page cache is written first, not during it. Each
        # download starts without its file, so that neither pays for freeing the last.
        for name in ("down.csv", "psql.csv"):
            if os.path.exists(os.path.join(work, name)):
                os.unlink(os.path.join(work, name))
        server.psql("postgres", "CHECKPOINT;")
        os.sync()
        return command(*args)

    for size in (10000, rows):
        make_csv(os.path.join(work, "rows.csv"), size)
        times = {"up": [], "psql_up": [], "down": [], "psql_down": []}
        for _ in range(runs if size == rows else 1):
            server.psql("bench", "TRUNCATE via_lspx, via_psql;")
            up, up_memory = settled(run, [trnbatch, "up.dtt", "BENCH", "bench"], work, env)
            psql_up, _ = settled(psql_copy, server, work, "\\copy via_psql FROM 'rows.csv' "
                                 "WITH (FORMAT csv, HEADER true)", run)
            down, down_memory = settled(run, [trnbatch, "down.dtf", "BENCH", "bench"], work, env)
            psql_down, _ = settled(psql_copy, server, work, "\\copy (SELECT * FROM via_psql "
                                   "ORDER BY id) TO 'psql.csv' WITH (FORMAT csv, HEADER true)",
                                   run)
            for key, value in (("up", up), ("psql_up", psql_up), ("down", down),
                               ("psql_down", psql_down)):
                times[key].append(value)
        memory[size] = (up_memory, down_memory)
    return times, memory, server.psql("bench", "SHOW server_version;", "-At").strip()


def bench(build, work, rows, runs, make_csv, run):
    times, memory, version = measure(build, work, rows, runs, make_csv, run)
    medians = {key: statistics.median(values) for key, values in times.items()}
    print("PostgreSQL %s, %d rows, median of %d interleaved runs" % (version, rows, runs))
    spread = {key: "(%.3f-%.3f)" % (min(values), max(values)) for key, values in times.items()}
    for label, ours, theirs in (("upload  ", "up", "psql_up"), ("download", "down", "psql_down")):
        # As in run.py: the ratio of the medians, and the median of each round's own.
        paired = statistics.median(a / b for a, b in zip(times[ours], times[theirs]))
        print("  %s  TRNBATCH %6.3f s %s  psql \\copy %6.3f s %s  ratio %.2f  paired %.2f"
              % (label, medians[ours], spread[ours], medians[theirs], spread[theirs],
                 medians[ours] / medians[theirs], paired))
    # No password hash runs here: the peak is that of the rows' work beyond sign-on.
    print("  TRNBATCH peak memory  10000 rows: upload %.1f MB, download %.1f MB;  "
          "%d rows: upload %.1f MB, download %.1f MB"
          % (memory[10000] + (rows,) + memory[rows]))
    print_standby(measure_standby(build, work, rows, runs, make_csv, run))


def measure_standby(build, work, rows, runs, make_csv, run):
    """The seconds of each download of the same table by TRNBATCH from the primary
    ("primary_down") and from a hot standby streaming from it ("standby_down"),
    interleaved: ROWS rows, read by ranged readers on either."""
    import pg_cluster
    server = bench_server()
    pair = pg_cluster.Pair(server)
    try:
        server.psql("bench", TABLE.format(name="replicated") +
                    "; ALTER TABLE replicated OWNER TO \"BENCH\";")
        make_csv(os.path.join(work, "rows.csv"), rows)
        psql_copy(server, work, "\\copy replicated FROM 'rows.csv' WITH (FORMAT csv, "
                  "HEADER true)", run)
        server.psql("bench", "VACUUM ANALYZE replicated;")
        pair.caught_up(300)
        trnbatch = os.path.join(build, "TRNBATCH")
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        request(os.path.join(work, "primary.dtf"), server, "download", "replicated",
                "down.csv")
        request(os.path.join(work, "standby.dtf"), pair.standby, "download", "replicated",
                "down.csv")
        times = {"primary_down": [], "standby_down": []}
        for _ in range(runs):
            for key, name in (("primary_down", "primary.dtf"), ("standby_down", "standby.dtf")):
                # Each starts quiet and without its file, as measure's commands do.
                if os.path.exists(os.path.join(work, "down.csv")):
                    os.unlink(os.path.join(work, "down.csv"))
                server.psql("postgres", "CHECKPOINT;")
                pair.standby.psql("postgres", "CHECKPOINT;")
                os.sync()
                times[key].append(run([trnbatch, name, "BENCH", "bench"], work, env)[0])
        return times
    finally:
        pair.standby.remove()
        server.psql("bench", "DROP TABLE replicated;")


def print_standby(times):
    standby, primary = times["standby_down"], times["primary_down"]
    paired = statistics.median(a / b for a, b in zip(standby, primary))
    print("  download from the standby %6.3f s (%.3f-%.3f)  from the primary %6.3f s "
          "(%.3f-%.3f)  ratio %.2f  paired %.2f"
          % (statistics.median(standby), min(standby), max(standby),
             statistics.median(primary), min(primary), max(primary),
             statistics.median(standby) / statistics.median(primary), paired))
