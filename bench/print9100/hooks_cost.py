#!/usr/bin/env python3
"""The cost of the MUX's frame hooks on raw printing: the same job sent with nc to port 9100
of two cards side by side, one built without the hooks (--base-bin, the build of an earlier
tree) and one with them (this build), the latter also with a capture unit open on its LAN
port whose filter takes nothing (every frame is then copied and filtered). Rounds alternate
so all meet the same machine load; it prints each round, the medians and the ratios of the
medians to the card without hooks (1.00: no cost).

Run as root from the build tree:
  bench/print9100/hooks_cost.py --base-bin OTHER_BUILD/bin [--mb 50] [--runs 5]
"""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.dirname(__file__))
import harness.card as card_module  # noqa: E402
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from side_by_side import card_round, wait_listening  # noqa: E402

NOTHING = "ether proto 0x88b5"


def start(stack, tag, bin_dir):
    net = stack.enter_context(netns.Pair(tag, card_address=False))
    card_module.BIN = bin_dir
    card = stack.enter_context(Card(prefix=net.prefix()))
    card.ctl("printer", "wait", "registered", "20")
    card.wait_for("placeholders in use", timeout=60)
    net.configure_card(card)
    wait_listening(net, 9100)
    return net, card


def main():
    import contextlib
    ap = argparse.ArgumentParser()
    ap.add_argument("--base-bin", required=True, help="bin/ of a build without the hooks")
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    size = args.mb * 1024 * 1024
    own_bin = card_module.BIN
    rates = {"without hooks": [], "hooks": [], "hooks + capture unit": []}
    with tempfile.TemporaryDirectory() as tmp, contextlib.ExitStack() as stack:
        path = os.path.join(tmp, "job.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        base_net, base = start(stack, "hcb", args.base_bin)
        net, card = start(stack, "hch", own_bin)
        for _ in range(args.runs):
            rates["without hooks"].append(card_round(base, base_net, path, size))
            rates["hooks"].append(card_round(card, net, path, size))
            opened = card.debug("bpf open /bpf/all_ip %s %s" % (net.CARD_IF, NOTHING))
            if "bpf: open" not in opened:
                raise SystemExit("no capture unit: " + opened)
            rates["hooks + capture unit"].append(card_round(card, net, path, size))
            card.debug("bpf close")
    base_median = statistics.median(rates["without hooks"])
    print("job %d MB, %d alternating rounds, every job byte-identical" % (args.mb, args.runs))
    for name, r in rates.items():
        m = statistics.median(r)
        print("  %-22s %s MB/s (median %.1f, ratio %.3f)"
              % (name + ":", " ".join("%.1f" % x for x in r), m, m / base_median))


if __name__ == "__main__":
    main()
