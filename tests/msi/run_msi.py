#!/usr/bin/env python3
"""The Windows installer as a user meets it, under Wine: installed with
msiexec /i ... /qn in a throwaway prefix, the README's quick start run in cmd.exe
from another folder with no setting (TRNBATCH and lspx-admin found through PATH,
the classes through the keys the installer wrote), an upload after it, then
msiexec /x, after which no file, no registry key or value and no PATH entry of
it may be left.

    run_msi.py BUILD-WINDOWS

BUILD-WINDOWS holds the MSI (the msi target) and msi-stage/, the tree it was
made from, which the installed tree must equal file for file.
"""
import glob
import os
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/lspx/e2e"))
from lspx_case import Run, success  # noqa: E402

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
INSTALL_DIR = r"C:\Program Files\TRNBATCH"
PASSWORD = "demo-password"
ENVIRONMENT_KEY = r"System\\CurrentControlSet\\Control\\Session Manager\\Environment"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def windows_path(path):
    """The name Wine gives a Unix path: drive Z: is mapped to /."""
    return "Z:" + path.replace("/", "\\")


# --- the registry, as Wine keeps it in the prefix's .reg files ------------------

def read_registry(path):
    """{key: {value name: value}} of one of Wine's .reg files, without the times
    Wine stamps on each key."""
    keys, key = {}, None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        match = re.match(r"^\[(.*)\](?: \d+)?$", line)
        if match:
            key = match.group(1)
            keys[key] = {}
            continue
        if key is None or not line or line.startswith("#") or line.startswith(";"):
            continue
        # A long value goes on over lines that end with a backslash.
        while line.endswith("\\") and i < len(lines) and lines[i].startswith("  "):
            line = line[:-1] + lines[i].strip()
            i += 1
        name, _, value = line.partition("=")
        keys[key][name] = value
    return keys


def registry(prefix):
    hives = {"HKLM": "system.reg", "HKCU": "user.reg", "HKU\\.Default": "userdef.reg"}
    snapshot = {}
    for hive, name in hives.items():
        for key, values in read_registry(os.path.join(prefix, name)).items():
            snapshot[hive + "\\" + key] = values
    return snapshot


# What changes in a prefix whatever is installed, or is the platform's own, and
# only that; each entry with its reason.
def _wine_devices(key):
    # Wine's device manager writes its display, monitor, input and network devices
    # anew each time the prefix starts.
    return re.match(r"HKLM\\System\\\\CurrentControlSet\\\\(Control\\\\Class|Control\\\\DeviceClasses"
                    r"|Enum)\\\\|HKLM\\Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion"
                    r"\\\\NetworkCards", key)


def _installer_folders(key, values):
    # Windows Installer's own register makes these folders for any product and
    # leaves them, empty, when the last one is gone.
    return not values and re.match(r"HKLM\\Software\\\\(Classes\\\\Installer|Microsoft\\\\Windows"
                                   r"\\\\CurrentVersion\\\\Installer)\\\\", key)


def path_entries(value):
    """The folders of a PATH value. Wine's msiexec leaves the separator of the
    entry it removes, a trailing ";" that names no folder: compared by entry."""
    text = re.sub(r'^str\(2\):"|^"|"$', "", value).replace("\\\\", "\\")
    return [entry for entry in text.split(";") if entry]


def registry_changes(before, after):
    """Every key and value added, removed or changed, but for what _wine_devices
    and _installer_folders allow."""
    changes = []
    for key in sorted(set(before) | set(after)):
        if _wine_devices(key):
            continue
        if key not in before:
            if not _installer_folders(key, after[key]):
                changes.append("added key %s %s" % (key, after[key]))
            continue
        if key not in after:
            changes.append("removed key %s" % key)
            continue
        for name in sorted(set(before[key]) | set(after[key])):
            old, new = before[key].get(name), after[key].get(name)
            if key.endswith(ENVIRONMENT_KEY) and name == '"PATH"' and old and new:
                old, new = path_entries(old), path_entries(new)
            if old != new:
                changes.append("%s %s: %s -> %s" % (key, name, old, new))
    return changes


# --- files ------------------------------------------------------------------------

def tree(root):
    """Every file and folder under root, relative to it."""
    found = set()
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


# Windows Installer's own cache folder, made at the first install: it keeps a copy
# of each installed package there and takes it away again on uninstall.
LEFT_BY_WINDOWS_INSTALLER = {"windows/Installer"}


# --- the prefix -------------------------------------------------------------------

class Prefix:
    def __init__(self, scratch):
        self.path = os.path.join(scratch, "wineprefix")
        self.drive_c = os.path.join(self.path, "drive_c")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all")
        self.resident = None
        # No setting: neither the Linux class registry nor a search path of Wine's.
        for name in ("COM_CLASS_REGISTRY", "WINEPATH", "LSPX_SCENARIO"):
            self.env.pop(name, None)

    def wine(self, *args, cwd=None, input=None):
        return subprocess.run([WINE] + list(args), env=self.env, cwd=cwd, input=input,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def start(self):
        os.makedirs(self.path)
        self.wine("wineboot", "-i")
        self.settle()

    def settle(self):
        """Waits until every Wine process of the prefix has ended, so that the
        registry is written to its files."""
        self.release()
        subprocess.run([WINESERVER, "-w"], env=self.env, check=False)

    def hold(self):
        """Keeps a process in the prefix until settle(). Without one, the Wine
        server and services that a run starts stay a few seconds after it and
        keep its output pipes open, so that each run takes some 3 s more. With
        one, the server is that process's, started before any other run: cmd.exe,
        waiting for its input until closed, has answered an echo."""
        if self.resident is None:
            self.resident = subprocess.Popen([WINE, "cmd"], env=self.env,
                                             stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE,
                                             stderr=subprocess.DEVNULL)
            self.resident.stdin.write(b"echo held\r\n")
            self.resident.stdin.flush()
            # Its answer follows its prompt on the line: Z:\...>held
            for line in self.resident.stdout:
                if line.rstrip().endswith(b"held"):
                    break
            else:
                raise Failure("cmd.exe in the prefix ended before it answered")

    def release(self):
        # Its output is not read to its end: the server it started holds it open.
        if self.resident is not None:
            self.resident.stdin.close()
            self.resident.wait()
            self.resident.stdout.close()
            self.resident = None

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False,
                       stderr=subprocess.DEVNULL)

    def installed(self, *parts):
        return os.path.join(self.drive_c, "Program Files", "TRNBATCH", *parts)

    def batch(self, scratch, name, lines, cwd, input=b""):
        """Runs lines in cmd.exe as a batch file that stops at the first failing
        line; its exit status and standard output."""
        path = os.path.join(scratch, name)
        with open(path, "w", newline="\r\n") as f:
            f.write("@echo off\n")
            for line in lines:
                f.write("%s\nif errorlevel 1 exit /b %%errorlevel%%\n" % line)
        result = self.wine("cmd", "/c", windows_path(path), cwd=cwd, input=input)
        return result.returncode, result.stdout, result.stderr


def quick_start():
    """The README's quick start for cmd.exe: the ```bat block of its Windows
    section."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("\n## Windows\n", 1)[1]
    return re.search(r"```bat\n(.*?)```", section, re.S).group(1).splitlines()


def class_keys(snapshot, classes):
    return {key: values for key, values in snapshot.items()
            if any(clsid.upper() in key.upper() for clsid in classes)}


def class_identifiers(build):
    with open(os.path.join(build, "lspx-classes.txt")) as f:
        return [line.split("=")[1].strip() for line in f if "=" in line]


def check_package(package):
    tables = subprocess.run(["msiinfo", "tables", package], stdout=subprocess.PIPE,
                            check=True, text=True).stdout.split()
    check("SelfReg" not in tables, "the package registers a DLL by running it (SelfReg)")
    # Nor by an action of its own (regsvr32, a DLL's entry): the table is empty
    # but for its three header lines.
    actions = subprocess.run(["msiinfo", "export", package, "CustomAction"],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
    check(len(actions.splitlines()) <= 3, "the package runs custom actions:\n%s" % actions)


def install(prefix, build, msi, classes):
    """msiexec /i: the staged tree installed file for file, both classes served by
    the installed lspx.dll, the folder last in the machine's PATH."""
    result = prefix.wine("msiexec", "/i", msi, "/qn")
    check(result.returncode == 0, "msiexec /i: status %d" % result.returncode)
    prefix.settle()
    installed = tree(prefix.installed())
    staged = tree(os.path.join(build, "msi-stage"))
    check(installed == staged, "installed but not staged: %s; staged but not installed: %s"
          % (sorted(installed - staged), sorted(staged - installed)))
    snapshot = registry(prefix.path)
    keys = class_keys(snapshot, classes)
    server = '"%s"' % (INSTALL_DIR + "\\lspx.dll").replace("\\", "\\\\")
    for clsid in classes:
        key = "HKLM\\Software\\\\Classes\\\\CLSID\\\\%s\\\\InprocServer32" % clsid
        check(keys.get(key, {}).get("@") == server,
              "%s after install: %s, not %s" % (key, keys.get(key), server))
    path = snapshot["HKLM\\" + ENVIRONMENT_KEY]['"PATH"']
    check(path_entries(path)[-1] == INSTALL_DIR + "\\",
          "the machine's PATH does not end with the installed folder: %s" % path)


def quick_start_runs(prefix, scratch, work):
    """The README's quick start as written, from another folder with no setting,
    but for its sqlite3 line: the SQLite shell for Windows is not in the package
    (nor on this machine), so its SQL runs through Python's sqlite3 on the same
    file. Returns the folder it made."""
    lines = quick_start()
    at = next(i for i, line in enumerate(lines) if line.startswith("sqlite3 "))
    check(lines[:2] == ["mkdir quickstart", "cd quickstart"],
          "the quick start no longer starts with mkdir quickstart, cd quickstart")
    status, out, err = prefix.batch(scratch, "first.cmd", lines[:at], work)
    check(status == 0, "quick start, up to sqlite3: status %d\n%s%s" % (status, out, err))
    folder = os.path.join(work, "quickstart")
    with open(prefix.installed("examples", "demo-system.sql"), encoding="utf-8") as f:
        sql = f.read()
    connection = sqlite3.connect(os.path.join(folder, "demo.db"))
    connection.executescript(sql)
    connection.close()
    status, out, err = prefix.batch(scratch, "rest.cmd", lines[at + 1:], folder,
                                    input=(PASSWORD + "\n").encode())
    check(status == 0, "quick start, after sqlite3: status %d\n%s%s" % (status, out, err))
    with open(os.path.join(HERE, "customers.csv"), "rb") as f:
        customers = f.read()
    check(out.endswith(customers), "type customers.csv did not show:\n%r\nbut:\n%r"
          % (customers, out))
    report = Run(0, out[:-len(customers)]).normalised()
    expected = success("customers.dtf", 5)
    check(report == expected, "the download's report:\n%r\nnot:\n%r" % (report, expected))
    return folder


def upload_runs(prefix, scratch, folder):
    """The installed upload example, into the quick start's system."""
    status, out, err = prefix.batch(scratch, "upload.cmd", [
        r'copy "%ProgramFiles%\TRNBATCH\examples\orders.dtt" . >nul',
        r'copy "%ProgramFiles%\TRNBATCH\examples\orders.csv" . >nul',
        "lspx-admin grant demo.db CLERK upload orders",
        "TRNBATCH orders.dtt CLERK %s" % PASSWORD], folder)
    check(status == 0, "upload: status %d\n%s%s" % (status, out, err))
    report = Run(0, out).normalised()
    check(report == success("orders.dtt", 4), "the upload's report:\n%r" % report)
    connection = sqlite3.connect(os.path.join(folder, "demo.db"))
    rows = connection.execute("SELECT id, customer, amount FROM orders ORDER BY id").fetchall()
    connection.close()
    with open(prefix.installed("examples", "orders.csv"), encoding="utf-8") as f:
        uploaded = [line.split(",")[:3] for line in f.read().splitlines()[1:]]
    # NUMERIC columns keep 18250.00 as the number 18250.
    uploaded = [(int(id), int(customer), float(amount)) for id, customer, amount in uploaded]
    check(rows == uploaded, "table orders holds %s, not the rows of orders.csv %s"
          % (rows, uploaded))


def free_loopback_port():
    """A loopback port that nothing listens on: bound, and let go again."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def postgresql_client_loads(prefix, folder):
    """The SQLite runs above never load libpq.dll: a PostgreSQL request to a port
    that nothing listens on shows that the installed library finds it, and what
    it imports, in its own folder. It fails at the connection, after libpq tried."""
    with open(os.path.join(folder, "refused.dtf"), "w", newline="\r\n") as f:
        f.write("[Request]\nDirection = download\n[System]\nType = postgresql\n"
                "Host = 127.0.0.1\nPort = %d\nDatabase = demo\n[Server]\nTable = customers\n"
                "[PC File]\nFile = refused.csv\nFormat = csv\n" % free_loopback_port())
    result = prefix.wine(INSTALL_DIR + "\\TRNBATCH.exe", "refused.dtf", "CLERK", PASSWORD,
                         cwd=folder)
    out = result.stdout.decode("utf-8", "replace")
    check(result.returncode == 4 and "cannot be reached" in out,
          "a PostgreSQL request to a closed port: status %d, not 4 with the connection's "
          "failure:\n%s" % (result.returncode, out))
    check(not os.path.exists(os.path.join(folder, "refused.csv")),
          "a failed download left refused.csv")


def task_batch_file():
    """docs/scheduling.md's batch file for Task Scheduler, the ```bat block after
    its run_msi marker."""
    with open(os.path.join(SOURCE, "docs/scheduling.md"), encoding="utf-8") as f:
        text = f.read()
    return re.search(r"<!-- run_msi: task [^\n]*-->\n```bat\n(.*?)```", text, re.S).group(1)


# What the batch file must pass on whole: the characters that cmd.exe would
# otherwise read as commands, redirections or variables, and a blank.
TASK_PASSWORD = "p&a|s^s<w>o%rd %PATH% x"


def task_batch_file_runs(prefix, scratch, folder):
    """The scheduled task's batch file as written, in C:\\trnbatch, on a copy of
    the quick start's system: its exit status is TRNBATCH's, 0 with the password
    file's password and 4 with a wrong one, which leaves the downloaded file as it
    was. The folder goes again afterwards, as a user's data the uninstall keeps."""
    job = os.path.join(prefix.drive_c, "trnbatch")
    os.makedirs(job)
    try:
        for name in ("demo.db", "customers.dtf"):
            shutil.copy(os.path.join(folder, name), job)
        result = prefix.wine("lspx-admin", "password", r"C:\trnbatch\demo.db", "CLERK",
                             cwd=job, input=(TASK_PASSWORD + "\n").encode())
        check(result.returncode == 0, "lspx-admin password: status %d\n%s"
              % (result.returncode, result.stderr.decode("utf-8", "replace")))
        with open(os.path.join(job, "customers.cmd"), "w", newline="\r\n") as f:
            f.write(task_batch_file())
        with open(os.path.join(HERE, "customers.csv"), "rb") as f:
            customers = f.read()
        expected = success(r"C:\trnbatch\customers.dtf", 5)
        for password, status in ((TASK_PASSWORD, 0), ("not-the-password", 4)):
            with open(os.path.join(job, "clerk.password"), "w", newline="\r\n") as f:
                f.write(password + "\n")
            log = os.path.join(job, "customers.log")
            if os.path.exists(log):
                os.remove(log)
            result = prefix.wine("cmd", "/c", r"C:\trnbatch\customers.cmd", cwd=scratch)
            with open(log, "rb") as f:
                report = Run(status, f.read())
            check(result.returncode == status, "customers.cmd with %r: status %d, not %d\n%s"
                  % (password, result.returncode, status, report.text))
            check(password not in report.text, "the password is in customers.log")
            with open(os.path.join(job, "customers.csv"), "rb") as f:
                check(f.read() == customers, "customers.csv after a run with %r" % password)
            if status == 0:
                check(report.normalised() == expected, "customers.log:\n%r\nnot:\n%r"
                      % (report.normalised(), expected))
            else:
                check("Transfer request C:\\trnbatch\\customers.dtf FAILED." in report.text,
                      "customers.log of a refused sign-on:\n%s" % report.text)
    finally:
        shutil.rmtree(job, ignore_errors=True)


def registered_as_regsvr32_would(prefix):
    """The installer's keys are what the library registers itself: registering it
    again over them changes nothing."""
    prefix.settle()
    before = registry(prefix.path)
    result = prefix.wine("regsvr32", "/s", INSTALL_DIR + "\\lspx.dll")
    check(result.returncode == 0, "regsvr32: status %d" % result.returncode)
    prefix.settle()
    changes = registry_changes(before, registry(prefix.path))
    check(not changes, "regsvr32 wrote other keys than the installer's:\n  " +
          "\n  ".join(changes))


def uninstall_leaves_nothing(prefix, msi, files_before, registry_before):
    result = prefix.wine("msiexec", "/x", msi, "/qn")
    check(result.returncode == 0, "msiexec /x: status %d" % result.returncode)
    prefix.settle()
    files_after = tree(prefix.drive_c)
    left = sorted(files_after - files_before - LEFT_BY_WINDOWS_INSTALLER)
    check(not left, "left after uninstall: %s" % left)
    check(not files_before - files_after, "removed by uninstall: %s"
          % sorted(files_before - files_after))
    changes = registry_changes(registry_before, registry(prefix.path))
    check(not changes, "the registry after uninstall differs from before install:\n  " +
          "\n  ".join(changes))


def run(build, scratch):
    packages = glob.glob(os.path.join(build, "trnbatch-*-x64.msi"))
    check(len(packages) == 1, "not one MSI in %s: %s" % (build, packages))
    check_package(packages[0])
    msi = windows_path(packages[0])
    prefix = Prefix(scratch)
    prefix.start()
    files_before, registry_before = tree(prefix.drive_c), registry(prefix.path)
    install(prefix, build, msi, class_identifiers(build))
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    prefix.hold()
    folder = quick_start_runs(prefix, scratch, work)
    upload_runs(prefix, scratch, folder)
    postgresql_client_loads(prefix, folder)
    task_batch_file_runs(prefix, scratch, folder)
    registered_as_regsvr32_would(prefix)
    uninstall_leaves_nothing(prefix, msi, files_before, registry_before)
    prefix.stop()


def main():
    build = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="trnbatch-msi-")
    try:
        run(build, scratch)
    except Failure as failure:
        print("run_msi: %s" % failure, file=sys.stderr)
        return 1
    finally:
        env = dict(os.environ, WINEPREFIX=os.path.join(scratch, "wineprefix"))
        if os.path.isdir(env["WINEPREFIX"]):
            subprocess.run([WINESERVER, "-k"], env=env, check=False, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    print("run_msi: installed, transferred and uninstalled cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
