#!/usr/bin/env python3
"""Time from link-up to a bound DHCPv4 address against dnsmasq, the card beside dhclient
(isc-dhcp-client) in the same namespace layout: the cable is pulled, the client starts, and
the clock runs from plugging it in until the card's interface has the lease (for dhclient,
until `dhclient -1` has bound on the card namespace's end of the wire). Prints every round,
the medians and the ratio card / dhclient (above 1: the card is slower).

With --learned the card has learned its user class from the printer before the rounds (as a
card in service has: the record and its ready flag are kept), so its first DISCOVER already
carries it; without, every round is the card's first DHCP start, which sends the class
"Unknown" first and starts DHCP again once the printer has told its serial number.

Run as root from the source tree:
  bench/dhcp/link_up_to_lease.py [--runs 3] [--learned]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from table import row  # noqa: E402


def dnsmasq(net, tmp):
    return net.lan_popen("dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--user=root",
                         "--interface=br0", "--bind-interfaces",
                         "--dhcp-range=10.77.0.100,10.77.0.150,255.255.255.0,10m",
                         "--dhcp-leasefile=" + os.path.join(tmp, "leases"),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def card_round(base, tmp):
    with netns.Pair("bench-dhcp", card_address=False) as net:
        server = dnsmasq(net, tmp)
        state = os.path.join(tmp, "state-%d" % time.monotonic_ns())
        shutil.copytree(base, state)
        net.set_link(False)
        try:
            with Card(prefix=net.prefix(), state=state) as card:
                card.wait_for("placeholders in use", timeout=60)
                time.sleep(2)
                t0 = time.monotonic()
                net.set_link(True)
                if not eventually(lambda: any(a.startswith("10.77.0.1") for a in net.card_ipv4()), 90, 0.05):
                    raise SystemExit("the card did not bind")
                return time.monotonic() - t0
        finally:
            server.terminate()
            server.wait()


def dhclient_round(tmp):
    with netns.Pair("bench-dhcl", card_address=False) as net:
        server = dnsmasq(net, tmp)
        net.set_link(False)
        try:
            lease = os.path.join(tmp, "dhclient.leases")
            open(lease, "w").close()
            t0 = time.monotonic()
            net.set_link(True)
            r = net.in_card("dhclient", "-1", "-sf", "/bin/true", "-lf", lease, "-pf",
                            os.path.join(tmp, "dhclient.pid"), net.WIRE, timeout=120)
            if r.returncode != 0:
                raise SystemExit("dhclient did not bind: " + r.stderr)
            return time.monotonic() - t0
        finally:
            server.terminate()
            server.wait()
            net.in_card("dhclient", "-x", "-pf", os.path.join(tmp, "dhclient.pid"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--learned", action="store_true")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="bench-dhcp-")
    base = os.path.join(tmp, "base")
    with netns.Solo("bench-dhcp-base") as solo:
        with Card(prefix=solo.prefix(), state=base, keep_state=True) as card:
            card.wait_for("placeholders in use", timeout=60)
            card.debug("dm set 0x88011026 16", "dm sync", timeout=90)
        if args.learned:
            # DHCP runs (without a server) until the printer has told its serial number.
            with Card(prefix=solo.prefix(), state=base, keep_state=True) as card:
                ready = lambda: "= 1" in card.debug("dm get 0x88012105")
                if not eventually(ready, 60):
                    raise SystemExit("the card did not learn its user class")
                card.debug("dm sync", timeout=90)
    cards, refs = [], []
    for i in range(args.runs):
        cards.append(card_round(base, tmp))
        refs.append(dhclient_round(tmp))
        print("round %d: card %.2f s, dhclient %.2f s" % (i + 1, cards[-1], refs[-1]), flush=True)
    c, r = statistics.median(cards), statistics.median(refs)
    print("median: card %.2f s, dhclient %.2f s, card / dhclient %.2f" % (c, r, c / r))
    row("link up to DHCP lease, card / dhclient", c, r, "s", "lower", args.runs)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
