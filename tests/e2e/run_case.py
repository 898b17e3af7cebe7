#!/usr/bin/env python3
"""Runs TRNBATCH on one end-to-end case and compares what it did with what the case
expects: standard output byte for byte, the exit status, and the scripted
component's call log.

A case is a directory of files:
  args          the command-line arguments, one per line (an empty line is an
                empty argument); required
  scenario.ini  the scripted component's scenario; the driver adds its [Log]
  stdout        the exact bytes expected on standard output (CR LF line ends)
  exit          the expected exit status
  calls         the expected call log; without it, a log that exists must end
                with "live objects: 0"
  setup         shell commands run in the work directory before the run
  registry      the class registry to use in place of build/scripted-classes.reg
  env           extra environment, KEY=VALUE lines
  output        "devfull" or "closed-pipe": standard output that cannot be
                written; only the status and the call log are compared
  no-file-access  present: run without the power to read files whatever their
                mode (dropped when running as root, which has it)
  platforms     the platforms the case is for, when not all ("linux", "wine"),
                with the reason on the lines after
  executable    a folder of the work directory: the program runs as a copy put
                there (before the setup), so that the folder beside the
                executable is the case's own and the build tree stays as it is

The setup runs with DRIVE_C set to what the program takes "C:\\" to name, so that
"${DRIVE_C}file" is the file a drive-qualified argument "C:\\file" opens on every
platform (a file of that very name in the work directory, where names have no
drives).

In stdout, a line "${INCLUDE name}" stands for the bytes of fragments/name, a block
that many cases share (the usage text, the product level lines ...).
In args, stdout, calls, registry and env, ${WORK} stands for the work directory
(the current directory of the run) and ${BUILD} for the build directory; in
registry, ${DatabaseTransfer} and ${ProductInfo} stand for the classes' identifiers
(build/lspx-classes.txt, written by the build from the one place they stand). In stdout,
${ELAPSED} stands for any elapsed time "H hours M minutes S.mmm seconds (Nms)" and
${MS} for any three digits.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ELAPSED = rb"\d+ hours \d+ minutes \d+\.\d{3} seconds \(\d+ms\)"
FRAGMENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fragments")


def read(case, name):
    path = os.path.join(case, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def class_identifiers(build):
    """The lspx classes' identifiers by class name, as the build wrote them."""
    classes = {}
    with open(os.path.join(build, "lspx-classes.txt")) as f:
        for line in f:
            name, _, clsid = line.partition("=")
            classes[name.strip()] = clsid.strip()
    return classes


def substitute(data, work, build):
    data = data.replace(b"${WORK}", work.encode()).replace(b"${BUILD}", build.encode())
    for name, clsid in class_identifiers(build).items():
        data = data.replace(b"${%s}" % name.encode(), clsid.encode())
    return data


def include_fragments(data):
    def fragment(match):
        with open(os.path.join(FRAGMENTS, match.group(1).decode()), "rb") as f:
            return f.read()
    return re.sub(rb"\$\{INCLUDE ([\w.-]+)\}\r?\n", fragment, data)


PATTERNS = {b"${ELAPSED}": ELAPSED, b"${MS}": rb"\d{3}"}


def expected_pattern(data, work, build):
    """A regular expression for expected output: literal but for the patterns."""
    parts = re.split(rb"(\$\{ELAPSED\}|\$\{MS\})", substitute(data, work, build))
    return b"\\A" + b"".join(PATTERNS.get(p) or re.escape(p) for p in parts) + b"\\Z"


def show(label, data):
    sys.stderr.write("--- %s ---\n%r\n" % (label, data))


class Linux:
    """The Linux build: build/TRNBATCH on the project's own platform layer."""

    name = "linux"

    def __init__(self, build):
        self.build = build

    def drive_c(self, work):
        return "C:\\"

    def program(self):
        return os.path.join(self.build, "TRNBATCH")

    def command(self, args, program=None):
        return [program or self.program()] + args

    def environment(self, env, registry_file):
        env["COM_CLASS_REGISTRY"] = registry_file or os.path.join(
            self.build, "scripted-classes.reg")

    def registry(self, text, work):
        """The case's class registry, as a file named by COM_CLASS_REGISTRY."""
        path = os.path.join(work, "case-classes.reg")
        with open(path, "wb") as f:
            f.write(text)
        return path

    def restore_registry(self):
        pass

    def start_case(self, case, work):
        pass

    def before_run(self, case, work):
        pass

    def normalise(self, data, actual_stdout=False):
        return data

    def finish(self):
        pass


def parse_args(text):
    args = text.split("\n")
    if args and args[-1] == "":
        args.pop()
    return args


def run(case, platform):
    """Runs one case on `platform`; returns the list of its failures."""
    work = os.path.realpath(tempfile.mkdtemp(prefix="trnbatch-e2e-"))
    try:
        platform.start_case(case, work)
        return run_in(case, platform, work)
    finally:
        platform.finish()
        subprocess.run(["chmod", "-R", "u+rwx", work], check=False)
        shutil.rmtree(work, ignore_errors=True)


def run_in(case, platform, work):
    build = platform.build
    args = parse_args(substitute(read(case, "args"), work, build).decode())

    env = dict(os.environ)
    env.pop("LSPX_SCENARIO", None)
    log = os.path.join(work, "calls.log")
    scenario = read(case, "scenario.ini")
    if scenario is not None:
        path = os.path.join(work, "scenario.ini")
        with open(path, "wb") as f:
            f.write(scenario + b"\n[Log]\nPath = " + log.encode() + b"\n")
        env["LSPX_SCENARIO"] = path
    registry = read(case, "registry")
    registry_file = None
    if registry is not None:
        registry_file = platform.registry(substitute(registry, work, build), work)
    extra = read(case, "env")
    if extra is not None:
        for line in substitute(extra, work, build).decode().splitlines():
            if line.strip():
                key, _, value = line.partition("=")
                env[key] = value
    platform.environment(env, registry_file)

    program = None
    folder = read(case, "executable")
    if folder is not None:
        folder = os.path.join(work, folder.decode().strip())
        os.makedirs(folder, exist_ok=True)
        program = shutil.copy2(platform.program(), folder)

    setup = read(case, "setup")
    if setup is not None:
        setup_env = dict(env, DRIVE_C=platform.drive_c(work))
        subprocess.run(["sh", "-e", "-c", substitute(setup, work, build).decode()],
                       cwd=work, env=setup_env, check=True)

    platform.before_run(case, work)
    command = platform.command(args, program)
    if read(case, "no-file-access") is not None and os.geteuid() == 0:
        command = NO_FILE_ACCESS + command

    try:
        output = (read(case, "output") or b"").strip()
        if output == b"devfull":
            with open("/dev/full", "wb") as full:
                status = subprocess.run(command, cwd=work, env=env, stdout=full).returncode
            stdout = None
        elif output == b"closed-pipe":
            read_end, write_end = os.pipe()
            os.close(read_end)
            status = subprocess.run(command, cwd=work, env=env, stdout=write_end).returncode
            os.close(write_end)
            stdout = None
        else:
            result = subprocess.run(command, cwd=work, env=env, stdout=subprocess.PIPE)
            status = result.returncode
            stdout = platform.normalise(result.stdout, actual_stdout=True)
    finally:
        if registry is not None:
            platform.restore_registry()
    platform.last_run = (status, stdout)

    failures = []
    expected_exit = int(read(case, "exit").decode().strip())
    if status != expected_exit:
        failures.append("exit status %d, expected %d" % (status, expected_exit))
    expected_stdout = read(case, "stdout")
    if stdout is not None and expected_stdout is not None:
        expected_stdout = platform.normalise(
            substitute(include_fragments(expected_stdout), work, build))
        if not re.match(expected_pattern(expected_stdout, work, build), stdout, re.S):
            failures.append("standard output differs")
            show("expected stdout", expected_stdout)
            show("actual stdout", stdout)
    calls = open(log, "rb").read() if os.path.exists(log) else None
    expected_calls = read(case, "calls")
    if expected_calls is not None:
        expected_calls = platform.normalise(substitute(expected_calls, work, build))
        calls = b"" if calls is None else platform.normalise(calls)  # none: nothing called
        if calls != expected_calls:
            failures.append("call log differs")
            show("expected calls", expected_calls)
            show("actual calls", calls)
    elif calls is not None and not calls.endswith(b"live objects: 0\n"):
        failures.append("call log does not end with live objects: 0")
        show("actual calls", calls)
    return failures


# Reading files whatever their mode is a power root has; these cases run without it.
NO_FILE_ACCESS = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                  "--bounding-set=-dac_override,-dac_read_search"]


def runs_on(case, platform):
    platforms = read(case, "platforms")
    return platforms is None or platform.name in platforms.decode().splitlines()[0].split()


def main():
    case, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    platform = Linux(build)
    if not runs_on(case, platform):
        print("not a case for %s" % platform.name)
        return 0
    failures = run(case, platform)
    for failure in failures:
        sys.stderr.write("FAIL %s: %s\n" % (os.path.basename(case), failure))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
