#!/bin/sh
# Builds the Debian package from build/, checks it with lintian, installs it on this
# machine with apt-get, runs the installed-tree tests against /usr (a real transfer
# with /usr/bin/TRNBATCH from another folder, the password wrapper, the installed
# README's quick start, systemd-analyze verify of the units, the scheduling guide's
# commands as written), and purges the package again, whether or not the tests pass.
#
# It changes the machine, so scripts/test.sh runs it only with TRNBATCH_TEST_PACKAGE=1,
# which .ci/run sets; it refuses to touch a trnbatch that is installed already.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
sh scripts/install-packages.sh dpkg-dev file systemd python3 binutils acl lintian
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo

if dpkg-query -W -f='${Status}' trnbatch 2>/dev/null | grep -q "installed"; then
  echo "trnbatch is installed on this machine already; the package test leaves it alone." >&2
  exit 1
fi

(cd build && rm -f trnbatch_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/trnbatch_*.deb)
dpkg-deb --field "$deb" Package Version Depends Recommends Suggests
# Debian's own checker finds no error and no warning; cmake/debian/lintian-overrides
# gives the reason beside each tag it overrides.
lintian --fail-on error,warning "$deb"

cleanup() {
  $sudo apt-get purge -y -qq trnbatch >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$root/$deb"

(cd tests/install && TRNBATCH_INSTALLED=/usr TRNBATCH_LIBRARY_DIR=lib/trnbatch \
  TRNBATCH_LIBEXEC_DIR=libexec/trnbatch python3 -m unittest -v test_install test_scheduling)

cleanup
trap - EXIT
if dpkg-query -W -f='${Status}' trnbatch 2>/dev/null | grep -q "installed"; then
  echo "apt-get purge left trnbatch installed" >&2
  exit 1
fi
for left in /usr/bin/TRNBATCH /usr/lib/trnbatch /usr/libexec/trnbatch /usr/share/doc/trnbatch; do
  if [ -e "$left" ]; then
    echo "apt-get purge left $left behind" >&2
    exit 1
  fi
done
echo "The package installed, ran and purged cleanly."
