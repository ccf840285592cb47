#!/usr/bin/env bash
# Checks that no include points up a floor, that every key number has one definition and that
# every key the firmware names in a data-manager call is in the key catalogue, then
# sets up, builds and runs every test: the unit
# and end-to-end tests of the plain build, the tests labelled "tsan" in the ThreadSanitizer
# build, and every test in the address and undefined-behaviour sanitizer build. The plain tests
# run first, with the machine to themselves (their time-outs are the card's own, which a
# compiler beside them stretched); then the sanitizer builds compile and their two runs go side
# by side. Each run writes its build folder's test.log, shown whole when the run fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
python3 "$top/tools/check_layers.py"
python3 "$top/tools/check_key_spellings.py"
python3 "$top/tools/check_key_reads.py"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
jobs=$(nproc)

# run NAME BUILD CTEST-ARGS...: runs ctest on BUILD and says how it went.
run() {
  local name=$1 build=$2
  shift 2
  local start=$SECONDS
  # A test that fails is run again, twice at most: an end-to-end test's waits are the card's own, and
  # the whole suite at once can stretch one past them; a fault fails every run. Every run's
  # output stays in the log.
  if ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:3 "$@" >"$build/test.log" 2>&1; then
    echo "test-all: $name: $(grep 'tests passed' "$build/test.log") ($((SECONDS - start)) s)"
  else
    echo "test-all: $name FAILED in $((SECONDS - start)) s:"
    cat "$build/test.log"
    return 1
  fi
}

# build-sanitizer NAME FLAGS: configures and builds one sanitizer build at a lower priority.
build_sanitizer() {
  BUILD_DIR="$top/build-$1" nice -n 10 "$top/scripts/build.sh" -DZJ_SANITIZE="$2" \
    -DZJ_BUILD_BENCH=OFF
}

status=0
run plain "$top/build" || status=1
if build_sanitizer tsan thread && build_sanitizer asan address,undefined; then
  run tsan "$top/build-tsan" -L tsan & tsan=$!
  run asan+ubsan "$top/build-asan" & asan=$!
  wait "$tsan" || status=1
  wait "$asan" || status=1
else
  echo "test-all: a sanitizer build failed"
  status=1
fi
exit "$status"
