"""The Windows part of the benchmark: the Windows build's TRNBATCH.exe under Wine
beside the Linux build's TRNBATCH, on the same system file and the same requests
as run.py's (the same 1,000,000 mixed rows by default), each transfer run by one
then by the other, round after round. The Windows build is installed from its
MSI (the msi target) in a throwaway Wine prefix, and runs as a user runs it,
through the classes the installer registered.

Prints the medians (lowest-highest) and the ratios Windows/Linux, of the medians
and paired, and what Wine takes to start a process of the prefix and end it
(TRNBATCH.exe with no arguments, which prints its usage), which every Windows
figure includes. Asserts nothing: what Wine costs is not the program's, but a
ratio far from 1 beyond that start is worth a look."""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
INSTALLED = r"C:\Program Files\TRNBATCH\TRNBATCH.exe"


class Prefix:
    def __init__(self, windows_build):
        packages = glob.glob(os.path.join(windows_build, "trnbatch-*-x64.msi"))
        if len(packages) != 1:
            sys.exit("no MSI in %s: cmake --build %s --target msi" % (windows_build,
                                                                      windows_build))
        self.path = tempfile.mkdtemp(prefix="trnbatch-bench-wine-")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all")
        for name in ("COM_CLASS_REGISTRY", "WINEPATH"):
            self.env.pop(name, None)
        self.package = packages[0]
        self.resident = None

    def start(self):
        # A server that stays between runs, so that none pays for starting one.
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True)
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINE, "msiexec", "/i", "Z:" + self.package.replace("/", "\\"), "/qn"],
                       env=self.env, check=True)
        # A process that stays for the whole run: once the last one of the prefix
        # ends, Wine stops its own services a few seconds later and starts them
        # again for the next process, which then takes 3 to 10 s more, by how
        # long the prefix was idle. cmd.exe waits for its input until closed.
        self.resident = subprocess.Popen([WINE, "cmd"], env=self.env, stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    def close(self):
        if self.resident is not None:
            self.resident.stdin.close()
            try:
                self.resident.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.resident.kill()
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False)
        shutil.rmtree(self.path, ignore_errors=True)


def wine_start(prefix, work):
    """The seconds of a Windows process that does next to nothing."""
    start = time.monotonic()
    subprocess.run([WINE, INSTALLED], cwd=work, env=prefix.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def measure(build, windows_build, rows, rounds, work, prepare, commands, empty, downloads, run):
    """The seconds of every round of each TRNBATCH command of run.py, {name:
    (linux, windows)}, and of Wine's start of a process."""
    prepare(build, rows, work)
    linux_env = dict(os.environ)
    linux_env.pop("COM_CLASS_REGISTRY", None)
    prefix = Prefix(windows_build)
    try:
        prefix.start()
        # Unmeasured: the first start after the install waits for Wine's services.
        wine_start(prefix, work)
        seconds, start = {}, []
        for _ in range(rounds):
            start.append(wine_start(prefix, work))
            for name, command, _, table in commands(build, work):
                if command[0] == "sqlite3":
                    continue
                for way, line, env in (("linux", command, linux_env),
                                       ("windows", [WINE, INSTALLED] + command[1:], prefix.env)):
                    # As run.py's rounds: an empty table for each upload, no old file
                    # for each download, and nothing left unwritten from the run before.
                    if table is not None:
                        empty(work, table)
                    if name in downloads and os.path.exists(os.path.join(work, downloads[name])):
                        os.remove(os.path.join(work, downloads[name]))
                    os.sync()
                    took, _ = run(line, work, env)
                    seconds.setdefault(name, {"linux": [], "windows": []})[way].append(took)
    finally:
        prefix.close()
    return seconds, start


def report(rows, rounds, seconds, start):
    def figure(values):
        return "%6.3f s (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))

    print("Windows build under Wine beside the Linux build: %d rows, %d rounds interleaved, "
          "median (lowest-highest)" % (rows, rounds))
    print("  %-12s %-25s %-25s %6s %7s" % ("transfer", "Linux", "Windows under Wine", "ratio",
                                           "paired"))
    for name, ways in seconds.items():
        linux, windows = ways["linux"], ways["windows"]
        paired = statistics.median(w / l for w, l in zip(windows, linux))
        print("  %-12s %-25s %-25s %6.2f %7.2f" % (name, figure(linux), figure(windows),
                                                   statistics.median(windows) /
                                                   statistics.median(linux), paired))
    print("  Wine's start and end of a process, in every Windows figure: %s" % figure(start))
