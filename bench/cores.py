"""The per-core-count part of the benchmark (run.py --cpus): every target of the
speed table at each core count, TRNBATCH and the reference (the sqlite3 shell,
psql \\copy) pinned with taskset to the same cores, and for PostgreSQL the server
too: its postmaster and every process it has are pinned to that list, and every
backend forked later inherits it.

    run.py BUILD --cpus 1,2,all [--cores LIST] [--all-cores LIST] [--rounds N] [ROWS]

A count N takes the first N cores of --cores (default: the cores this process may
use); "all" takes the whole of --all-cores, or of --cores, or of the machine. On a
shared machine the all-cores column is only indicative: other work runs there too.

How each target row is judged (the figure in the table is a paired ratio, the
median of the rounds' own ratios; the ratio of the medians is printed beside it):
- SQLite rows: wall clock, TRNBATCH against the shell, both pinned alike. Under
  each, TRNBATCH's median less the sign-on alone (see the small transfers), and
  the room the target leaves for that: the target times the shell's median less
  the sign-on. The Argon2id verification comes before any row is read and takes
  one thread whatever the cores, so a room of nothing or less cannot be met by
  the transfer at all. Under each download, the time that writing its file and
  syncing it take alone (dd conv=fsync, same cores), which a download does at
  the least and the shell, writing to its standard output, does not: a room
  below that cannot be met either.
- PostgreSQL rows: wall clock, as the targets were set from, both sides and the
  server pinned alike. The server's CPU time during each run (its postmaster's
  and every process of it, the backends that ended included, from
  /proc/PID/stat) is measured apart, beside each side's own CPU time (rusage).
  Taking each side's server time off its own wall clock is not fair: psql's
  \\copy only moves bytes (about a tenth of a second of CPU for 1,000,000 rows)
  and leaves the server to parse every value, while TRNBATCH checks and converts
  every value itself and hands the server binary rows that cost it less; that
  would charge TRNBATCH for the work it takes off the server. What the server's
  share gives instead is the room a target leaves TRNBATCH: on one core, where
  client and server take turns, TRNBATCH's wall clock is its own time (its wall
  clock less its server's CPU time: its CPU time and its waits) plus its
  server's, so the target is met exactly when its own time is within the target
  times psql's wall clock less its server's CPU time. The table prints both for
  one core: what TRNBATCH does, and what it may take. On more cores client and
  server overlap, and the server's CPU time is printed for reading.
- Small transfers: 1,000 rows each way against the sign-on alone, 30 rounds
  interleaved; the figure is the median of the rounds' own differences, the time
  TRNBATCH adds beyond signing on (target: at most 5 ms). For SQLite the sign-on
  alone is a run refused for a wrong password: the Argon2id verification, which
  a right one costs alike. For PostgreSQL it is the connection: a refused
  password would leave out the server's start of the session after it accepts
  one, so the sign-on alone is a run that connects and is then told its table
  does not exist (one lookup more than connecting). The refused password's time
  is printed beside it, for reading.
- Memory beyond sign-on: the peak resident memory after sign-on (SQLite, sampled
  while it runs, the median of three runs) or the peak (PostgreSQL, sampled too;
  no password hash there) of each kind of transfer at 10,000 rows and at ROWS
  (and at 100,000, printed for reading: it tells a step from growth); "flat"
  means none grows by more than 4 MB, which a mere 4 bytes kept per row of a
  million would exceed.
It asserts nothing. The floors, the character sets, the standby and PgBouncer are
measured by run.py's default run, not here."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import run as bench

# (label, TRNBATCH's command, the reference's, target at 1, 2 and all cores)
SQLITE_ROWS = [
    ("upload CSV / sqlite3 .import", "up", "shell up", (0.45, 0.40, 0.30)),
    ("download CSV / sqlite3 -csv", "down csv", "shell csv", (0.45, 0.30, 0.12)),
    ("download TSV / sqlite3 -separator tab", "down tsv", "shell tsv", (0.55, 0.40, 0.20)),
    ("download HTML / sqlite3 -html", "down html", "shell html", (0.45, 0.30, 0.12)),
]
PG_ROWS = [
    ("PostgreSQL upload / psql \\copy", "pg up", "pg psql_up", (0.90, 0.70, 0.60)),
    ("PostgreSQL download / psql \\copy", "pg down", "pg psql_down", (0.90, 0.70, 0.60)),
]
SMALL_ROWS = 1000
SMALL_ROUNDS = 30
SMALL_TARGET = 0.005
FLAT_MB = 4.0
MEMORY_RUNS = 3
TICK = os.sysconf("SC_CLK_TCK")


def parse_cores(text):
    """"13,14" or "9-14" or "0-3,8" as a list of core numbers."""
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores += range(int(first), int(last or first) + 1)
    return cores


def core_lists(counts, cores, all_cores):
    """{label: cores} for each count asked for, in order."""
    chosen = {}
    for count in counts.split(","):
        if count == "all":
            chosen["all"] = all_cores or cores
        elif int(count) > len(cores):
            sys.exit("--cpus %s: only %d cores in %s" % (count, len(cores), cores))
        else:
            chosen[count] = cores[:int(count)]
    return chosen


def pinned(cores, command):
    """The command under taskset on cores. The benchmark itself moves there too:
    it only waits while a command runs, and so its wake-up at the end is not held
    up by whatever runs on the cores it came from."""
    os.sched_setaffinity(0, cores)
    return ["taskset", "-c", ",".join(map(str, cores))] + command


def progress(text):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), text), file=sys.stderr, flush=True)


# TRNBATCH's exit status when a request fails (a sign-on refused among them).
FAILED = 4


def usage_run(command, cwd, env=None, stdout=subprocess.DEVNULL, expect=(0, 1)):
    """Runs a command; its seconds, peak resident MB and CPU seconds (user and
    system, its children's included). Stops the benchmark unless it ends with a
    status of expect."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=stdout,
                               stderr=subprocess.PIPE)
    error = process.stderr.read().decode()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode not in expect:
        sys.exit("failed: %s\n%s" % (" ".join(command), error))
    return seconds, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


def sampled_peak(command, cwd, env):
    """The highest resident MB of a run, sampled while it runs. Not its rusage:
    a child started by vfork counts the parent's resident memory at its exec."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    peak = 0.0
    while process.poll() is None:
        try:
            with open("/proc/%d/status" % process.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        peak = max(peak, int(line.split()[1]) / 1024.0)
        except OSError:
            break
        time.sleep(0.002)
    if process.wait() not in (0, 1):
        sys.exit("failed: %s" % " ".join(command))
    return peak


def trnbatch_env():
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    return env


# SQLite, 1,000,000 rows -----------------------------------------------------------

def sqlite_times(build, rows, rounds, work, lists):
    """{label: {command: [seconds]}}: the rounds of every core count interleave, so
    a slow spell of the machine weighs on every column alike."""
    bench.prepare(build, rows, work)
    env = trnbatch_env()
    seconds = {label: {} for label in lists}
    wanted = {name for _, ours, theirs, _ in SQLITE_ROWS for name in (ours, theirs)}
    for number in range(rounds):
        for label, cores in lists.items():
            progress("SQLite %d rows, round %d of %d, %s cores" % (rows, number + 1, rounds,
                                                                   label))
            for name, command, output, table in bench.commands(build, work):
                if name not in wanted:
                    continue
                if table is not None:
                    bench.empty(work, table)
                if name in bench.DOWNLOADS:
                    try:
                        os.remove(os.path.join(work, bench.DOWNLOADS[name]))
                    except FileNotFoundError:
                        pass
                os.sync()
                if output is None:
                    took = usage_run(pinned(cores, command), work, env)[0]
                else:
                    with open(os.path.join(work, output), "wb") as out:
                        took = usage_run(pinned(cores, command), work, env, stdout=out)[0]
                seconds[label].setdefault(name, []).append(took)
                if name in bench.DOWNLOADS:
                    seconds[label].setdefault(name + " sync", []).append(
                        write_and_sync(work, bench.DOWNLOADS[name], cores))
    return seconds


def write_and_sync(work, name, cores):
    """The seconds that writing the file a download just wrote and syncing it take
    alone, on the same cores: what every download does at the least, which the
    shell, writing to its standard output, does not."""
    copy = os.path.join(work, "synced.copy")
    os.sync()
    took = usage_run(pinned(cores, ["dd", "if=" + name, "of=" + copy, "bs=1M",
                                    "conv=fsync", "status=none"]), work, expect=(0,))[0]
    os.remove(copy)
    return took


def sqlite_memory(build, rows, work, lists):
    """{label: {command: MB beyond sign-on}} of each TRNBATCH transfer."""
    bench.prepare(build, rows, work)
    env = trnbatch_env()
    peaks = {label: {} for label in lists}
    for label, cores in lists.items():
        progress("memory, SQLite %d rows, %s cores" % (rows, label))
        for name, command, _, table in bench.commands(build, work):
            if command[0] == "sqlite3":
                continue
            # The median of three: a run may end while the sign-on's memory is
            # still being given back, and read high.
            samples = []
            for _ in range(MEMORY_RUNS):
                if table is not None:
                    bench.empty(work, table)
                samples.append(bench.sampled_run(pinned(cores, command), work, env)[1])
            peaks[label][name] = statistics.median(samples)
    return peaks


# PostgreSQL ------------------------------------------------------------------------

def process_tree(pid):
    """The pid and its children's, and theirs."""
    found, waiting = [], [pid]
    while waiting:
        current = waiting.pop()
        found.append(current)
        try:
            for task in os.listdir("/proc/%d/task" % current):
                with open("/proc/%d/task/%s/children" % (current, task)) as f:
                    waiting += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def tree_cpu(pid):
    """The CPU seconds the process tree of pid used so far: every living process's
    own, and what the ones it reaped used (cutime, cstime)."""
    ticks = 0
    for member in process_tree(pid):
        try:
            with open("/proc/%d/stat" % member) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks += sum(int(value) for value in fields[11:15])  # utime stime cutime cstime
    return ticks / TICK


def client_backend(pid):
    """Whether a server's process serves a client ("postgres: USER DATABASE [local]
    ..."), or has ended and is not yet reaped."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            line = f.read()
    except OSError:
        return False
    return not line or b"[local]" in line or b"(" in line


def pin_tree(pid, cores):
    for member in process_tree(pid):
        try:
            os.sched_setaffinity(member, cores)
        except OSError:
            pass


class Postgres:
    """The throwaway server, its tables and requests, and the clock of each run with
    the server's CPU time during it."""

    def __init__(self, build, work):
        import postgresql
        self.postgresql = postgresql
        self.server = postgresql.bench_server()
        self.pid = self.server.process.pid
        self.work = work
        self.trnbatch = os.path.join(build, "TRNBATCH")
        self.env = trnbatch_env()
        tables = []
        for name in ("via_lspx", "via_psql", "small_lspx"):
            tables.append(postgresql.TABLE.format(name=name) +
                          "; ALTER TABLE %s OWNER TO \"BENCH\"; ALTER TABLE %s SET "
                          "(autovacuum_enabled = false)" % (name, name))
        # No autovacuum worker starts during a run to weigh on one side only.
        self.server.psql("bench", "DROP TABLE IF EXISTS via_lspx, via_psql, small_lspx; " +
                         "; ".join(tables) + ";")
        for request, direction, table, pc_file in (
                ("up.dtt", "upload", "via_lspx", "rows.csv"),
                ("down.dtf", "download", "via_lspx", "down.csv"),
                ("small-up.dtt", "upload", "small_lspx", "small.csv"),
                ("small-down.dtf", "download", "small_lspx", "small-down.csv"),
                ("connect.dtf", "download", "no_such_table", "small-down.csv")):
            postgresql.request(os.path.join(work, request), self.server, direction, table,
                               pc_file)

    def quiet(self):
        """Waits until no client's backend is left (the last run's ended and been
        reaped, so that its CPU time is counted), at most a second."""
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline and any(
                client_backend(pid) for pid in process_tree(self.pid)[1:]):
            time.sleep(0.005)

    def settle(self):
        for name in ("down.csv", "psql.csv", "small-down.csv"):
            if os.path.exists(os.path.join(self.work, name)):
                os.unlink(os.path.join(self.work, name))
        self.server.psql("postgres", "CHECKPOINT;")
        os.sync()
        self.quiet()

    def timed(self, cores, command, env, expect=(0, 1)):
        """(seconds, client CPU seconds, server CPU seconds) of one run."""
        self.settle()
        before = tree_cpu(self.pid)
        seconds, _, cpu = usage_run(pinned(cores, command), self.work, env, expect=expect)
        self.quiet()
        return seconds, cpu, tree_cpu(self.pid) - before

    def trnbatch_run(self, cores, request, password="bench", expect=(0, 1)):
        return self.timed(cores, [self.trnbatch, request, "BENCH", password], self.env,
                          expect)

    def psql_run(self, cores, script):
        env = dict(os.environ, PGPASSWORD="bench", PGHOST=self.server.socket,
                   PGPORT=self.server.port)
        return self.timed(cores, [os.path.join(self.server.bin, "psql"), "-X", "-q", "-U",
                                  "BENCH", "-d", "bench", "-c", script], env)

    def pin(self, cores):
        pin_tree(self.pid, cores)

    def measure(self, rows, rounds, lists):
        """{label: {"pg up": [(seconds, cpu, server cpu)], ...}}."""
        bench.make_csv(os.path.join(self.work, "rows.csv"), rows)
        results = {label: {} for label in lists}
        for number in range(rounds):
            for label, cores in lists.items():
                progress("PostgreSQL %d rows, round %d of %d, %s cores"
                         % (rows, number + 1, rounds, label))
                self.pin(cores)
                self.server.psql("bench", "TRUNCATE via_lspx, via_psql;")
                runs = results[label]
                runs.setdefault("pg up", []).append(self.trnbatch_run(cores, "up.dtt"))
                runs.setdefault("pg psql_up", []).append(self.psql_run(
                    cores, "\\copy via_psql FROM 'rows.csv' WITH (FORMAT csv, HEADER true)"))
                runs.setdefault("pg down", []).append(self.trnbatch_run(cores, "down.dtf"))
                runs.setdefault("pg psql_down", []).append(self.psql_run(
                    cores, "\\copy (SELECT * FROM via_psql ORDER BY id) TO 'psql.csv' "
                    "WITH (FORMAT csv, HEADER true)"))
        return results

    def memory(self, sizes, lists):
        """{label: {size: {"pg up": MB, "pg down": MB}}}, peaks of TRNBATCH's runs."""
        peaks = {label: {} for label in lists}
        for size in sizes:
            bench.make_csv(os.path.join(self.work, "rows.csv"), size)
            for label, cores in lists.items():
                progress("memory, PostgreSQL %d rows, %s cores" % (size, label))
                self.pin(cores)
                self.server.psql("bench", "TRUNCATE via_lspx;")
                self.settle()
                up = sampled_peak(pinned(cores, [self.trnbatch, "up.dtt", "BENCH", "bench"]),
                                  self.work, self.env)
                self.settle()
                down = sampled_peak(pinned(cores, [self.trnbatch, "down.dtf", "BENCH",
                                                   "bench"]), self.work, self.env)
                peaks[label][size] = {"pg up": up, "pg down": down}
        return peaks

    def small(self, lists):
        """{label: {"sign-on": [s], "down": [s], "up": [s]}}, 1,000 rows."""
        bench.make_csv(os.path.join(self.work, "small.csv"), SMALL_ROWS)
        self.server.psql("bench", "TRUNCATE small_lspx;")
        self.trnbatch_run(list(lists.values())[0], "small-up.dtt")  # rows to download
        times = {label: {"sign-on": [], "refused": [], "down": [], "up": []}
                 for label in lists}
        for number in range(SMALL_ROUNDS):
            if number % 10 == 0:
                progress("small transfers, PostgreSQL, round %d of %d" % (number + 1,
                                                                          SMALL_ROUNDS))
            for label, cores in lists.items():
                self.pin(cores)
                runs = times[label]
                runs["refused"].append(self.trnbatch_run(cores, "small-down.dtf", "wrong",
                                                         (FAILED,))[0])
                for kind in ordered(number):
                    if kind == "sign-on":
                        runs[kind].append(self.trnbatch_run(cores, "connect.dtf",
                                                            expect=(FAILED,))[0])
                        continue
                    if kind == "up":
                        self.server.psql("bench", "DELETE FROM small_lspx;")
                    runs[kind].append(self.trnbatch_run(cores, "small-%s.%s" % (
                        kind, "dtf" if kind == "down" else "dtt"))[0])
        return times


# Small transfers, SQLite -----------------------------------------------------------

def ordered(number):
    """The small runs of round number: every other round the other way round, so
    that what runs first in a round (after another core count's runs) weighs on
    the sign-on and the transfers alike. The table keeps its rows throughout, but
    for the moment between emptying it and the upload."""
    kinds = ["sign-on", "down", "up"]
    return kinds if number % 2 == 0 else kinds[::-1]


def sqlite_small(build, work, lists):
    """{label: {"sign-on": [s], "down": [s], "up": [s]}}, 1,000 rows each way."""
    admin = os.path.join(build, "lspx-admin")
    trnbatch = os.path.join(build, "TRNBATCH")
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    bench.make_csv(os.path.join(work, "small.csv"), SMALL_ROWS)
    subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
    subprocess.run([admin, "add", "system.db", "BENCH"], cwd=work, input=b"bench\n",
                   check=True)
    subprocess.run(["sqlite3", "system.db", bench.TABLE.format(name="small")], cwd=work,
                   check=True)
    for way in ("download", "upload"):
        subprocess.run([admin, "grant", "system.db", "BENCH", way, "small"], cwd=work,
                       check=True)
    bench.request(os.path.join(work, "small-up.dtt"), "upload", "small", "small.csv")
    bench.request(os.path.join(work, "small-down.dtf"), "download", "small", "small-down.csv")
    env = trnbatch_env()
    usage_run([trnbatch, "small-up.dtt", "BENCH", "bench"], work, env)  # rows to download
    times = {label: {"sign-on": [], "down": [], "up": []} for label in lists}

    def timed(cores, request, password="bench"):
        if os.path.exists(os.path.join(work, "small-down.csv")):
            os.unlink(os.path.join(work, "small-down.csv"))
        os.sync()
        return usage_run(pinned(cores, [trnbatch, request, "BENCH", password]), work, env,
                         expect=(FAILED,) if password != "bench" else (0, 1))[0]

    for number in range(SMALL_ROUNDS):
        if number % 10 == 0:
            progress("small transfers, SQLite, round %d of %d" % (number + 1, SMALL_ROUNDS))
        for label, cores in lists.items():
            for kind in ordered(number):
                if kind == "up":
                    bench.empty(work, "small")
                times[label][kind].append(timed(cores, "small-down.dtf", "wrong")
                                          if kind == "sign-on" else
                                          timed(cores, "small-%s.%s" % (
                                              kind, "dtf" if kind == "down" else "dtt")))
    return times


# The report ------------------------------------------------------------------------

def paired(ours, theirs):
    return statistics.median(a / b for a, b in zip(ours, theirs))


def cell(value, target, text=None):
    verdict = "ok" if value <= target else "OVER"
    return "%s <= %s %s" % (text or "%.2f" % value, ("%.2f" % target).rstrip("0"), verdict)


def target_index(label):
    return {"1": 0, "2": 1}.get(label, 2)


def beyond_sign_on(ours, theirs, sign_on, target):
    """TRNBATCH's seconds beyond the sign-on, and the room the target leaves it
    there: the target times the shell's median less the sign-on alone. The sign-on
    comes first and runs on one thread whatever the cores, so where the room is
    nothing or less no transfer, however fast, meets the target."""
    alone = statistics.median(sign_on)
    room = target * statistics.median(theirs) - alone
    return "own %.2f s, room %.2f" % (statistics.median(ours) - alone, room)


def report(rows, rounds, lists, sqlite, pg, small, memory, small_rows):
    labels = list(lists)
    columns = [{"1": "1 core"}.get(label, label + " cores") for label in labels]
    print("%d rows, %d rounds interleaved (%d for the small transfers); this machine "
          "has %d cores" % (rows, rounds, SMALL_ROUNDS, os.cpu_count()))
    for label in labels:
        print("  %s: cores %s" % ({"1": "1 core"}.get(label, label + " cores"),
                                  ",".join(map(str, lists[label]))))
    print()
    print("%-50s" % "measure" + "".join("%-25s" % column for column in columns))
    table = []
    for name, ours, theirs, targets in SQLITE_ROWS:
        table.append((name, [(paired(sqlite[label][ours], sqlite[label][theirs]), None)
                             for label in labels], targets))
        table.append(("  beyond sign-on: its own; the room left",
                      [beyond_sign_on(sqlite[label][ours], sqlite[label][theirs],
                                      small["SQLite"][label]["sign-on"],
                                      targets[target_index(label)])
                       for label in labels], None))
        if ours + " sync" in sqlite[labels[0]]:
            table.append(("  writing and syncing its file alone",
                          ["%.2f s" % statistics.median(sqlite[label][ours + " sync"])
                           for label in labels], None))
    if pg:
        for name, ours, theirs, targets in PG_ROWS:
            values = []
            for label in labels:
                mine, psql = pg[label][ours], pg[label][theirs]
                values.append((paired([s for s, _, _ in mine], [s for s, _, _ in psql]),
                               None))
            table.append((name, values, targets))
            shares = []
            for index, label in enumerate(labels):
                mine, psql = pg[label][ours], pg[label][theirs]
                server = statistics.median(v for _, _, v in mine)
                if len(lists[label]) == 1:
                    own = statistics.median(s - v for s, _, v in mine)
                    room = targets[0] * statistics.median(s for s, _, _ in psql) - server
                    shares.append("own %.2f s, room %.2f" % (own, room))
                else:
                    shares.append("server CPU %.2f s" % server)
            table.append(("  its own time; the room the target leaves", shares,
                          None))
    for kind, times in small.items():
        for way in ("down", "up"):
            values = []
            for label in labels:
                added = statistics.median(a - b for a, b in zip(times[label][way],
                                                                times[label]["sign-on"]))
                values.append((added, "%+.1f ms" % (added * 1000)))
            name = "%s %s of %s rows, beyond sign-on" % (
                kind, "download" if way == "down" else "upload", format(SMALL_ROWS, ","))
            table.append((name, values, (SMALL_TARGET,) * 3))
    for name, values, targets in table:
        line = "%-50s" % name
        if targets is None:
            print((line + "".join("%-25s" % text for text in values)).rstrip())
            continue
        for index, (value, text) in enumerate(values):
            target = targets[target_index(labels[index])]
            if text:
                line += "%-25s" % ("%s <= 5 ms %s" % (text, "ok" if value <= target
                                                      else "OVER"))
            else:
                line += "%-25s" % cell(value, target)
        print(line.rstrip())
    line = "%-50s" % ("memory beyond sign-on, %s -> %s rows" % (format(small_rows, ","),
                                                              format(rows, ",")))
    for label in labels:
        growth, name = max((memory[label][rows][name] - memory[label][small_rows][name], name)
                           for name in memory[label][rows])
        line += "%-25s" % ("%+.1f MB %s" % (growth, "flat" if growth <= FLAT_MB else
                                             "GROWS: " + name))
    print(line.rstrip())
    print("(ratios: paired, of the wall clock; beyond sign-on: TRNBATCH's median less "
          "the SQLite sign-on alone,\n room: the target times the shell's median less "
          "that sign-on (at or below 0: no transfer can meet it);\n PostgreSQL own time: "
          "TRNBATCH's wall clock less its server's CPU time, median; room: the target\n "
          "times psql's wall clock less TRNBATCH's server's CPU time; memory: the largest "
          "growth of any\n transfer, flat within %.0f MB)" % FLAT_MB)
    details(labels, lists, sqlite, pg, small, memory, rows, small_rows)


def milliseconds(values):
    return "%.1f ms" % (1000 * statistics.median(values))


def spread(values):
    """The median with its quartiles, in ms: how far a small figure can be trusted."""
    quartiles = statistics.quantiles(values, n=4)
    return "%+.1f ms (%+.1f..%+.1f)" % (1000 * statistics.median(values),
                                        1000 * quartiles[0], 1000 * quartiles[2])


def details(labels, lists, sqlite, pg, small, memory, rows, small_rows):
    for label in labels:
        print()
        print("%s (cores %s): median seconds (lowest-highest)" % (
            {"1": "1 core"}.get(label, label + " cores"), ",".join(map(str, lists[label]))))
        for name, ours, theirs, _ in SQLITE_ROWS:
            mine, shell = sqlite[label][ours], sqlite[label][theirs]
            print("  %-38s %s  %s  ratio %.2f  paired %.2f" % (
                name, bench.figure(mine), bench.figure(shell),
                statistics.median(mine) / statistics.median(shell), paired(mine, shell)))
        if pg:
            for name, ours, theirs, _ in PG_ROWS:
                mine, psql = pg[label][ours], pg[label][theirs]
                wall = [s for s, _, _ in mine], [s for s, _, _ in psql]
                less = ([s - server for s, _, server in mine],
                        [s - server for s, _, server in psql])
                print("  %-38s %s  %s  ratio %.2f  paired %.2f" % (
                    name, bench.figure(wall[0]), bench.figure(wall[1]),
                    statistics.median(wall[0]) / statistics.median(wall[1]),
                    paired(*wall)))
                print("  %-38s TRNBATCH CPU %.3f s, its server's %.3f s; psql CPU %.3f s, "
                      "its server's %.3f s" % (
                          "", statistics.median(c for _, c, _ in mine),
                          statistics.median(v for _, _, v in mine),
                          statistics.median(c for _, c, _ in psql),
                          statistics.median(v for _, _, v in psql)))
                print("  %-38s client CPU ratio %.2f%s"
                      % ("", paired([c for _, c, _ in mine], [c for _, c, _ in psql]),
                         "; wall less server CPU %.3f s and %.3f s"
                         % tuple(map(statistics.median, less))
                         if len(lists[label]) == 1 else ""))
        for kind, times in small.items():
            runs = times[label]
            refused = ""
            if "refused" in runs:
                refused = " (a refused password %.1f ms)" % (
                    1000 * statistics.median(runs["refused"]))
            print("  %-38s sign-on alone %s%s, download %s, upload %s; added, paired: "
                  "download %s, upload %s" % (
                      "%s, %d rows" % (kind, SMALL_ROWS), milliseconds(runs["sign-on"]),
                      refused, milliseconds(runs["down"]), milliseconds(runs["up"]),
                      spread([a - b for a, b in zip(runs["down"], runs["sign-on"])]),
                      spread([a - b for a, b in zip(runs["up"], runs["sign-on"])])))
        # The middle size tells a step (more readers for a larger table, say) from
        # growth with the rows.
        sizes = sorted(memory[label])
        print("  memory beyond sign-on, MB at %s rows; growth:" % ", ".join(
            format(size, ",") for size in sizes))
        for name in memory[label][rows]:
            values = [memory[label][size][name] for size in sizes]
            print("    %-12s" % name + "".join("%8.1f" % value for value in values) +
                  "  %+6.1f" % (values[-1] - values[0]))


def main(build, arguments):
    counts, cores, all_cores, rounds = None, sorted(os.sched_getaffinity(0)), None, 5
    given = False
    while arguments and arguments[0].startswith("--"):
        option, value, arguments = arguments[0], arguments[1], arguments[2:]
        if option == "--cpus":
            counts = value
        elif option == "--cores":
            cores, given = parse_cores(value), True
        elif option == "--all-cores":
            all_cores = parse_cores(value)
        elif option == "--rounds":
            rounds = int(value)
        else:
            sys.exit("unknown option %s" % option)
    if all_cores is None and not given:
        all_cores = cores
    lists = core_lists(counts, cores, all_cores)
    rows = int(arguments[0]) if arguments else 1000000
    small_rows = min(10000, rows)
    work = tempfile.mkdtemp(prefix="trnbatch-bench-cores-")
    pg_work = tempfile.mkdtemp(prefix="trnbatch-bench-cores-pg-")
    try:
        started = time.monotonic()
        memory = {label: {} for label in lists}
        sizes = sorted({small_rows, min(100000, rows), rows})
        for size in sizes:
            for label, peaks in sqlite_memory(build, size, work, lists).items():
                memory[label][size] = peaks
        small = {"SQLite": sqlite_small(build, work, lists)}
        sqlite = sqlite_times(build, rows, rounds, work, lists)
        import postgresql
        pg = None
        if postgresql.available():
            server = Postgres(build, pg_work)
            for label, sizes in server.memory(sizes, lists).items():
                for size, peaks in sizes.items():
                    memory[label][size].update(peaks)
            small["PostgreSQL"] = server.small(lists)
            pg = server.measure(rows, rounds, lists)
        else:
            progress("PostgreSQL: not measured (Debian package postgresql)")
        progress("done in %.0f s" % (time.monotonic() - started))
        report(rows, rounds, lists, sqlite, pg, small, memory, small_rows)
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pg_work, ignore_errors=True)
