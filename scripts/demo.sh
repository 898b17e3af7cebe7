#!/bin/sh
# Builds TRNBATCH and the stand-in lspx library, makes a demonstration system (a
# SQLite database with two tables and a profile), and runs real transfers through
# build/TRNBATCH: a download, an upload and a query to HTML, with their reports.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh scripts/install-packages.sh cmake make g++ pkg-config libgtest-dev python3 \
  libsqlite3-dev libcsv-dev libsodium-dev libxlsxwriter-dev libzip-dev libexpat1-dev \
  libpq-dev
sh scripts/build.sh build

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
find examples -maxdepth 1 -type f -exec cp {} "$demo" \;
cd "$demo"
"$root/build/lspx-admin" create demo.db
python3 -c 'import sqlite3, sys; db = sqlite3.connect("demo.db"); db.executescript(open("demo-system.sql", encoding="utf-8").read()); db.commit()'
# The password comes from standard input here; at a terminal lspx-admin asks for it.
echo 'demo-password' | "$root/build/lspx-admin" add demo.db DEMO
# A new profile reaches nothing until it is granted what it transfers.
"$root/build/lspx-admin" grant demo.db DEMO download customers
"$root/build/lspx-admin" grant demo.db DEMO upload orders

. "$root/scripts/demo-transfers.sh"
