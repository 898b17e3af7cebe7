#!/bin/sh
# Builds TRNBATCH and runs every test: once as built for users, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer on), then the Windows
# build under Wine.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-packages.sh cmake make g++ pkg-config libgtest-dev python3 util-linux \
  libsqlite3-dev libinih-dev libcsv-dev libsodium-dev
sh scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")
sh scripts/build.sh build-asan -DTRNBATCH_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)")
sh scripts/test-windows.sh
