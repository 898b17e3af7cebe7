#!/bin/sh
# Builds TRNBATCH.exe, lspx.dll, lspx-admin.exe and the scripted component for
# Windows with mingw-w64, once, against the libraries built from Debian's source
# packages, and tests them under Wine, against the same expected files as Linux.
# lspx_wine.py compares with the Linux build in build/ (scripts/test.sh makes it).
set -e
cd "$(dirname "$0")/.."
# googletest before the build is configured: the seam's tests build from its sources.
sh scripts/install-packages.sh cmake make python3 g++-mingw-w64-x86-64-posix wine64 \
  googletest
deps=${XDG_CACHE_HOME:-$HOME/.cache}/trnbatch-windows-deps
# The libraries (built, or reused from the cache), their imports, and libpq.dll's
# TLS against a server that takes nothing else.
bash scripts/test-windows-deps.sh "$deps"
sh scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DTRNBATCH_WINDOWS_DEPS="$deps"
# A system file crosses platforms: the Linux tools make and read it too, built here
# where no Linux build is there yet.
[ -x build/lspx-admin ] || sh scripts/build.sh build
# lspx.dll registered by regsvr32, lspx-admin.exe and TRNBATCH.exe giving Linux's
# bytes; the engine's platform seam for Windows, its own tests.
python3 tests/wine/lspx_wine.py build-windows build
sh scripts/test-windows-seam.sh build-windows
python3 tests/wine/check_version.py build-windows/TRNBATCH.exe
python3 tests/e2e/run_wine.py build-windows
# The installer: made from the Windows build with its libraries, then installed,
# used from another folder and uninstalled in a Wine prefix of its own.
sh scripts/install-packages.sh wixl msitools
cmake --build build-windows --target msi
python3 tests/msi/run_msi.py build-windows
# The transfer suites through TRNBATCH.exe with lspx.dll registered, in one Wine
# prefix for all.
python3 tests/lspx/e2e/wine_suites.py build-windows build
