#!/bin/sh
# Fails, naming the lines, when a C++ file of the tree differs from what
# clang-format makes of it with the project's .clang-format.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-packages.sh clang-format git
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "Every C++ file is formatted."
