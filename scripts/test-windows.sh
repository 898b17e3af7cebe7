#!/bin/sh
# Builds TRNBATCH.exe and the scripted component for Windows with mingw-w64 and
# runs the end-to-end cases under Wine, against the same expected files as Linux.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-packages.sh cmake make python3 g++-mingw-w64-x86-64-posix wine64
sh scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
python3 tests/wine/check_version.py build-windows/TRNBATCH.exe
python3 tests/e2e/run_wine.py build-windows
# The engine's platform seam for Windows, its own tests under Wine.
sh scripts/test-windows-seam.sh
