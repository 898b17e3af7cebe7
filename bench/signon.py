#!/usr/bin/env python3
"""Benchmark: how long a refused sign-on takes, for an unknown profile and for a
wrong password. Both should cost one password check, so their medians should be
within a few percent of each other.

    bench/signon.py BUILD [RUNS]      (default 15)

Prints the median, the lowest and the highest seconds of each. It asserts nothing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    admin = os.path.join(build, "lspx-admin")
    trnbatch = os.path.join(build, "TRNBATCH")
    work = tempfile.mkdtemp(prefix="trnbatch-signon-")
    try:
        subprocess.run([admin, "create", "system.db"], cwd=work, check=True)
        subprocess.run([admin, "add", "system.db", "CLERK"], cwd=work, input=b"right one\n",
                       check=True)
        subprocess.run([admin, "grant", "--allow-missing", "system.db", "CLERK", "download",
                        "t"], cwd=work, check=True)
        with open(os.path.join(work, "t.dtf"), "w") as f:
            f.write("[Request]\nDirection = download\n[System]\nType = sqlite\n"
                    "Database = system.db\n[Server]\nTable = t\n[PC File]\nFile = t.csv\n"
                    "Format = csv\n")
        env = dict(os.environ)
        env.pop("COM_CLASS_REGISTRY", None)
        cases = {"unknown profile": ("NOBODY", "right one"), "wrong password": ("CLERK", "wrong")}
        times = {name: [] for name in cases}
        for _ in range(runs):
            for name, (profile, password) in cases.items():  # interleaved: same conditions
                start = time.monotonic()
                subprocess.run([trnbatch, "t.dtf", profile, password], cwd=work, env=env,
                               stdout=subprocess.DEVNULL)
                times[name].append(time.monotonic() - start)
        for name, seconds in times.items():
            print("%-16s median %.3f s  (%.3f .. %.3f)  over %d runs"
                  % (name, statistics.median(seconds), min(seconds), max(seconds), runs))
        unknown = statistics.median(times["unknown profile"])
        wrong = statistics.median(times["wrong password"])
        print("unknown / wrong: %.2f" % (unknown / wrong))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
