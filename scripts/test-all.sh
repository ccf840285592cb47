#!/usr/bin/env bash
# Checks that no include points up a floor and that every key number has one definition, then sets up, builds and runs every test: the unit
# and end-to-end tests, then the ThreadSanitizer build of the tests labelled "tsan".
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
python3 "$top/tools/check_layers.py"
python3 "$top/tools/check_key_spellings.py"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
jobs=$(nproc)
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
BUILD_DIR="$top/build-tsan" "$top/scripts/build.sh" -DZJ_SANITIZE=thread -DZJ_BUILD_BENCH=OFF
ctest --test-dir "$top/build-tsan" --output-on-failure -j "$jobs" -L tsan
