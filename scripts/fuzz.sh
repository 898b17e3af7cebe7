#!/bin/sh
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer on) and runs
# each for a while: scripts/fuzz.sh [SECONDS-EACH]
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
sh scripts/install-packages.sh clang libclang-rt-14-dev cmake make pkg-config libgtest-dev \
  python3 libsqlite3-dev libcsv-dev libsodium-dev libxlsxwriter-dev libzip-dev libexpat1-dev \
 
CC=clang CXX=clang++ sh scripts/build.sh build-fuzz -DTRNBATCH_FUZZ=ON -DTRNBATCH_SANITIZE=ON
for target in request scenario records convert codepage xlsx; do
  mkdir -p "build-fuzz/corpus/$target"
  "build-fuzz/fuzz_$target" -max_total_time="$seconds" "build-fuzz/corpus/$target" \
    "tests/fuzz/seeds/$target"
done
