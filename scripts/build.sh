#!/bin/sh
# Configures and builds one build tree: scripts/build.sh DIRECTORY [CMAKE OPTIONS...]
set -e
cd "$(dirname "$0")/.."
directory=$1
shift
cmake -S . -B "$directory" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$directory" -j "$(nproc)"
