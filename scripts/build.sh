#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with every core, or $JOBS jobs: every
# target, or the targets $BUILD_TARGETS names (run-card.sh builds "card").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086  # the targets are words
cmake --build "$build" -j "${JOBS:-$(nproc)}" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
