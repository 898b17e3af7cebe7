#!/usr/bin/env python3
"""lspx.dll, lspx-admin.exe and TRNBATCH.exe of the Windows build, under Wine, beside
the Linux build: the same commands give the same bytes on both.

    lspx_wine.py BUILD-WINDOWS BUILD-LINUX

Every shipped file imports nothing beyond Windows' own DLLs and the shipped ones.
In a Wine prefix of its own (made in a temporary folder, its server stopped and the
folder removed at the end, also when a check fails):
  - regsvr32 lspx.dll registers both classes for the machine (HKLM), apartment-
    threaded, naming the DLL; regsvr32 /u takes every key back;
  - lspx-admin.exe makes a system and a profile with grants, the password typed at
    a console with echo off, lspx-admin of the Linux build the same from a pipe in a
    folder of its own; lspx-admin.exe warns where others may read the system file;
  - TRNBATCH.exe downloads a table and uploads it back: each PC file, each report
    and each table's rows equal those of the Linux build;
  - each build signs on to the system file the other platform's lspx-admin made;
  - while TRNBATCH.exe transfers, its command line, read from its memory as other
    programs read it, no longer holds the password;
  - regsvr32 /n /i:user registers the classes for the user (HKCU) alone, and
    /u /n /i:user takes them back.
Exits 0 when every check holds, 1 naming the first that does not.

WinePrefix and the helpers are for the other Wine suites to build on.
"""
import os
import pty
import re
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import tty

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
ELAPSED = rb"\d+ hours \d+ minutes \d+\.\d{3} seconds \(\d+ms\)"
COMPLETED = rb"CompletionTime {10}= [0-9: .-]+"
PROFILE = "CLERK"
PASSWORD = "Tr0ub4dor&3 horse"
# What Wine's console writes to move and show the cursor: a blank is written as a
# move to the right.
SCREEN_CONTROL = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")


def screen_text(written):
    """The text a terminal shows of what was written to it, as far as these checks
    need: moves to the right are blanks, other controls are left out."""
    return SCREEN_CONTROL.sub(
        lambda m: b" " * int(m.group(1) or 1) if m.group(2) == b"C" else b"", written)

TIMEOUT = 120  # seconds for any one program: a hang fails the check, not the run


def windows_path(path):
    """The name Wine gives a Unix path: drive Z: is mapped to /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def class_identifiers(build):
    """{"DatabaseTransfer": "{...}", "ProductInfo": "{...}"} as the build wrote them."""
    with open(os.path.join(build, "lspx-classes.txt")) as f:
        pairs = [line.split("=") for line in f if "=" in line]
    return {name.strip(): clsid.strip() for name, clsid in pairs}


class Failed(Exception):
    pass


def check(holds, what, detail=""):
    if not holds:
        raise Failed(what + (":\n" + detail if detail else ""))


class WinePrefix:
    """A throwaway Wine prefix: start() makes it, stop() ends its server and removes it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="lspx-wine-")
        self.prefix = os.path.join(self.folder, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        self.env.pop("COM_CLASS_REGISTRY", None)

    def start(self):
        os.makedirs(self.prefix)
        # Its output goes nowhere: the server lives on and would hold a pipe open.
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Nothing of wineboot is read: the services it starts live on and would hold
        # a pipe open.
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, check=True, timeout=TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)

    def wine(self, *args, cwd=None, input=None):
        """Runs a Windows program; gives (exit status, standard output)."""
        result = subprocess.run([WINE] + list(args), env=self.env, cwd=cwd, input=input,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=TIMEOUT)
        return result.returncode, result.stdout

    def console(self, args, cwd, answers):
        """Runs a Windows program on a terminal of its own, which Wine makes its
        console, typing each of `answers` once the text before it has shown. Gives
        (exit status, what the console showed, its cursor controls left out)."""
        master, slave = pty.openpty()
        # Raw from the start, as Wine's console sets it once it runs: else the
        # terminal itself would echo what is typed before that.
        tty.setraw(slave)
        process = subprocess.Popen([WINE] + list(args), env=self.env, cwd=cwd, stdin=slave,
                                   stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        shown = b""
        deadline = time.time() + TIMEOUT
        pending = list(answers)
        try:
            while time.time() < deadline:
                if pending and pending[0][0] in screen_text(shown):
                    os.write(master, pending.pop(0)[1])
                ready, _, _ = select.select([master], [], [], 0.1)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    data = os.read(master, 4096)
                except OSError:  # the terminal's other side is closed: the program ended
                    break
                if not data:
                    break
                shown += data
            status = process.wait(timeout=max(1, deadline - time.time()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
        return status, screen_text(shown)

    def keys(self, key):
        """The text of reg query KEY /s, or None when there is no such key."""
        status, out = self.wine("reg", "query", key, "/s")
        return out.decode("utf-8", "replace").replace("\r", "") if status == 0 else None


# The files that ship, and the DLLs of Windows' own that they may import.
SHIPPED = ["TRNBATCH.exe", "lspx.dll", "lspx-admin.exe", "libpq.dll", "libcsv-3.dll"]
WINDOWS_DLLS = {"advapi32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
                "ole32.dll", "oleaut32.dll", "secur32.dll", "shell32.dll", "user32.dll",
                "ws2_32.dll"}


def check_imports(build):
    """Every shipped file imports only Windows' own DLLs and the shipped ones."""
    allowed = WINDOWS_DLLS | {name.lower() for name in SHIPPED if name.endswith(".dll")}
    for name in SHIPPED:
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(build, name)],
                              stdout=subprocess.PIPE, check=True).stdout.decode()
        imports = re.findall(r"DLL Name: (\S+)", dump)
        print("%s imports: %s" % (name, " ".join(imports)))
        others = [dll for dll in imports if dll.lower() not in allowed]
        check(not others, "%s imports only Windows' own and shipped DLLs" % name,
              " ".join(others))


def class_key(root, clsid):
    return "%s\\Software\\Classes\\CLSID\\%s" % (root, clsid)


def check_registered(wine, classes, dll, root, other):
    for name, clsid in classes.items():
        text = wine.keys(class_key(root, clsid) + "\\InprocServer32")
        check(text is not None, "%s is registered under %s" % (name, root))
        check(re.search(r"\(Default\)\s+REG_SZ\s+%s$" % re.escape(windows_path(dll)), text,
                        re.M | re.I), "%s names lspx.dll" % name, text)
        check(re.search(r"ThreadingModel\s+REG_SZ\s+Apartment$", text, re.M),
              "%s is apartment-threaded" % name, text)
        check(wine.keys(class_key(other, clsid)) is None,
              "%s is not registered under %s too" % (name, other))


def check_unregistered(wine, classes):
    for root in ("HKLM", "HKCU"):
        for name, clsid in classes.items():
            check(wine.keys(class_key(root, clsid)) is None,
                  "no key of %s is left under %s" % (name, root))


def make_system(folder, admin, add_profile=None):
    """A system with a profile that may download and upload every table, made by
    `admin` (a function running lspx-admin in `folder`), and a table in it. The
    profile is added by `add_profile()` where it is given, else from a pipe."""
    status, out = admin(["create", "system.db"], b"")
    check(status == 0, "lspx-admin create", out.decode("utf-8", "replace"))
    if add_profile:
        add_profile()
    else:
        status, out = admin(["add", "system.db", PROFILE], PASSWORD.encode() + b"\n")
        check(status == 0, "lspx-admin add", out.decode("utf-8", "replace"))
    for direction in ("download", "upload"):
        args = ["grant", "system.db", PROFILE, direction, "*"]
        status, out = admin(args, b"")
        check(status == 0, "lspx-admin %s" % " ".join(args), out.decode("utf-8", "replace"))
    db = sqlite3.connect(os.path.join(folder, "system.db"))
    db.executescript(
        "CREATE TABLE orders (id INTEGER, item TEXT, price NUMERIC(8,2), due DATE);"
        "CREATE TABLE copy (id INTEGER, item TEXT, price NUMERIC(8,2), due DATE);"
        "INSERT INTO orders VALUES (1, 'Grüße', 12.5, '2026-12-24'),"
        " (2, 'a \"quoted\", text', -0.25, NULL), (3, '', 100000, '2027-01-01');")
    db.commit()
    db.close()
    for name, direction, table in [("orders.dtf", "download", "orders"),
                                   ("copy.dtt", "upload", "copy")]:
        with open(os.path.join(folder, name), "w") as f:
            f.write("[Request]\nDirection = %s\n[System]\nType = sqlite\n"
                    "Database = system.db\n[Server]\nTable = %s\n[PC File]\n"
                    "File = orders.csv\nFormat = csv\nHeader = yes\n" % (direction, table))


def check_prompt(wine, admin, folder):
    """lspx-admin.exe add at a console: both prompts show, nothing typed does, and
    what was typed is the profile's password (the transfers that follow sign on
    with it). At the same system, a password from a pipe is the first line, unseen."""
    status, shown = wine.console(
        [admin, "add", "system.db", PROFILE], folder,
        [(b"Password for %s: " % PROFILE.encode(), PASSWORD.encode() + b"\r"),
         (b"The same password again: ", PASSWORD.encode() + b"\r")])
    text = shown.decode("utf-8", "replace")
    check(status == 0, "lspx-admin.exe add at a console succeeds", text)
    check("Password for %s: " % PROFILE in text and "The same password again: " in text,
          "lspx-admin.exe shows both prompts", text)
    check(PASSWORD.encode() not in shown and PASSWORD[:4].encode() not in shown,
          "lspx-admin.exe's console shows nothing of the password typed", text)


def check_private_warning(wine, admin, folder):
    """lspx-admin.exe warns, naming the icacls that mends it, when others than the
    owner may read the system file, and not while only its owner may. (Wine keeps
    a file's access as its Unix mode: reading for all is mode 0644 there.)"""
    path = os.path.join(folder, "system.db")
    shown = []
    for mode in (0o600, 0o644):
        os.chmod(path, mode)
        result = subprocess.run([WINE, admin, "list", "system.db"], env=wine.env, cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=TIMEOUT)
        shown.append(result.stderr.decode("utf-8", "replace"))
    os.chmod(path, 0o600)
    check(shown[0] == "", "lspx-admin.exe does not warn of a private system file", shown[0])
    check(shown[1] == "lspx-admin: warning: System system.db can be read by others than its "
          "owner, and with it the system's data and password hashes, without a profile. "
          "Make it private with icacls \"system.db\" /inheritance:r /grant:r "
          "\"%USERNAME%:F\" SYSTEM:F Administrators:F.\r\n",
          "lspx-admin.exe warns of a system file others may read", shown[1])


def check_command_line(wine, windows, folder):
    """While TRNBATCH.exe downloads, its command line as other programs read it
    (from its PEB) names the request and the profile, and the password is gone."""
    db = sqlite3.connect(os.path.join(folder, "system.db"))
    db.executescript("CREATE TABLE big (id INTEGER, text TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                     " WHERE i < 1000000) INSERT INTO big SELECT i, 'row' || i FROM n;")
    db.close()
    with open(os.path.join(folder, "big.dtf"), "w") as f:
        f.write("[Request]\nDirection = download\n[System]\nType = sqlite\n"
                "Database = system.db\n[Server]\nTable = big\n[PC File]\n"
                "File = big.csv\nFormat = csv\n")
    transfer = subprocess.Popen([WINE, os.path.join(windows, "TRNBATCH.exe"), "big.dtf",
                                 PROFILE, PASSWORD], env=wine.env, cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The download's new file is there once the transfer runs, long after the
        # arguments were read.
        deadline = time.time() + TIMEOUT
        while not any(name.startswith("big.csv.lspx-") for name in os.listdir(folder)):
            check(transfer.poll() is None and time.time() < deadline,
                  "TRNBATCH.exe big.dtf writes its download")
            time.sleep(0.01)
        status, shown = wine.wine(os.path.join(windows, "command_line_of.exe"),
                                  "TRNBATCH.exe")
    finally:
        # The rest of the download is not needed.
        wine.wine("taskkill", "/f", "/im", "TRNBATCH.exe")
        transfer.wait(timeout=TIMEOUT)
    text = shown.decode("utf-8", "replace")
    check(status == 0 and "big.dtf" in text and PROFILE in text,
          "the command line of TRNBATCH.exe is read", text)
    check(PASSWORD.split()[0] not in text and PASSWORD.split()[1] not in text,
          "the password is gone from TRNBATCH.exe's command line", text)


def rows(folder, table):
    db = sqlite3.connect(os.path.join(folder, "system.db"))
    try:
        return db.execute("SELECT * FROM %s ORDER BY id" % table).fetchall()
    finally:
        db.close()


def transfers(folder, trnbatch):
    """Downloads orders, uploads the file to copy: the reports and the PC file."""
    reports = []
    for request in ("orders.dtf", "copy.dtt"):
        status, out = trnbatch([request, PROFILE, PASSWORD])
        check(status == 0, "TRNBATCH %s succeeds" % request,
              out.decode("utf-8", "replace"))
        check(PASSWORD.encode() not in out, "the password is not shown")
        reports.append(re.sub(COMPLETED, b"<completed>", re.sub(ELAPSED, b"<elapsed>", out)))
    with open(os.path.join(folder, "orders.csv"), "rb") as f:
        return reports, f.read()


def main():
    windows, linux = (os.path.abspath(folder) for folder in sys.argv[1:3])
    dll = os.path.join(windows, "lspx.dll")
    classes = class_identifiers(windows)
    try:
        check_imports(windows)
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    wine = WinePrefix()
    try:
        wine.start()
        work = os.path.join(wine.folder, "windows")
        native = os.path.join(wine.folder, "linux")
        os.makedirs(work)
        os.makedirs(native)

        status, _ = wine.wine("regsvr32", "/s", windows_path(dll))
        check(status == 0, "regsvr32 lspx.dll succeeds")
        check_registered(wine, classes, dll, "HKLM", "HKCU")

        admin = os.path.join(windows, "lspx-admin.exe")
        make_system(work, lambda args, stdin: wine.wine(admin, *args, cwd=work, input=stdin),
                    lambda: check_prompt(wine, admin, work))
        make_system(native, lambda args, stdin: run(
            [os.path.join(linux, "lspx-admin")] + args, native, stdin))
        check_private_warning(wine, admin, work)
        status, listed = wine.wine(os.path.join(windows, "lspx-admin.exe"), "list",
                                   "system.db", cwd=work)
        check((status, listed) == run([os.path.join(linux, "lspx-admin"), "list",
                                       "system.db"], native, b""),
              "lspx-admin list gives the same bytes", listed.decode("utf-8", "replace"))

        on_windows = transfers(work, lambda args: wine.wine(
            os.path.join(windows, "TRNBATCH.exe"), *args, cwd=work))
        on_linux = transfers(native, lambda args: run(
            [os.path.join(linux, "TRNBATCH")] + args, native, b""))
        check(on_windows[1] == on_linux[1], "the downloaded file is the same",
              "Windows: %r\nLinux:   %r" % (on_windows[1], on_linux[1]))
        for request, ours, theirs in zip(("orders.dtf", "copy.dtt"), on_windows[0],
                                         on_linux[0]):
            check(ours == theirs, "the report of %s is the same" % request,
                  "Windows: %r\nLinux:   %r" % (ours, theirs))
        check(rows(work, "copy") == rows(native, "copy") == rows(work, "orders"),
              "the uploaded rows are the table's", repr(rows(work, "copy")))

        # Each system file signs on through the other platform's build: one format,
        # one hash.
        for folder, trnbatch, maker in [
                (native, lambda args: wine.wine(os.path.join(windows, "TRNBATCH.exe"), *args,
                                                cwd=native), "Linux"),
                (work, lambda args: run([os.path.join(linux, "TRNBATCH")] + args, work, b""),
                 "Windows")]:
            os.remove(os.path.join(folder, "orders.csv"))
            status, out = trnbatch(["orders.dtf", PROFILE, PASSWORD])
            check(status == 0, "a download from the system %s's lspx-admin made" % maker,
                  out.decode("utf-8", "replace"))
            with open(os.path.join(folder, "orders.csv"), "rb") as f:
                check(f.read() == on_linux[1], "the file downloaded from %s's system is the "
                      "same" % maker)

        check_command_line(wine, windows, work)

        status, _ = wine.wine("regsvr32", "/u", "/s", windows_path(dll))
        check(status == 0, "regsvr32 /u lspx.dll succeeds")
        check_unregistered(wine, classes)

        status, _ = wine.wine("regsvr32", "/n", "/i:user", "/s", windows_path(dll))
        check(status == 0, "regsvr32 /n /i:user lspx.dll succeeds")
        # The keys are those Windows' COM reads for the user; Wine's COM reads
        # HKLM's classes only, so no transfer can show it here.
        check_registered(wine, classes, dll, "HKCU", "HKLM")
        status, _ = wine.wine("regsvr32", "/u", "/n", "/i:user", "/s", windows_path(dll))
        check(status == 0, "regsvr32 /u /n /i:user lspx.dll succeeds")
        check_unregistered(wine, classes)
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        wine.stop()
    print("lspx.dll under Wine: registered, transfers as on Linux, unregistered")
    return 0


def run(command, cwd, stdin):
    result = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    return result.returncode, result.stdout


if __name__ == "__main__":
    sys.exit(main())
