#!/bin/sh
# Builds TRNBATCH, starts a throwaway PostgreSQL server (a cluster in a temporary
# directory, run as an unprivileged user, on a Unix socket there only, SCRAM
# passwords), makes the demonstration tables and a role, and runs the requests of
# examples/postgresql/ (the examples with only their [System] changed) through
# build/TRNBATCH. The server is stopped and removed at the end, also on failure.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh scripts/install-packages.sh cmake make g++ pkg-config libgtest-dev python3 \
  libsqlite3-dev libcsv-dev libsodium-dev libxlsxwriter-dev libzip-dev libexpat1-dev \
  libpq-dev postgresql util-linux
sh scripts/build.sh build
bin=$(pg_config --bindir)

demo=$(mktemp -d)
as_owner() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  # initdb and postgres refuse root.
  chown nobody "$demo"
  as_owner() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
fi
chmod 755 "$demo"
cleanup() {
  as_owner "$bin/pg_ctl" -D "$demo/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

admin_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$admin_password" > "$demo/pw"
[ "$(id -u)" -eq 0 ] && chown nobody "$demo/pw"
as_owner "$bin/initdb" -D "$demo/data" -U postgres --pwfile "$demo/pw" \
  --auth scram-sha-256 -E UTF8 --locale C.UTF-8 --no-sync >/dev/null
rm -f "$demo/pw"
echo "local all all scram-sha-256" > "$demo/data/pg_hba.conf"
printf "listen_addresses = ''\nunix_socket_directories = '%s'\n" "$demo" \
  >> "$demo/data/postgresql.conf"
as_owner "$bin/pg_ctl" -D "$demo/data" -l "$demo/log" -w start >/dev/null

psql_admin() {
  PGPASSWORD=$admin_password "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$demo" -U postgres "$@"
}
psql_admin -d postgres -c "CREATE ROLE \"DEMO\" LOGIN PASSWORD 'demo-password'" \
  -c "CREATE DATABASE demo"
psql_admin -d demo -f examples/demo-system.sql
# The role reaches what it is granted: the server's privileges are its permissions.
psql_admin -d demo -c 'GRANT SELECT ON customers TO "DEMO"' \
  -c 'GRANT INSERT ON orders TO "DEMO"'

mkdir "$demo/requests"
find examples -maxdepth 1 -type f -exec cp {} "$demo/requests" \;
cp examples/postgresql/* "$demo/requests"
# The examples name a primary and its standby, each with its port, over TLS; the
# demo's one server takes them all on its socket, where TLS is never used.
sed -i -e "s|^Host = .*|Host = $demo|" -e '/^Port = /d' -e '/^SSLMode = /d' \
  "$demo/requests"/*.dtf "$demo/requests"/*.dtt "$demo/requests"/*.tfr
cd "$demo/requests"

. "$root/scripts/demo-transfers.sh"
