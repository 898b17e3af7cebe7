#!/usr/bin/env python3
"""Runs the end-to-end cases against the Windows build under Wine, with the real
ole32, oleaut32 and kernel32, and compares with the same expected files as the
Linux suite.

    run_wine.py BUILD-WINDOWS [CASE ...]

Runs every case of cases/ (but those marked for other platforms) and of
wine-cases/, one at a time, in a Wine prefix of the build tree's own
(BUILD-WINDOWS/wineprefix, made on first use). The scripted component is
registered there with regsvr32.

Wine-only cases may have a file "hold": a line "NAME read|write none|read|readwrite"
makes another Windows process hold NAME open with that access and share mode while
TRNBATCH runs.
"""
import os
import re
import shutil
import subprocess
import sys
import time

import run_case

HERE = os.path.dirname(os.path.abspath(__file__))
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def windows_path(path):
    """The name Wine gives a Unix path: drive Z: is mapped to /."""
    return "Z:" + path.replace("/", "\\")


# What differs between the two platforms by nature, and only that: each entry is
# (what, why, whether it applies to the program's report only, how), where `how`
# rewrites bytes of the Windows run, or of the expected files, into the form the
# Linux run gives. Everything else must match as it is.
def _ansi_code_page(data, code_page):
    return data.decode(code_page, "surrogateescape").encode("utf-8", "surrogateescape")


def _system_message(data, code_page):
    return re.sub(rb"(failed with return code (-?\d+): )(?!Unknown error\r\n\r)[^\r\n]*\r\r\n",
                  rb"\1<system message \2>\r\r\n", data)


def _full_path(data, code_page):
    # A backslash after the name may be the message's own (\x1b, \n): it separates
    # folders where what comes before it is a folder, or, where that names nothing on
    # disk, holds no space (a message's words have spaces; the tests' names have none).
    def unix(match):
        parts = match.group(1).split(b"\\")
        path = b""
        for part in parts[1:]:
            separator = (path == b"" or os.path.isdir(path) or
                         (not os.path.lexists(path) and not re.search(rb"\s", path)))
            path += (b"/" if separator else b"\\") + part
        return path
    return re.sub(rb"Z:(\\(?:(?!Z:\\)[^\"\r\n])*)", unix, data)


# Words of Windows (as Wine gives them, and as Windows does) for the error codes the
# suites meet, and those of Linux for the errno that stands for the same cause.
_SYSTEM_WORDS = [
    (rb"File not found|The system cannot find the file specified", b"No such file or directory"),
    (rb"Path not found|The system cannot find the path specified", b"No such file or directory"),
    (rb"Access denied|Access is denied", b"Permission denied"),
]


def _system_words(data, code_page):
    for windows, linux in _SYSTEM_WORDS:
        data = re.sub(rb": (?:" + windows + rb")(?=[;.)\r])", b": " + linux, data)
    return data


NORMALISATIONS = [
    ("ANSI code page",
     "the report is in the ANSI code page: Windows' (1252 in Wine's default locale), "
     "UTF-8 on Linux, in which the expected files are written; the call log is UTF-8 "
     "on both", True, _ansi_code_page),
    ("system message texts",
     "each platform words the text of an error code its own way: the code is compared, "
     "the sentence is not", False, _system_message),
    ("system error words",
     "the transfer library quotes the system's words for an error it met, which "
     "differ as the texts above do: Windows' words for a missing file or a refused "
     "access read as Linux's", True, _system_words),
    ("full paths",
     "Windows names a file of /tmp/x as Z:\\tmp\\x, on the drive Wine maps to /",
     False, _full_path),
    # The elapsed time differs from run to run on both platforms alike: the expected
    # files match it with the ${ELAPSED} pattern, so it needs nothing here.
]


class Wine:
    name = "wine"

    def __init__(self, build):
        self.build = build
        self.prefix = os.path.join(build, "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        self.env.pop("COM_CLASS_REGISTRY", None)
        self.drive_c_root = os.path.join(self.prefix, "drive_c")
        self.code_page = None
        self.holders = []

    # --- the prefix ------------------------------------------------------------
    def wine(self, *args, **kwargs):
        return subprocess.run([WINE] + list(args), env=self.env, **kwargs)

    def start(self):
        first = not os.path.isdir(self.prefix)
        if first:
            print("creating the Wine prefix %s" % self.prefix, flush=True)
            os.makedirs(self.prefix)  # the server starts in it
        # The server opens files for every Wine process: run it, like the cases
        # marked no-file-access, without root's power to read any file.
        server = [WINESERVER, "-p"]
        if os.geteuid() == 0:
            server = run_case.NO_FILE_ACCESS + server
        subprocess.run(server, env=self.env, check=True)
        self.wine("wineboot", "-i", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.register()
        self.code_page = self.ansi_code_page()

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, check=False)

    def register(self):
        dll = windows_path(os.path.join(self.build, "scripted_lspx.dll"))
        self.wine("regsvr32", "/s", dll, check=True)

    def ansi_code_page(self):
        out = self.wine("reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
                        "/v", "ACP", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        match = re.search(rb"ACP\s+REG_SZ\s+(\d+)", out)
        return "cp" + match.group(1).decode() if match else "cp1252"

    # --- one case ----------------------------------------------------------------
    def drive_c(self, work):
        return self.drive_c_root + "/"

    def program(self):
        return os.path.join(self.build, "TRNBATCH.exe")

    def command(self, args, program=None):
        return [WINE, program or self.program()] + args

    def environment(self, env, registry_file):
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all")
        env.pop("COM_CLASS_REGISTRY", None)
        # Wine takes its search path from WINEPATH, in Windows names, not from PATH.
        if env.get("PATH") != os.environ.get("PATH"):
            env["WINEPATH"] = ";".join(windows_path(p) for p in env["PATH"].split(":") if p)

    def registry(self, text, work):
        """Registers the classes as the case's registry file lists them."""
        listed = {}
        for line in text.decode().splitlines():
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                clsid, _, library = line.partition("=")
                library = library.strip()
                if library.endswith(".so"):
                    library = library[:-3] + ".dll"
                listed[clsid.strip().upper()] = windows_path(library)
        for clsid in run_case.class_identifiers(self.build).values():
            key = "HKCR\\CLSID\\%s" % clsid
            if clsid in listed:
                self.wine("reg", "add", key + "\\InprocServer32", "/ve", "/d", listed[clsid],
                          "/f", stdout=subprocess.DEVNULL, check=True)
            else:
                self.wine("reg", "delete", key, "/f", stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        return None

    def restore_registry(self):
        self.register()

    def start_case(self, case, work):
        self.drive_c_before = set(os.listdir(self.drive_c_root))

    def before_run(self, case, work):
        hold = run_case.read(case, "hold")
        if hold is not None:
            name, access, share = hold.decode().split()
            ready = os.path.join(work, "held")
            holder = subprocess.Popen(
                [WINE, os.path.join(self.build, "hold_file.exe"), name, access, share, ready],
                env=self.env, stdin=subprocess.PIPE)
            self.holders.append(holder)
            deadline = time.time() + 30
            while not os.path.exists(ready):
                if holder.poll() is not None or time.time() > deadline:
                    raise RuntimeError("hold_file did not open %s" % name)
                time.sleep(0.05)

    def finish(self):
        for holder in self.holders:
            holder.stdin.close()
            holder.wait(timeout=30)
        self.holders = []
        # What the case made on drive C: goes with it.
        for entry in set(os.listdir(self.drive_c_root)) - self.drive_c_before:
            path = os.path.join(self.drive_c_root, entry)
            subprocess.run(["chmod", "-R", "u+rwx", path], check=False)
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)

    def normalise(self, data, actual_stdout=False):
        for _, _, report_only, how in NORMALISATIONS:
            if actual_stdout or not report_only:
                data = how(data, self.code_page)
        return data


def cases(names):
    found = []
    for directory in ("cases", "wine-cases"):
        root = os.path.join(HERE, directory)
        if not os.path.isdir(root):
            continue
        for name in sorted(os.listdir(root)):
            if not names or name in names:
                found.append(os.path.join(root, name))
    return found


def main():
    build = os.path.abspath(sys.argv[1])
    platform = Wine(build)
    platform.start()
    failed = []
    ran = 0
    try:
        for case in cases(sys.argv[2:]):
            if not run_case.runs_on(case, platform):
                continue
            ran += 1
            failures = run_case.run(case, platform)
            name = os.path.basename(case)
            if failures and platform.last_run == (1, b""):
                # TRNBATCH never ends with 1 without its report: Wine itself failed to
                # start the program (seen now and then on a fresh prefix). Once more.
                print("%-60s Wine did not start it; running it again" % name, flush=True)
                failures = run_case.run(case, platform)
            print("%-60s %s" % (name, "FAILED" if failures else "ok"), flush=True)
            for failure in failures:
                sys.stderr.write("FAIL %s: %s\n" % (name, failure))
            if failures:
                failed.append(name)
    finally:
        platform.stop()
    print("%d of %d cases passed under Wine" % (ran - len(failed), ran))
    for name in failed:
        print("failed: %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
