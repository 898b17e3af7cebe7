#!/bin/sh
# Builds the engine's platform seam for Windows and its tests (lspx_platform_tests.exe,
# with GoogleTest from Debian's own sources) against the Windows libraries, and runs
# them under Wine in a throwaway prefix, stopped and removed at the end, also when
# the tests fail. By default the build tree is its own; scripts/test-windows.sh
# passes build-windows, configured alike, so that nothing is built twice.
#
#   test-windows-seam.sh [BUILD-FOLDER] [GTEST OPTIONS...]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-windows-seam}
[ $# -gt 0 ] && shift
sh scripts/install-packages.sh cmake make g++-mingw-w64-x86-64-posix wine64 googletest
deps=${XDG_CACHE_HOME:-$HOME/.cache}/trnbatch-windows-deps
bash scripts/build-windows-deps.sh "$deps" >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTRNBATCH_WINDOWS_DEPS="$deps" >/dev/null
cmake --build "$build" -j4 --target lspx_platform_tests >/dev/null
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
"$WINE" wineboot -i >/dev/null 2>&1
"$WINE" "$build/lspx_platform_tests.exe" "$@"
