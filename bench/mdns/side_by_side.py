#!/usr/bin/env python3
"""Multicast DNS announcement side by side with avahi-daemon: the time from the moment the
responder's interface has its IPv4 address to the moment `avahi-browse` in the client namespace
lists its IPP service over IPv4. The card gets its address from its debug console; the reference is
avahi-daemon in a second card namespace of the same layout, publishing IPP, LPD and 9100 from
a static service file, and its address is put on its wire. Rounds alternate card and
avahi-daemon. Prints every round, the medians and the ratio avahi-daemon / card (above 1:
the card is faster).

Run as root from the build tree:
  bench/mdns/side_by_side.py [--runs 3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import avahi, netns  # noqa: E402
from table import row  # noqa: E402

SERVICES = """<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Reference Printer [0A0B0C]</name>
  <service><type>_ipp._tcp</type><port>631</port><txt-record>txtvers=1</txt-record><txt-record>qtotal=1</txt-record><txt-record>rp=ipp/port1</txt-record></service>
  <service><type>_printer._tcp</type><port>515</port><txt-record>txtvers=1</txt-record><txt-record>rp=RAW</txt-record></service>
  <service><type>_pdl-datastream._tcp</type><port>9100</port><txt-record>txtvers=1</txt-record></service>
</service-group>
"""


def seen_after(watcher, deadline=30):
    """The moment the watcher prints the service added over IPv4, or None. A responder whose
    IPv6 link-local address came first may be seen over IPv6 before the measured IPv4 address."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        line = watcher.stdout.readline()
        fields = line.split(";")
        if line.startswith("+") and len(fields) > 2 and fields[2] == "IPv4":
            return time.monotonic()
        if not line:
            return None
    return None


def card_round(tag):
    with netns.Pair(tag, card_address=False) as net, avahi.Client(net.lan, net.BRIDGE) as client, \
            Card(prefix=net.prefix()) as card:
        assert card.ctl("printer", "wait", "registered", "20").startswith("ok")
        card.wait_for("placeholders in use", timeout=60)
        watcher = client.popen("avahi-browse", "-p", "_ipp._tcp", stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)   # the browser is up before the card has an address
        out = card.debug("ipv4 %s/%d" % (net.CARD4, net.PREFIX4))
        assert "ipv4: committed" in out, out
        while net.CARD4 not in net.card_ipv4():
            time.sleep(0.005)
        start = time.monotonic()
        seen = seen_after(watcher)
        watcher.terminate()
        return None if seen is None else seen - start


def reference_round(tag, services):
    with netns.Pair(tag, card_address=False) as net, avahi.Client(net.lan, net.BRIDGE) as client, \
            avahi.Client(net.card, net.WIRE, host="NQXref", services=services):
        watcher = client.popen("avahi-browse", "-p", "_ipp._tcp", stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        subprocess.run(["ip", "-n", net.card, "addr", "add", "%s/%d" % (net.CARD4, net.PREFIX4), "dev", net.WIRE],
                       check=True)
        start = time.monotonic()
        seen = seen_after(watcher)
        watcher.terminate()
        return None if seen is None else seen - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    services = tempfile.mkdtemp(prefix="mdns-bench-")
    with open(os.path.join(services, "printer.service"), "w") as f:
        f.write(SERVICES)
    card, ref = [], []
    for i in range(args.runs):
        c = card_round("mdnsb%d" % i)
        r = reference_round("mdnsr%d" % i, services)
        print("round %d: card %s s, avahi-daemon %s s" % (i + 1, "%.3f" % c if c else "-", "%.3f" % r if r else "-"),
              flush=True)
        if c:
            card.append(c)
        if r:
            ref.append(r)
    if card and ref:
        mc, mr = statistics.median(card), statistics.median(ref)
        print("median: card %.3f s, avahi-daemon %.3f s, ratio avahi-daemon / card %.2f" % (mc, mr, mr / mc))
        row("time until avahi-browse sees the IPP service, card / avahi-daemon", mc, mr, "s", "lower", args.runs)
    else:
        print("no complete measure: card %s, avahi-daemon %s" % (card, ref))
        sys.exit(1)


if __name__ == "__main__":
    main()
