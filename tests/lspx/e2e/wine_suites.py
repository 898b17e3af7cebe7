#!/usr/bin/env python3
"""Runs the transfer suites against the Windows build under Wine, with the same
expected files as the Linux runs.

    wine_suites.py BUILD-WINDOWS LINUX-BUILD [SUITE ...]

Registers BUILD-WINDOWS/lspx.dll with regsvr32 in a throwaway Wine prefix, then
runs each suite (test_SUITE.py, against a SQLite system or, for "pg.SUITE", the
tests' throwaway PostgreSQL server over TCP) through BUILD-WINDOWS/TRNBATCH.exe,
several at once. LINUX-BUILD's lspx-admin and TRNBATCH make and read the systems
that cross platforms. LSPX_WINE_JOBS says how many suites run at once (the
cores this process may use by default). A suite's output is shown when it fails.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../e2e"))
import run_case  # noqa: E402
import run_wine  # noqa: E402

SQLITE_SUITES = ["download", "upload", "whole_rows", "targets", "requests", "recovery",
                 "mixed_bytes", "examples", "windows", "system_across", "xlsx_upload",
                 "xlsx_download"]
PG_SUITES = ["download", "upload", "whole_rows", "targets", "requests", "recovery",
             "mixed_bytes", "examples", "postgresql", "xlsx_upload", "xlsx_download"]
# The longest first, so that the last to end is a short one whatever the cores.
LONGEST = ["upload", "whole_rows", "pg.whole_rows", "recovery", "pg.postgresql", "pg.upload"]
SUITES = LONGEST + [suite for suite in SQLITE_SUITES + ["pg." + name for name in PG_SUITES]
                    if suite not in LONGEST]


class Prefix:
    """A Wine prefix of its own, with lspx.dll registered, removed at the end."""

    def __init__(self, build):
        self.build = build
        self.path = tempfile.mkdtemp(prefix="lspx-wineprefix-", dir=build)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all")
        self.env.pop("COM_CLASS_REGISTRY", None)

    def wine(self, *args, **kwargs):
        return subprocess.run([run_wine.WINE] + list(args), env=self.env, **kwargs)

    def start(self):
        # As in the program's own Wine cases: the server opens every file for the
        # Wine processes, and without root's power a read-only file stays so.
        server = [run_wine.WINESERVER, "-p"]
        if os.geteuid() == 0:
            server = run_case.NO_FILE_ACCESS + server
        # The server lists the objects left at its end on its standard error: noise.
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(server, env=self.env, check=True, **quiet)
        self.wine("wineboot", "-i", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wine("regsvr32", "/s", run_wine.windows_path(os.path.join(self.build, "lspx.dll")),
                  check=True)
        # The session that made the prefix cannot start the RPC service, and every
        # program that loads user32 (libpq does) waits 10 s for it: start afresh.
        subprocess.run([run_wine.WINESERVER, "-k"], env=self.env, check=False)
        subprocess.run([run_wine.WINESERVER, "-w"], env=self.env, check=False)
        subprocess.run(server, env=self.env, check=True, **quiet)
        out = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
                        "/v", "ACP", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        fields = out.split()
        self.code_page = ("cp" + fields[fields.index(b"REG_SZ") + 1].decode()
                          if b"REG_SZ" in fields else "cp1252")

    def stop(self):
        subprocess.run([run_wine.WINESERVER, "-k"], env=self.env, check=False)
        shutil.rmtree(self.path, ignore_errors=True)


def run_suite(suite, prefix, linux_build):
    kind, _, name = suite.rpartition(".")
    env = dict(os.environ, LSPX_PLATFORM="wine", TRNBATCH_BUILD=prefix.build,
               LSPX_WINEPREFIX=prefix.path, LSPX_WINE_CODE_PAGE=prefix.code_page,
               LSPX_LINUX_BUILD=linux_build, LSPX_KIND="postgresql" if kind else "sqlite")
    started = time.monotonic()
    result = subprocess.run([sys.executable, "-m", "unittest", "-v", "test_" + name], cwd=HERE,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace"), time.monotonic() - started


def main():
    build = os.path.abspath(sys.argv[1])
    linux_build = os.path.abspath(sys.argv[2])
    suites = sys.argv[3:] or SUITES
    # The cores this process may use (taskset's, a CI runner's), not the machine's.
    jobs = int(os.environ.get("LSPX_WINE_JOBS", len(os.sched_getaffinity(0))))
    prefix = Prefix(build)
    failed = []
    try:
        started = time.monotonic()
        prefix.start()
        print("Wine prefix with lspx.dll registered (%.0f s)" % (time.monotonic() - started),
              flush=True)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            futures = {pool.submit(run_suite, suite, prefix, linux_build): suite
                       for suite in suites}
            for future in concurrent.futures.as_completed(futures):
                suite = futures[future]
                status, output, seconds = future.result()
                # The cases that only Linux has are skipped here, each with its reason.
                skipped = re.search(r"skipped=(\d+)", output)
                print("%-40s %s (%.0f s%s)" % ("wine." + suite, "FAILED" if status else "ok",
                                               seconds, ", %s skipped" % skipped.group(1)
                                               if skipped else ""), flush=True)
                if status:
                    failed.append(suite)
                    sys.stdout.write(output)
    finally:
        prefix.stop()
    print("%d of %d suites passed under Wine" % (len(suites) - len(failed), len(suites)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
