#!/bin/bash
# Builds the Windows dependencies (reusing the cache), links the smoke program
# against them with mingw-w64, checks that it and the DLLs that ship import
# nothing beyond Windows' own libraries, and runs it under Wine in a throwaway
# prefix.
#
#   test-windows-deps.sh [CACHE-DIR]
set -eu -o pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/trnbatch-windows-deps}
HOST=x86_64-w64-mingw32

bash "$ROOT/scripts/build-windows-deps.sh" "$CACHE"
sh "$ROOT/scripts/install-packages.sh" cmake make wine64
CACHE=$(cd "$CACHE" && pwd)

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WORK=$(mktemp -d)
export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all
cleanup() {
  if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# Linked through cmake/windows-deps.cmake, as the Windows build links them.
cmake -S "$ROOT/tests/windows-deps" -B "$WORK/build" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DTRNBATCH_WINDOWS_DEPS="$CACHE" \
  >"$WORK/cmake.log" 2>&1 || { cat "$WORK/cmake.log" >&2; exit 1; }
cmake --build "$WORK/build" >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; exit 1; }
BIN=$WORK/build

# Windows' own libraries, and the DLLs shipped beside the program.
ALLOWED=" advapi32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll secur32.dll \
shell32.dll user32.dll ws2_32.dll "
for file in "$BIN"/*.dll; do
  name=$(basename "$file")
  ALLOWED+="${name,,} "
done
bad=0
for file in "$BIN/smoke.exe" "$BIN"/*.dll; do
  imports=$($HOST-objdump -p "$file" | awk '/DLL Name:/ { print $3 }' | tr '\n' ' ')
  echo "$(basename "$file") imports: $imports"
  for dll in $imports; do
    if [[ $ALLOWED != *" ${dll,,} "* ]]; then
      echo "  $dll is neither Windows' own nor shipped" >&2
      bad=1
    fi
  done
done
[ "$bad" -eq 0 ]

mkdir "$WINEPREFIX"
"$WINE" wineboot -i >/dev/null 2>&1
"$WINE" "$BIN/smoke.exe"
