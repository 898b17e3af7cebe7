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
sh "$ROOT/scripts/install-packages.sh" wine64
CACHE=$(cd "$CACHE" && pwd)

folder() {
  awk -v p="$1" '$1 == p { print $2 }' "$CACHE/selected.txt"
}
SQLITE=$CACHE/$(folder sqlite3)
SODIUM=$CACHE/$(folder libsodium)
CSV=$CACHE/$(folder libcsv)
PQ=$CACHE/$(folder postgresql-15)

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WORK=$(mktemp -d)
export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all
cleanup() {
  if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# SODIUM_STATIC: the static library, not the DLL's imports.
$HOST-gcc-posix -O2 -Wall -Wextra -Werror -DSODIUM_STATIC \
  -I"$SQLITE/include" -I"$SODIUM/include" -I"$CSV/include" -I"$PQ/include" \
  "$ROOT/tests/windows-deps/smoke.c" -o "$WORK/smoke.exe" -static-libgcc \
  "$SQLITE/lib/libsqlite3.a" "$SODIUM/lib/libsodium.a" "$CSV/lib/libcsv.dll.a" \
  "$PQ/lib/libpq.dll.a"
cp "$CSV"/bin/*.dll "$PQ"/bin/*.dll "$WORK/"

# Windows' own libraries, and the DLLs shipped beside the program.
SYSTEM="advapi32.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll secur32.dll
  shell32.dll user32.dll ws2_32.dll"
SHIPPED=$(cd "$WORK" && ls ./*.dll | sed 's|^\./||' | tr 'A-Z' 'a-z')
bad=0
for file in "$WORK/smoke.exe" "$WORK"/*.dll; do
  imports=$($HOST-objdump -p "$file" | awk '/DLL Name:/ { print $3 }')
  echo "$(basename "$file") imports: $(echo $imports)"
  for dll in $imports; do
    case " $(echo $SYSTEM $SHIPPED) " in
      *" $(echo "$dll" | tr 'A-Z' 'a-z') "*) ;;
      *) echo "  $dll is neither Windows' own nor shipped"; bad=1 ;;
    esac
  done
done
[ "$bad" -eq 0 ]

mkdir "$WINEPREFIX"
"$WINE" wineboot -i >/dev/null 2>&1
"$WINE" "$WORK/smoke.exe"
