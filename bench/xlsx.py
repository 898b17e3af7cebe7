"""The spreadsheet part of the benchmark: TRNBATCH's download of a table to XLSX and
upload of that file into an empty copy of the table, against Debian's openpyxl doing
the same work on the same rows, its writer in write-only mode (from the table to the
file) and its reader in read-only mode (from the file into the copy, in one
transaction), each several times, interleaved. Both sides type the cells alike:
numbers, dates as date cells, text as text. Prints the medians (lowest-highest), the
ratios TRNBATCH / openpyxl (of the medians and paired, round by round; target: at most
0.25 each) and TRNBATCH's peak resident memory beyond sign-on at 10,000 rows and at
ROWS (target: flat). Asserts nothing, but stops when a side moved fewer rows than it
was given, as its time would then say nothing.

    bench/run.py BUILD xlsx [ROWS [RUNS]]        (1000000, 3)

Run it pinned to two cores, both sides alike: taskset -c 13,14 bench/run.py ..."""
import os
import sqlite3
import statistics
import subprocess
import sys

TABLE = ("CREATE TABLE {name} (id INTEGER PRIMARY KEY, name VARCHAR(60), "
         "amount NUMERIC(12,2), day DATE, note VARCHAR(40))")
# openpyxl is Debian's python3-openpyxl, for the interpreter Debian ships.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# openpyxl's side, run as a script of its own so that its time and memory are its own.
OPENPYXL_WRITE = r"""
import datetime, sqlite3, sys
from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
database, path = sys.argv[1:]
book = Workbook(write_only=True)
sheet = book.create_sheet("via_lspx")
sheet.append(["id", "name", "amount", "day", "note"])
day_cell = WriteOnlyCell(sheet)
for id, name, amount, day, note in sqlite3.connect(database).execute(
        "SELECT id, name, amount, day, note FROM via_lspx ORDER BY id"):
    cell = WriteOnlyCell(sheet, value=datetime.date.fromisoformat(day))
    cell.number_format = "yyyy-mm-dd"
    sheet.append([id, name, amount, cell, note])
book.save(path)
"""

OPENPYXL_READ = r"""
import datetime, sqlite3, sys
from openpyxl import load_workbook
path, database = sys.argv[1:]
book = load_workbook(path, read_only=True)
rows = book.worksheets[0].iter_rows(min_row=2, values_only=True)
db = sqlite3.connect(database)
with db:
    db.executemany("INSERT INTO via_openpyxl VALUES (?, ?, ?, ?, ?)",
                   ((id, name, amount, day.date().isoformat()
                     if isinstance(day, datetime.datetime) else day, note)
                    for id, name, amount, day, note in rows))
book.close()
"""


def request(path, direction, table, pc_file):
    with open(path, "w") as f:
        f.write("[Request]\nDirection = %s\n[System]\nType = sqlite\nDatabase = system.db\n"
                "[Server]\nTable = %s\n[PC File]\nFile = %s\nFormat = xlsx\nHeader = yes\n"
                "Sheet = via_lspx\n" % (direction, table, pc_file))


def prepare(build, work, rows, make_csv):
    """A system whose table via_lspx holds ROWS rows of run.py's mixed data, with two
    empty copies of it, via_up for TRNBATCH's uploads and via_openpyxl for openpyxl's."""
    admin = os.path.join(build, "lspx-admin")
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
    subprocess.run([admin, "add", "system.db", "BENCH"], cwd=work, input=b"bench\n", check=True)
    db = sqlite3.connect(os.path.join(work, "system.db"))
    for name in ("via_lspx", "via_up", "via_openpyxl"):
        db.execute(TABLE.format(name=name))
    db.commit()
    db.close()
    for way, table in (("download", "via_lspx"), ("upload", "via_lspx"), ("upload", "via_up")):
        subprocess.run([admin, "grant", "system.db", "BENCH", way, table], cwd=work, check=True)
    make_csv(os.path.join(work, "rows.csv"), rows)
    with open(os.path.join(work, "load.dtt"), "w") as f:
        f.write("[Request]\nDirection = upload\n[System]\nType = sqlite\nDatabase = system.db\n"
                "[Server]\nTable = via_lspx\n[PC File]\nFile = rows.csv\nFormat = csv\n"
                "Header = yes\n")
    subprocess.run([os.path.join(build, "TRNBATCH"), "load.dtt", "BENCH", "bench"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL, env=environment())
    os.remove(os.path.join(work, "rows.csv"))
    request(os.path.join(work, "down.dtf"), "download", "via_lspx", "down.xlsx")
    request(os.path.join(work, "up.dtt"), "upload", "via_up", "down.xlsx")
    for name, text in (("openpyxl_write.py", OPENPYXL_WRITE), ("openpyxl_read.py", OPENPYXL_READ)):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)


def environment():
    env = dict(os.environ)
    env.pop("COM_CLASS_REGISTRY", None)
    return env


def count(work, table):
    db = sqlite3.connect(os.path.join(work, "system.db"))
    try:
        return db.execute("SELECT count(*) FROM %s" % table).fetchone()[0]
    finally:
        db.close()


def empty(work, table):
    db = sqlite3.connect(os.path.join(work, "system.db"))
    db.execute("DELETE FROM %s" % table)
    db.commit()
    db.close()


def settled(work, *names):
    # Each command starts without its file and with what the one before wrote on
    # disk, so that neither pays for the other's writing or for freeing a file.
    for name in names:
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    os.sync()


def measure(build, work, rows, runs, make_csv, run, sampled_run):
    """The seconds of every run of "down", "openpyxl write", "up" and "openpyxl read";
    and TRNBATCH's peak MB beyond sign-on of "down" and "up" at 10,000 rows and ROWS."""
    trnbatch = os.path.join(build, "TRNBATCH")
    env = environment()
    lspx = lambda name: [trnbatch, name, "BENCH", "bench"]
    memory = {}
    for size in (min(10000, rows), rows):
        prepare(build, work, size, make_csv)
        settled(work, "down.xlsx")
        memory[size] = {"down": sampled_run(lspx("down.dtf"), work, env)[1]}
        memory[size]["up"] = sampled_run(lspx("up.dtt"), work, env)[1]
        if count(work, "via_up") != size:
            sys.exit("the XLSX upload moved %d of %d rows" % (count(work, "via_up"), size))
    times = {"down": [], "openpyxl write": [], "up": [], "openpyxl read": []}
    for _ in range(runs):
        settled(work, "down.xlsx")
        times["down"].append(run(lspx("down.dtf"), work, env)[0])
        settled(work, "openpyxl.xlsx")
        times["openpyxl write"].append(run([PYTHON, "openpyxl_write.py", "system.db",
                                            "openpyxl.xlsx"], work, env)[0])
        empty(work, "via_up")
        settled(work)
        times["up"].append(run(lspx("up.dtt"), work, env)[0])
        empty(work, "via_openpyxl")
        settled(work)
        # openpyxl reads the file TRNBATCH wrote, the same file that its upload read.
        times["openpyxl read"].append(run([PYTHON, "openpyxl_read.py", "down.xlsx",
                                           "system.db"], work, env)[0])
        for table in ("via_up", "via_openpyxl"):
            if count(work, table) != rows:
                sys.exit("%s holds %d of %d rows" % (table, count(work, table), rows))
    return times, memory


def report(rows, runs, times, memory, figure):
    print("XLSX, %d rows, median of %d interleaved runs (target: at most 0.25 of openpyxl)"
          % (rows, runs))
    for label, ours, theirs in (("download", "down", "openpyxl write"),
                                ("upload  ", "up", "openpyxl read")):
        paired = statistics.median(a / b for a, b in zip(times[ours], times[theirs]))
        print("  %s  TRNBATCH %s  openpyxl %s  ratio %.2f  paired %.2f"
              % (label, figure(times[ours]), figure(times[theirs]),
                 statistics.median(times[ours]) / statistics.median(times[theirs]), paired))
    small, large = sorted(memory)
    print("  TRNBATCH memory beyond sign-on, peak resident MB at %d rows and at %d "
          "(target: flat)" % (small, large))
    for name in ("down", "up"):
        print("    %-4s %7.1f MB  %7.1f MB  %+6.1f MB"
              % (name, memory[small][name], memory[large][name],
                 memory[large][name] - memory[small][name]))


def bench(build, work, rows, runs, make_csv, run, sampled_run, figure):
    times, memory = measure(build, work, rows, runs, make_csv, run, sampled_run)
    report(rows, runs, times, memory, figure)
