#!/usr/bin/env bash
# Sets up, builds and runs one card with its state in ./state (or $CARD_STATE). The console
# is this terminal; Ctrl-C stops the card cleanly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
state=${CARD_STATE:-$top/state}
cat <<INFO
card: state directory   $state
card: console log       $state/console.log
card: control socket    $top/build/bin/cardctl --state $state status | reset | stop
card: debug console     socat - UNIX-CONNECT:$state/skdb.sock   (prompt "ksh> ")
INFO
exec "$top/build/bin/cardhost" --state "$state" "$@"
