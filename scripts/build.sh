#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with every core, or $JOBS jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
