#!/usr/bin/env python3
"""The cost of the MUX's frame hooks on raw printing, on one card of one build: the same job
sent with nc to port 9100 of a card built with -DZJ_MUX_HOOKS_SWITCH=ON, in four
configurations: the hooks bypassed ("ipstack hooks off": every frame passes by the family
switches, the ARP conflict check, the RARP and foreign-echo hand-offs, the ICMP filter, the
firewall call points and the capture taps), the hooks on as the card runs them, on with a
capture unit open on the LAN port whose filter takes nothing, and on with a unit whose filter
takes the job's frames (tcp port 9100; nobody reads it, so once its buffer is full each frame
is still copied, filtered and counted as dropped). Rounds go through the four in an order that
turns each round, so all meet the same machine load; every job is compared byte for byte.
Prints each round's throughput and the card's CPU time for the job, the medians, and the
ratios of the medians to the bypassed hooks (throughput 1.00: no cost).

Run as root, with a build of its own:
  cmake -S . -B build-hooks -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \\
        -DZJ_MUX_HOOKS_SWITCH=ON -DZJ_BUILD_BENCH=OFF
  cmake --build build-hooks --target cardhost mainimage smallstack
  bench/print9100/hooks_cost.py --bin build-hooks/bin [--board rtl8139cp|zkmac] [--mb 100]
                                [--runs 7]
"""
import argparse
import contextlib
import os
import re
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.dirname(__file__))
import harness.card as card_module  # noqa: E402
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from side_by_side import card_round, proc_figures, wait_listening  # noqa: E402

NOTHING = "ether proto 0x88b5"
JOB_FRAMES = "tcp port 9100"


def hooks(card, on):
    out = card.debug("ipstack hooks " + ("on" if on else "off"))
    if "ipstack: frame hooks" not in out:
        # A build without the switch would measure the hooks against themselves.
        raise SystemExit("the card has no hooks switch: build with -DZJ_MUX_HOOKS_SWITCH=ON")


def measured(card, net, path, size, bypass=False, unit_filter=None):
    """One job: the throughput (MB/s) and the card's CPU seconds meanwhile."""
    if bypass:
        hooks(card, False)
    if unit_filter:
        opened = card.debug("bpf open /bpf/all_ip %s %s" % (net.CARD_IF, unit_filter))
        if "bpf: open" not in opened:
            raise SystemExit("no capture unit: " + opened)
    try:
        cpu0 = proc_figures(card.proc.pid)[1]
        rate = card_round(card, net, path, size)
        cpu1 = proc_figures(card.proc.pid)[1]
        if unit_filter:
            # The unit saw the job's frames as its filter says: records or none.
            m = re.search(r"bpf: read (-?\d+) bytes", card.debug("bpf read 20"))
            if not m or (int(m.group(1)) > 0) != (unit_filter == JOB_FRAMES):
                raise SystemExit("the unit (%s) read: %s" % (unit_filter, m and m.group(0)))
    finally:
        if unit_filter:
            card.debug("bpf close")
        if bypass:
            hooks(card, True)
    return rate, cpu1 - cpu0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--board", default="rtl8139cp", choices=sorted(netns.BOARDS))
    ap.add_argument("--bin", required=True, help="bin/ of a build with -DZJ_MUX_HOOKS_SWITCH=ON")
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    card_module.BIN = os.path.abspath(args.bin)
    size = args.mb * 1024 * 1024
    names = ["hooks bypassed", "hooks", "hooks + unit, no match", "hooks + unit, 9100 frames"]
    rates = {n: [] for n in names}
    cpu = {n: [] for n in names}
    with tempfile.TemporaryDirectory() as tmp, contextlib.ExitStack() as stack:
        path = os.path.join(tmp, "job.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        net = stack.enter_context(netns.Pair("hooks", card_address=False, board=args.board))
        card = stack.enter_context(Card(prefix=net.prefix(), board=args.board))
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        wait_listening(net, 9100)
        hooks(card, True)
        runs = {
            names[0]: lambda: measured(card, net, path, size, bypass=True),
            names[1]: lambda: measured(card, net, path, size),
            names[2]: lambda: measured(card, net, path, size, unit_filter=NOTHING),
            names[3]: lambda: measured(card, net, path, size, unit_filter=JOB_FRAMES),
        }
        for r in range(args.runs):
            for name in names[r % len(names):] + names[:r % len(names)]:
                rate, seconds = runs[name]()
                rates[name].append(rate)
                cpu[name].append(seconds)
    base_rate = statistics.median(rates[names[0]])
    base_cpu = statistics.median(cpu[names[0]])
    print("board %s; job %d MB, %d rounds of the four in turning order, every job byte-identical"
          % (args.board, args.mb, args.runs))
    for name in names:
        m, c = statistics.median(rates[name]), statistics.median(cpu[name])
        print("  %-26s %s MB/s (median %.1f, ratio %.3f)"
              % (name + ":", " ".join("%.1f" % x for x in rates[name]), m, m / base_rate))
        print("  %-26s %s s CPU (median %.2f, ratio %.3f)"
              % ("", " ".join("%.2f" % x for x in cpu[name]), c, c / base_cpu))


if __name__ == "__main__":
    main()
