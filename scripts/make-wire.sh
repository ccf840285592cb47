#!/usr/bin/env bash
# Makes a card's wire: the veth pair whose end "wire0", in the card's namespace, the card's
# controller model reads and writes, and whose end "port0" lies in PEER_NS (the clients'
# namespace, or the card's own for a card plugged into nothing that talks). The run script and
# the tests' namespace harness both make the wire here, so that both follow one rule: the
# namespace's kernel stays off the wire. It has no addresses and no IPv6 there and answers no
# ARP request on it (every answer for the card's addresses is the card's own, through the
# model); no side hands the model super-frames or partial checksums.
#   make-wire.sh CARD_NS PEER_NS
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: make-wire.sh CARD_NS PEER_NS" >&2; exit 2; }
card_ns=$1
peer_ns=$2
quiet=(wire0)
if [ "$card_ns" = "$peer_ns" ]; then
  ip -n "$card_ns" link add wire0 type veth peer name port0
  quiet+=(port0)
else
  ip -n "$card_ns" link add wire0 type veth peer name port0 netns "$peer_ns"
fi
for dev in "${quiet[@]}"; do
  ip netns exec "$card_ns" sysctl -qw "net.ipv6.conf.$dev.disable_ipv6=1" "net.ipv4.conf.$dev.arp_ignore=8"
done
ip netns exec "$card_ns" ethtool -K wire0 tx off tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec "$peer_ns" ethtool -K port0 tx off tso off gso off gro off >/dev/null 2>&1 || true
ip -n "$card_ns" link set wire0 up
[ "$card_ns" != "$peer_ns" ] || ip -n "$card_ns" link set port0 up
