#!/bin/sh
# Builds TRNBATCH and runs one transfer request, showing its report and exit status.
# The transfer is played by the scripted stand-in for the transfer library.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-packages.sh cmake make g++ libgtest-dev python3
sh scripts/build.sh build
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
printf 'request for the demonstration\n' > "$demo/orders.dtf"
cat > "$demo/scenario.ini" <<'SCENARIO'
[ProductInfo]
Version = 5
Release = 1
Modification = 0
ServicePack = PX40586
[DatabaseTransfer]
Password = secret
Status = 1
DurationMs = 250
[Results]
CompletionTime = 46378.4375
RowsTransferred = 1200
DataWarningsOccurred = -1
DataError1 = 1,17,3
DataError2 = 2,940,5
SCENARIO
cd "$demo"
status=0
COM_CLASS_REGISTRY="$OLDPWD/build/scripted-classes.reg" LSPX_SCENARIO="$demo/scenario.ini" \
  "$OLDPWD/build/TRNBATCH" orders.dtf DEMO secret || status=$?
echo "TRNBATCH exited with status $status"
