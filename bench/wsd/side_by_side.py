#!/usr/bin/env python3
"""WS-Discovery Probe-to-match latency side by side with wsdd: the time from sending a Probe for
wsdp:Device to the first ProbeMatches, from the client namespace, sent to the group
239.255.255.250 and to the responder's address. The reference is wsdd in host mode in a second
card namespace of the same layout, its address put on its wire. Rounds alternate card and wsdd.
Prints the medians and the ratios wsdd / card (above 1: the card is faster).

A Probe to the group is answered after a random wait below a second by the card (so that many
devices do not answer at once); wsdd answers at once. A Probe to the address is answered at
once by the card; wsdd listens on the group only and leaves it unanswered.

Run as root from the build tree:
  bench/wsd/side_by_side.py [--runs 3] [--probes 20]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "wsd"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
import wsd_peer  # noqa: E402


def latencies(net, to, probes):
    out = []
    for _ in range(probes):
        _, sent_at, answers = wsd_peer.run_probe(net, types="wsdp:Device", to=to, timeout=1.5)
        matches = [a for a in answers if a["action"] == "ProbeMatches"]
        if matches and sent_at is not None:
            out.append(matches[0]["time"] - sent_at)
    return out


def card_round(tag, probes):
    with netns.Pair(tag, card_address=False) as net, Card(prefix=net.prefix()) as card:
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        assert eventually(lambda: wsd_peer.run_probe(net, types="wsdp:Device")[2], 30, 0.5)
        return latencies(net, wsd_peer.GROUP, probes), latencies(net, net.CARD4, probes)


def reference_round(tag, probes):
    with netns.Pair(tag, card_address=False) as net:
        subprocess.run(["ip", "-n", net.card, "addr", "add", "%s/%d" % (net.CARD4, net.PREFIX4), "dev", net.WIRE],
                       check=True)
        wsdd = subprocess.Popen(["ip", "netns", "exec", net.card, "wsdd", "-4", "-t", "-i", net.WIRE, "-n", "ref"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            assert eventually(lambda: wsd_peer.run_probe(net, types="wsdp:Device")[2], 30, 0.5)
            return latencies(net, wsd_peer.GROUP, probes), latencies(net, net.CARD4, probes)
        finally:
            wsdd.terminate()
            wsdd.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--probes", type=int, default=20)
    args = ap.parse_args()
    card = {"group": [], "address": []}
    ref = {"group": [], "address": []}
    for i in range(args.runs):
        cg, ca = card_round("wsdb%d" % i, args.probes)
        rg, ra = reference_round("wsdr%d" % i, args.probes)
        card["group"] += cg
        card["address"] += ca
        ref["group"] += rg
        ref["address"] += ra
        print("round %d: %d/%d/%d/%d answers (card group/address, wsdd group/address)"
              % (i + 1, len(cg), len(ca), len(rg), len(ra)), flush=True)
    ok = True
    for what in ("group", "address"):
        if not card[what] or not ref[what]:
            print("%s: card %s ms, wsdd %s ms (no ratio)"
                  % (what, "%.1f" % (statistics.median(card[what]) * 1000) if card[what] else "-",
                     "%.1f" % (statistics.median(ref[what]) * 1000) if ref[what] else "-"))
            ok = ok and bool(card[what])
            continue
        mc, mr = statistics.median(card[what]), statistics.median(ref[what])
        print("%s: median card %.1f ms, wsdd %.1f ms, ratio wsdd / card %.3f"
              % (what, mc * 1000, mr * 1000, mr / mc))
    # The card's answer without its deliberate wait beside wsdd's, which never waits.
    if card["address"] and ref["group"]:
        mc, mr = statistics.median(card["address"]), statistics.median(ref["group"])
        print("card to its address beside wsdd to the group: %.1f ms, %.1f ms, ratio wsdd / card %.2f"
              % (mc * 1000, mr * 1000, mr / mc))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
