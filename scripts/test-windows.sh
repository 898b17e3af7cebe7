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
# The installer: made from the Windows build with its libraries, then installed,
# used from another folder and uninstalled in a Wine prefix of its own.
bash scripts/build-windows-deps.sh
sh scripts/install-packages.sh wixl msitools
sh scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTRNBATCH_WINDOWS_DEPS="${XDG_CACHE_HOME:-$HOME/.cache}/trnbatch-windows-deps"
cmake --build build-windows --target msi
python3 tests/msi/run_msi.py build-windows
# The transfer suites through TRNBATCH.exe with lspx.dll registered, in one Wine
# prefix for all. A system file crosses platforms: the Linux tools make and read it
# too, built here where no Linux build is there yet.
[ -x build/lspx-admin ] || sh scripts/build.sh build
python3 tests/lspx/e2e/wine_suites.py build-windows build
