#!/bin/sh
# The demo's transfers, run in the current folder (where the requests are) through
# build/TRNBATCH as profile DEMO: a download, an upload and a query to HTML, with
# their reports and what they wrote. Sourced by demo.sh and demo-postgresql.sh with
# $root set to the project's top folder.
run() {
  echo "\$ TRNBATCH $1 DEMO ********"
  status=0
  "$root/build/TRNBATCH" "$1" DEMO demo-password || status=$?
  echo "(exit status $status)"
  echo
}

run customers.dtf
echo "customers.csv, the first lines:"
head -n 4 customers.csv
echo
run orders.dtt
run credit.tfr
echo "credit.html, the table:"
grep '<tr>' credit.html
