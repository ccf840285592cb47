#!/usr/bin/env bash
# Sets up, builds and runs one card with its state in ./state (or $CARD_STATE), on its own
# network: the card in the namespace $CARD_NS (its LAN port is "card0"), clients in $LAN_NS
# behind the bridge "br0". The card gets the manual address $CARD_ADDRESS. The console is this
# terminal; Ctrl-C stops the card, and the namespaces go with it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
state=${CARD_STATE:-$top/state}
card_ns=${CARD_NS:-card}
lan_ns=${LAN_NS:-lan}
card_address=${CARD_ADDRESS:-10.10.0.2/24}
lan_address=${LAN_ADDRESS:-10.10.0.1/24}
card_ip=${card_address%/*}
bin=$top/build/bin

if [ "$(id -u)" -ne 0 ]; then
  echo "run-card: the card's network needs root (network namespaces); run it with sudo" >&2
  exit 1
fi

remove_network() {
  for ns in "$card_ns" "$lan_ns"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
}

make_network() {
  remove_network
  ip netns add "$card_ns"
  ip netns add "$lan_ns"
  ip -n "$card_ns" link set lo up
  ip -n "$lan_ns" link set lo up
  ip -n "$card_ns" link add card0 type veth peer name wire0 netns "$lan_ns"
  ip -n "$lan_ns" link add br0 type bridge
  ip -n "$lan_ns" link set wire0 master br0
  ip -n "$lan_ns" addr add "$lan_address" dev br0
  ip -n "$lan_ns" link set wire0 up
  ip -n "$lan_ns" link set br0 up
}

# Gives the running card its manual address through the debug console, then says where
# each service is reached.
configure_card() {
  for _ in $(seq 1 300); do
    if [ -S "$state/skdb.sock" ] &&
       printf 'ipv4 %s\nexit\n' "$card_address" |
         socat -t 5 - "UNIX-CONNECT:$state/skdb.sock" 2>/dev/null | grep -q "ipv4: committed"; then
      cat <<INFO

card: address            $card_address on card0 (namespace $card_ns)
card: print to port 9100 ip netns exec $lan_ns nc -N $card_ip 9100 < FILE
card: jobs land in       $state/printer/jobs/
card: SNMP               ip netns exec $lan_ns snmpwalk -v2c -c mordex $card_ip
INFO
      return 0
    fi
    sleep 0.2
  done
  echo "run-card: the card did not take the address $card_address" >&2
}

make_network
trap remove_network EXIT
trap "exit 130" INT TERM
mkdir -p "$state"
cat <<INFO
card: state directory    $state
card: console log        $state/console.log
card: control socket     $bin/cardctl --state $state status | reset | stop
card: debug console      socat - UNIX-CONNECT:$state/skdb.sock   (prompt "ksh> ")
INFO
configure_card &
ip netns exec "$card_ns" "$bin/cardhost" --state "$state" "$@"
