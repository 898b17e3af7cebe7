#!/usr/bin/env python3
"""Benchmark: TRNBATCH with the stand-in lspx against the sqlite3 shell, on the
same rows of mixed types (integers, text with commas, quotes and non-ASCII letters,
decimals, dates, empty fields).

    bench/run.py BUILD [--rounds N] [ROWS]   (default 5 rounds of 1000000 rows)
    bench/run.py BUILD wide                  wide rows: memory beyond sign-on
    bench/run.py BUILD postgresql [ROWS [RUNS]]   against psql \\copy (1000000, 5)
    bench/run.py BUILD pgbouncer [ROWS [RUNS]]    through PgBouncer / direct (1000000, 5)
    bench/run.py BUILD xlsx [ROWS [RUNS]]    XLSX against openpyxl (1000000, 3; bench/xlsx.py)
    bench/run.py BUILD windows BUILD-WINDOWS [--rounds N] [ROWS]
                                   the Windows build under Wine beside BUILD
    bench/run.py BUILD --cpus 1,2,all [--cores LIST] [--all-cores LIST] [--rounds N] [ROWS]
                                   the speed table at each core count (bench/cores.py)

Every command runs once a round, the rounds interleave the commands, and each
figure is the median of the rounds with their lowest and highest; each ratio is
given as the ratio of the medians and, paired, as the median of the rounds' own
ratios. It prints:
- upload from CSV against the shell's .import into the same declared table;
- downloads to CSV, tab-separated text and HTML against sqlite3 -csv,
  -separator tab and -html;
- ISO-8859-1 against UTF-8, each direction (the same rows, the same table);
- the floors: the same inserts and reads from ready values, and a plain loop that
  steps and formats CSV (bench_floor);
- the peak resident memory beyond sign-on of each kind of transfer at 10,000 rows
  and at ROWS, sampled while it runs;
- where PostgreSQL's server programs are installed, upload and download against
  psql \\copy on a throwaway server of its own (as "postgresql" below, N rounds),
  and the same table's download from a hot standby of it against the primary.
- where PgBouncer is installed too, upload and download through it in session and
  in transaction pooling beside direct, on that server (as "pgbouncer" below).
With "wide": uploads of 1,500 rows of 1 MB and of one field of 200 MB, their
seconds and the peak resident memory after sign-on beyond a tiny upload's (target
for 1,500 rows of 1 MB: at most 64 MB).
With "windows": the same TRNBATCH transfers (not the shell's, not the floors) by
BUILD and by BUILD-WINDOWS's TRNBATCH.exe, installed from its MSI in a throwaway
Wine prefix, round after round, with the ratio Windows/Linux (bench/wine.py).
With "--cpus": every target of the speed table at each core count, both sides
and PostgreSQL's server pinned to the same cores; the server's CPU time apart;
1,000-row transfers beside the sign-on alone (bench/cores.py says which figure
each row is judged on).
It asserts nothing: the targets are for reading. The default run takes about
three minutes on 15 cores.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TABLE = ("CREATE TABLE {name} (id INTEGER PRIMARY KEY, name VARCHAR(60), "
         "amount NUMERIC(12,2), day DATE, note VARCHAR(40))")


def make_csv(path, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("id,name,amount,day,note\r\n")
        for i in range(1, rows + 1):
            note = "" if i % 3 == 0 else "note %d" % i
            f.write('%d,"Customer ""%d"", Müller",%d.%02d,2024-%02d-%02d,%s\r\n'
                    % (i, i, i % 100000, i % 100, 1 + i % 12, 1 + i % 28, note))


def run(command, cwd, env=None, stdout=subprocess.DEVNULL):
    """Runs a command; its seconds and peak resident memory in MB."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=stdout,
                               stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    error = process.stderr.read().decode()
    process.stderr.close()
    if status != 0 and os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("failed: %s\n%s" % (" ".join(command), error))
    return seconds, usage.ru_maxrss / 1024.0


def sampled_run(command, cwd, env):
    """Runs a command, sampling its resident memory; its seconds, and its peak
    resident MB after sign-on. The Argon2id check of the sign-on takes 64 MiB and
    gives it back: sign-on is over once the memory has fallen from its first peak
    by most of that (giving it back takes some milliseconds, and pauses on the
    way) and stops falling."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    samples = []
    status = "/proc/%d/status" % process.pid
    while process.poll() is None:
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        samples.append(int(line.split()[1]) / 1024.0)
        except OSError:
            break
        time.sleep(0.002)
    process.wait()
    seconds = time.monotonic() - start
    if process.returncode not in (0, 1):
        sys.exit("failed: %s" % " ".join(command))
    peak, after = 0.0, []
    for i, mb in enumerate(samples):
        if mb > peak:
            peak = mb
        elif mb < peak - 48:
            after = samples[i:]
            break
    while len(after) > 1 and after[1] <= after[0]:
        after = after[1:]
    return seconds, max(after) if after else float("nan")


def wide(build, work):
    trnbatch = os.path.join(build, "TRNBATCH")
    admin = os.path.join(build, "lspx-admin")
    subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
    subprocess.run([admin, "add", "system.db", "BENCH"], cwd=work, input=b"bench\n",
                   check=True)
    subprocess.run(["sqlite3", "system.db", "CREATE TABLE w (id INTEGER, text TEXT)"],
                   cwd=work, check=True)
    subprocess.run([admin, "grant", "system.db", "BENCH", "upload", "w"], cwd=work,
                   check=True)
    files = {"tiny": [(1, 10)], "1,500 rows of 1 MB": [(1500, 1 << 20)],
             "one field of 200 MB": [(1, 200 << 20)]}
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    results = {}
    for name, shape in files.items():
        with open(os.path.join(work, "wide.csv"), "w") as f:
            row = 0
            for count, width in shape:
                text = "x" * width
                for _ in range(count):
                    row += 1
                    f.write("%d,%s\r\n" % (row, text))
        request(os.path.join(work, "wide.dtt"), "upload", "w", "wide.csv", header="no")
        subprocess.run(["sqlite3", "system.db", "DELETE FROM w"], cwd=work, check=True)
        results[name] = sampled_run([trnbatch, "wide.dtt", "BENCH", "bench"], work, env)
    tiny = results.pop("tiny")[1]
    print("wide rows (resident memory after sign-on, beyond a tiny upload's %.1f MB)" % tiny)
    for name, (seconds, peak) in results.items():
        print("  %-20s %6.2f s  %+7.1f MB" % (name, seconds, peak - tiny))


def request(path, direction, table, pc_file, header="yes", format="csv", charset="UTF-8"):
    with open(path, "w") as f:
        f.write("[Request]\nDirection = %s\n[System]\nType = sqlite\nDatabase = system.db\n"
                "[Server]\nTable = %s\n[PC File]\nFile = %s\nFormat = %s\nHeader = %s\n"
                "Charset = %s\n" % (direction, table, pc_file, format, header, charset))


# What each round runs, in order: (name, request or shell command, output file).
# Uploads start from an empty table, emptied before the clock starts. The two
# character sets of each direction run back to back, so that their ratio compares
# runs made in the same state of the machine.
def commands(build, work):
    trnbatch = os.path.join(build, "TRNBATCH")
    select = "SELECT * FROM via_shell ORDER BY id"
    lspx = lambda name: [trnbatch, name, "BENCH", "bench"]
    return [
        ("up", lspx("up.dtt"), None, "via_lspx"),
        ("up latin1", lspx("up-latin1.dtt"), None, "via_lspx"),
        ("shell up", ["sqlite3", "system.db", ".import --csv --skip 1 rows.csv via_shell"],
         None, "via_shell"),
        ("down csv", lspx("down.dtf"), None, None),
        ("down latin1", lspx("down-latin1.dtf"), None, None),
        ("shell csv", ["sqlite3", "-csv", "-header", "system.db", select], "shell.csv", None),
        ("down tsv", lspx("down-tsv.dtf"), None, None),
        ("shell tsv", ["sqlite3", "-separator", "\t", "-header", "system.db", select],
         "shell.txt", None),
        ("down html", lspx("down-html.dtf"), None, None),
        ("shell html", ["sqlite3", "-html", "-header", "system.db", select], "shell.html",
         None),
    ]


# The PC file of each of TRNBATCH's downloads, as prepare() writes their requests.
DOWNLOADS = {"down csv": "down.csv", "down latin1": "down-latin1.csv", "down tsv": "down.txt",
             "down html": "down.html"}


def prepare(build, rows, work):
    admin = os.path.join(build, "lspx-admin")
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    make_csv(os.path.join(work, "rows.csv"), rows)
    with open(os.path.join(work, "rows.csv"), encoding="utf-8", newline="") as f:
        text = f.read()
    with open(os.path.join(work, "rows-latin1.csv"), "w", encoding="iso-8859-1",
              newline="") as f:
        f.write(text)
    subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
    subprocess.run([admin, "add", "system.db", "BENCH"], cwd=work, input=b"bench\n",
                   check=True)
    subprocess.run(["sqlite3", "system.db", TABLE.format(name="via_lspx") + ";" +
                    TABLE.format(name="via_shell") + ";"], cwd=work, check=True)
    for way in ("download", "upload"):
        subprocess.run([admin, "grant", "system.db", "BENCH", way, "via_lspx"], cwd=work,
                       check=True)
    request(os.path.join(work, "up.dtt"), "upload", "via_lspx", "rows.csv")
    request(os.path.join(work, "up-latin1.dtt"), "upload", "via_lspx", "rows-latin1.csv",
            charset="ISO-8859-1")
    request(os.path.join(work, "down.dtf"), "download", "via_lspx", "down.csv")
    request(os.path.join(work, "down-tsv.dtf"), "download", "via_lspx", "down.txt",
            format="tsv")
    request(os.path.join(work, "down-html.dtf"), "download", "via_lspx", "down.html",
            format="html")
    request(os.path.join(work, "down-latin1.dtf"), "download", "via_lspx", "down-latin1.csv",
            charset="ISO-8859-1")


def empty(work, table):
    subprocess.run(["sqlite3", "system.db", "DELETE FROM %s" % table], cwd=work, check=True)


def timings(build, rows, rounds, work):
    """The seconds of every command in every round, interleaved."""
    prepare(build, rows, work)
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    seconds = {}
    for _ in range(rounds):
        # The downloads need rows: the first round's uploads leave them there.
        for name, command, output, table in commands(build, work):
            if table is not None:
                empty(work, table)
            # Every download starts without its file, as the shell's output is
            # emptied before its clock starts: freeing the last round's file (some
            # 40 ms at 1,000,000 rows) is then counted for neither.
            if name in DOWNLOADS:
                try:
                    os.remove(os.path.join(work, DOWNLOADS[name]))
                except FileNotFoundError:
                    pass
            # What the command before left unwritten goes to disk first: a transfer
            # syncs its file, and on ext4 that sync waits for the other's data too.
            os.sync()
            if output is None:
                took, _ = run(command, work, env)
            else:
                with open(os.path.join(work, output), "wb") as out:
                    took, _ = run(command, work, env, stdout=out)
            seconds.setdefault(name, []).append(took)
        floor = subprocess.run([os.path.join(build, "bench_floor"), "floor.db", str(rows)],
                               cwd=work, check=True, stdout=subprocess.PIPE, text=True).stdout
        os.remove(os.path.join(work, "floor.db"))
        for line in floor.splitlines():
            name, value = line.split()
            seconds.setdefault("floor " + name, []).append(float(value))
    return seconds


def memory(build, rows, work):
    """The peak resident MB beyond sign-on of each kind of TRNBATCH run."""
    prepare(build, rows, work)
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    peaks = {}
    for name, command, output, table in commands(build, work):
        if command[0] == "sqlite3":
            if table is not None:
                subprocess.run(command, cwd=work, check=True)  # rows for the downloads
            continue
        if table is not None:
            empty(work, table)
        peaks[name] = sampled_run(command, work, env)[1]
    return peaks


def figure(values):
    return "%6.3f s (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))


def report(rows, rounds, seconds, small, large, small_rows):
    median = {name: statistics.median(values) for name, values in seconds.items()}
    print("%d rows, %d rounds interleaved, median (lowest-highest); %d cores"
          % (rows, rounds, os.cpu_count()))
    lines = [
        ("upload CSV / sqlite3 .import", "up", "shell up", "<= 0.45"),
        ("download CSV / sqlite3 -csv", "down csv", "shell csv", "<= 0.40"),
        ("download TSV / sqlite3 -separator tab", "down tsv", "shell tsv", "<= 0.50"),
        ("download HTML / sqlite3 -html", "down html", "shell html", "<= 0.45"),
        ("ISO-8859-1 / UTF-8 upload", "up latin1", "up", "<= 1.10"),
        ("ISO-8859-1 / UTF-8 download (CSV)", "down latin1", "down csv", "<= 1.10"),
    ]
    # The ratio of the medians, and the median of each round's own ratio: the two
    # commands of a round ran seconds apart, so a slow spell of the machine that
    # lasts longer than that weighs on both alike.
    print("  %-38s %-25s %-25s %6s %7s  %s" % ("measure", "TRNBATCH", "against", "ratio",
                                              "paired", "target"))
    if "pg up" in seconds:
        lines += [
            ("PostgreSQL upload / psql \\copy", "pg up", "pg psql_up", "<= 0.8"),
            ("PostgreSQL download / psql \\copy", "pg down", "pg psql_down", "<= 0.8"),
        ]
    if "pg standby_down" in seconds:
        lines.append(("PostgreSQL download standby / primary", "pg standby_down",
                      "pg primary_down", "~ 1"))
    for label, ours, theirs, target in lines:
        paired = statistics.median(a / b for a, b in zip(seconds[ours], seconds[theirs]))
        print("  %-38s %-25s %-25s %6.2f %7.2f  %s" % (label, figure(seconds[ours]),
                                                      figure(seconds[theirs]),
                                                      median[ours] / median[theirs], paired,
                                                      target))
    if "pg up" not in seconds:
        print("  PostgreSQL: not measured (its server programs are missing: Debian package "
              "postgresql)")
    print("  floors: insert one row a statement %s; read %s; read and format CSV %s"
          % (figure(seconds["floor insert"]), figure(seconds["floor read"]),
             figure(seconds["floor format"])))
    print("  upload / insert floor %.2f; download CSV / read-and-format floor %.2f"
          % (median["up"] / median["floor insert"],
             median["down csv"] / median["floor format"]))
    print("  memory beyond sign-on, peak resident MB at %d rows and at %d (target: flat)"
          % (small_rows, rows))
    for name in large:
        print("    %-12s %7.1f MB  %7.1f MB  %+6.1f MB"
              % (name, small[name], large[name], large[name] - small[name]))


def main():
    build = os.path.abspath(sys.argv[1])
    if shutil.which("sqlite3") is None:
        sys.exit("the sqlite3 shell is needed (Debian package sqlite3)")
    if "--cpus" in sys.argv[2:]:
        import cores
        cores.main(build, sys.argv[2:])
        return
    work = tempfile.mkdtemp(prefix="trnbatch-bench-")
    pg_work = tempfile.mkdtemp(prefix="trnbatch-bench-pg-")
    arguments = sys.argv[2:]
    try:
        if arguments == ["wide"]:
            wide(build, work)
            return
        if arguments[:1] == ["pgbouncer"]:
            import pgbouncer
            pgbouncer.bench(build, work, int(arguments[1]) if len(arguments) > 1 else 1000000,
                            int(arguments[2]) if len(arguments) > 2 else 5, make_csv, run,
                            figure)
            return
        if arguments[:1] == ["xlsx"]:
            import xlsx
            xlsx.bench(build, work, int(arguments[1]) if len(arguments) > 1 else 1000000,
                       int(arguments[2]) if len(arguments) > 2 else 3, make_csv, run,
                       sampled_run, figure)
            return
        if arguments[:1] == ["postgresql"]:
            import postgresql
            postgresql.bench(build, work, int(arguments[1]) if len(arguments) > 1 else 1000000,
                             int(arguments[2]) if len(arguments) > 2 else 5, make_csv, run)
            return
        windows_build = None
        if arguments[:1] == ["windows"]:
            windows_build = os.path.abspath(arguments[1])
            arguments = arguments[2:]
        rounds = 5
        if arguments[:1] == ["--rounds"]:
            rounds = int(arguments[1])
            arguments = arguments[2:]
        rows = int(arguments[0]) if arguments else 1000000
        if windows_build:
            import wine
            seconds, start = wine.measure(build, windows_build, rows, rounds, work, prepare,
                                          commands, empty, DOWNLOADS, run)
            wine.report(rows, rounds, seconds, start)
            return
        small_rows = min(10000, rows)
        small = memory(build, small_rows, work)
        large = memory(build, rows, work)
        seconds = timings(build, rows, rounds, work)
        import postgresql
        if postgresql.available():
            times, _, _ = postgresql.measure(build, pg_work, rows, rounds, make_csv, run)
            for name, values in times.items():
                seconds["pg " + name] = values
            standby = postgresql.measure_standby(build, pg_work, rows, rounds, make_csv, run)
            for name, values in standby.items():
                seconds["pg " + name] = values
        report(rows, rounds, seconds, small, large, small_rows)
        import pgbouncer
        if pgbouncer.available():
            pooled, _ = pgbouncer.measure(build, pg_work, rows, rounds, make_csv, run)
            print("  through PgBouncer, beside direct:")
            pgbouncer.report(pooled, figure)
        else:
            print("  PgBouncer: not measured (Debian package pgbouncer)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(pg_work, ignore_errors=True)


if __name__ == "__main__":
    main()
