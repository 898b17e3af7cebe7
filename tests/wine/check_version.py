#!/usr/bin/env python3
"""Checks the version record of the Windows executable, read back from the PE file
by windres: file and product version 1.0.0.7, internal and original name
TRNBATCH.EXE.

    check_version.py TRNBATCH.exe
"""
import re
import subprocess
import sys

WINDRES = "x86_64-w64-mingw32-windres"

EXPECTED = [
    r"^\s*FILEVERSION 1, 0, 0, 7$",
    r"^\s*PRODUCTVERSION 1, 0, 0, 7$",
    r'^\s*VALUE "FileVersion", "1\.0\.0\.7"$',
    r'^\s*VALUE "ProductVersion", "1\.0\.0\.7"$',
    r'^\s*VALUE "InternalName", "TRNBATCH\.EXE"$',
    r'^\s*VALUE "OriginalFilename", "TRNBATCH\.EXE"$',
]


def main():
    resources = subprocess.run([WINDRES, "-i", sys.argv[1], "-O", "rc"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout
    missing = [line for line in EXPECTED if not re.search(line, resources, re.M)]
    for line in missing:
        sys.stderr.write("version record lacks %s\n" % line)
    if not missing:
        print("version record: 1.0.0.7, TRNBATCH.EXE")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
