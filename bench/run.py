#!/usr/bin/env python3
"""Benchmark: TRNBATCH with the stand-in lspx against the sqlite3 shell, on the
same rows of mixed types (integers, text with commas, quotes and non-ASCII letters,
decimals, dates, empty fields), uploaded from CSV and downloaded to CSV.

    bench/run.py BUILD [ROWS ...]      (default 10000 1000000)
    bench/run.py BUILD wide            wide rows: memory beyond sign-on
    bench/run.py BUILD postgresql [ROWS [RUNS]]   against psql \\copy (1000000, 5)

Prints, for each size: the seconds of each run, the ratio TRNBATCH/sqlite3, the
floor (the same inserts and reads from ready values, bench_floor), and the peak
memory of each TRNBATCH run. With "wide": uploads of 1,500 rows of 1 MB and of one
field of 200 MB, their seconds and the peak resident memory after sign-on beyond a
tiny upload's (target for 1,500 rows of 1 MB: at most 64 MB). It asserts nothing:
the targets are for reading.
"""
import os
import shutil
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
    and stops falling."""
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
        elif mb < peak - 32:
            after = samples[i:]
            break
    while len(after) > 1 and after[1] < after[0]:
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


def request(path, direction, table, pc_file, header="yes"):
    with open(path, "w") as f:
        f.write("[Request]\nDirection = %s\n[System]\nType = sqlite\nDatabase = system.db\n"
                "[Server]\nTable = %s\n[PC File]\nFile = %s\nFormat = csv\nHeader = %s\n"
                % (direction, table, pc_file, header))


def bench(build, rows, work):
    trnbatch = os.path.join(build, "TRNBATCH")
    admin = os.path.join(build, "lspx-admin")
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    make_csv(os.path.join(work, "rows.csv"), rows)
    subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
    subprocess.run([admin, "add", "system.db", "BENCH"], cwd=work, input=b"bench\n",
                   check=True)
    for way in ("download", "upload"):
        subprocess.run([admin, "grant", "system.db", "BENCH", way, "via_lspx"], cwd=work,
                       check=True)
    subprocess.run(["sqlite3", "system.db", TABLE.format(name="via_lspx") + ";" +
                    TABLE.format(name="via_shell") + ";"], cwd=work, check=True)
    request(os.path.join(work, "up.dtt"), "upload", "via_lspx", "rows.csv")
    request(os.path.join(work, "down.dtf"), "download", "via_lspx", "down.csv")
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)

    up, up_memory = run([trnbatch, "up.dtt", "BENCH", "bench"], work, env)
    shell_up, _ = run(["sqlite3", "system.db", ".import --csv --skip 1 rows.csv via_shell"],
                      work)
    down, down_memory = run([trnbatch, "down.dtf", "BENCH", "bench"], work, env)
    with open(os.path.join(work, "shell.csv"), "wb") as out:
        shell_down, _ = run(["sqlite3", "-csv", "system.db",
                             "SELECT * FROM via_shell ORDER BY id"], work, stdout=out)
    floor = subprocess.run([os.path.join(build, "bench_floor"), "floor.db", str(rows)],
                           cwd=work, check=True, stdout=subprocess.PIPE, text=True).stdout
    floors = dict(line.split() for line in floor.splitlines())
    return {"up": up, "shell_up": shell_up, "down": down, "shell_down": shell_down,
            "floor_up": float(floors["insert"]), "floor_down": float(floors["read"]),
            "up_memory": up_memory, "down_memory": down_memory}


def main():
    build = os.path.abspath(sys.argv[1])
    if shutil.which("sqlite3") is None:
        sys.exit("the sqlite3 shell is needed (Debian package sqlite3)")
    work = tempfile.mkdtemp(prefix="trnbatch-bench-")
    if sys.argv[2:3] == ["postgresql"]:
        import postgresql
        try:
            postgresql.bench(build, work, int(sys.argv[3]) if len(sys.argv) > 3 else 1000000,
                             int(sys.argv[4]) if len(sys.argv) > 4 else 5, make_csv, run)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    if sys.argv[2:] == ["wide"]:
        try:
            wide(build, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    sizes = [int(n) for n in sys.argv[2:]] or [10000, 1000000]
    results = {}
    try:
        for rows in sizes:
            results[rows] = r = bench(build, rows, work)
            print("%d rows" % rows)
            print("  upload    TRNBATCH %6.3f s  sqlite3 %6.3f s  ratio %.2f  (floor %.3f s)"
                  % (r["up"], r["shell_up"], r["up"] / r["shell_up"], r["floor_up"]))
            print("  download  TRNBATCH %6.3f s  sqlite3 %6.3f s  ratio %.2f  (floor %.3f s)"
                  % (r["down"], r["shell_down"], r["down"] / r["shell_down"], r["floor_down"]))
            print("  peak memory  upload %.1f MB  download %.1f MB"
                  % (r["up_memory"], r["down_memory"]))
        if len(sizes) > 1:
            small, large = results[sizes[0]], results[sizes[-1]]
            print("peak memory growth from %d to %d rows: upload %+.1f MB, download %+.1f MB"
                  % (sizes[0], sizes[-1], large["up_memory"] - small["up_memory"],
                     large["down_memory"] - small["down_memory"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
