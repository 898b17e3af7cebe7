#!/bin/bash
# Builds the Windows dependencies (reusing the cache), links the smoke program
# and the spreadsheet libraries' check against them with mingw-w64, checks that it and the DLLs that ship import
# nothing beyond Windows' own libraries, and runs it under Wine in a throwaway
# prefix, against a throwaway PostgreSQL server of its own that takes TLS
# connections only. SQLite must be built with the Linux library's options, so
# that a request behaves the same on both.
#
#   test-windows-deps.sh [CACHE-DIR]
set -eu -o pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/trnbatch-windows-deps}
HOST=x86_64-w64-mingw32

bash "$ROOT/scripts/build-windows-deps.sh" "$CACHE"
sh "$ROOT/scripts/install-packages.sh" cmake make wine64 postgresql openssl util-linux \
  python3 sqlite3
CACHE=$(cd "$CACHE" && pwd)

WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
WORK=$(mktemp -d)
export WINEPREFIX=$WORK/wineprefix WINEDEBUG=-all
PGPID=
cleanup() {
  if [ -d "$WINEPREFIX" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  if [ -n "$PGPID" ]; then
    kill -QUIT "$PGPID" 2>/dev/null || true
    wait "$PGPID" 2>/dev/null || true
  fi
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
for file in "$BIN/smoke.exe" "$BIN/spreadsheet.exe" "$BIN"/*.dll; do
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

# The server: SCRAM over TLS on a loopback port, nothing else accepted; run as
# nobody where this is root, since initdb and postgres refuse root.
PG=$WORK/pg
AS_OWNER=(setpriv)
mkdir "$PG"
chmod 755 "$WORK"
PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$PASSWORD" >"$PG/pw"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 \
  -keyout "$PG/server.key" -out "$PG/server.crt" 2>/dev/null
chmod 600 "$PG/server.key" "$PG/pw"
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$PG"
  AS_OWNER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
PGBIN=$(pg_config --bindir)
"${AS_OWNER[@]}" "$PGBIN/initdb" -D "$PG/data" -U postgres --pwfile "$PG/pw" \
  --auth scram-sha-256 -E UTF8 --locale C.UTF-8 --no-sync >"$WORK/initdb.log" 2>&1 ||
  { cat "$WORK/initdb.log" >&2; exit 1; }
rm "$PG/pw"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "hostssl all all 127.0.0.1/32 scram-sha-256" >"$PG/data/pg_hba.conf"
{
  echo "listen_addresses = '127.0.0.1'"
  echo "port = $PORT"
  echo "unix_socket_directories = '$PG'"
  echo "ssl = on"
  echo "ssl_cert_file = '$PG/server.crt'"
  echo "ssl_key_file = '$PG/server.key'"
  echo "fsync = off"
} >>"$PG/data/postgresql.conf"
# The server dies with this script even where its cleanup cannot run.
"${AS_OWNER[@]}" --pdeathsig INT "$PGBIN/postgres" -D "$PG/data" >"$WORK/postgres.log" 2>&1 &
PGPID=$!
for _ in $(seq 600); do
  "$PGBIN/pg_isready" -q -h 127.0.0.1 -p "$PORT" && break
  kill -0 "$PGPID" 2>/dev/null || break
  sleep 0.1
done
"$PGBIN/pg_isready" -q -h 127.0.0.1 -p "$PORT" ||
  { echo "the test server did not start:" >&2; cat "$WORK/postgres.log" >&2; exit 1; }

mkdir "$WINEPREFIX"
"$WINE" wineboot -i >/dev/null 2>&1
# Options that name the compiler or the platform's own mutexes and maths differ
# by nature; every other one must match.
sqlite_options() {
  tr -d '\r' | grep -v '^COMPILER=\|^MUTEX_\|^HAVE_ISNAN$' | sort
}
sqlite3 :memory: 'PRAGMA compile_options' | sqlite_options >"$WORK/linux-options"
"$WINE" "$BIN/smoke.exe" --sqlite-options | sqlite_options >"$WORK/windows-options"
if ! diff -u "$WORK/linux-options" "$WORK/windows-options" >"$WORK/options.diff"; then
  echo "SQLite's compile options differ from Linux's (- Linux, + Windows):" >&2
  tail -n +3 "$WORK/options.diff" >&2
  exit 1
fi
echo "SQLite's compile options: those of Linux's libsqlite3"
PGPASSWORD=$PASSWORD "$WINE" "$BIN/smoke.exe" \
  "host=127.0.0.1 port=$PORT user=postgres dbname=postgres sslmode=require connect_timeout=10"
"$WINE" "$BIN/spreadsheet.exe"
