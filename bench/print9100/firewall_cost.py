#!/usr/bin/env python3
"""The cost of the firewall checks on raw printing: the same job sent with nc to port 9100 of
one card, in alternating rounds with the firewall off and with the fullest policy the user
tables hold loaded (ten user rules and the two default rules, every rule before the one that
lets 9100 through carrying a service template of six services that never match, and the
built-in high-level rules above them), so that every frame of the job and of its
acknowledgements walks the slots. Prints each round, the medians and the ratio of the medians
(1.00: no cost).

Run as root from the build tree:
  bench/print9100/firewall_cost.py [--mb 50] [--runs 5]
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
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from side_by_side import card_round, wait_listening  # noqa: E402


def full_policy():
    lines = ["state on", "default drop", "addresses lan any4 any",
             "service print tcp server 9100 any"]
    for rule in range(9):
        names = []
        for k in range(6):
            name = "s%d_%d" % (rule, k)
            lines.append("service %s udp server %d any" % (name, 20000 + rule * 10 + k))
            names.append(name)
        lines.append("rule %d allow lan %s" % (12 - rule, ",".join(names)))
    lines.append("rule 3 allow lan print")
    return "\n".join(lines) + "\n"


def state(card):
    m = re.search(r"pm: state (\d+) reloads (\d+)", card.debug("pm list"))
    return int(m.group(1)), int(m.group(2))


def apply(card, net, command):
    """A policy change, and the print service back after the reconfiguration it asks for."""
    before = state(card)[1]
    out = card.debug(command)
    if "pm: committed" not in out:
        raise SystemExit(command + ": " + out)
    if not eventually(lambda: state(card)[1] > before, 60, 0.2):
        raise SystemExit("the policy was not applied: " + card.debug("pm list"))
    if not eventually(lambda: net.in_lan("nc", "-z", "-w1", net.CARD4, "9100").returncode == 0, 60, 0.2):
        raise SystemExit("9100 does not answer after: " + command)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=50)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    size = args.mb * 1024 * 1024
    rates = {"firewall off": [], "full policy": []}
    with tempfile.TemporaryDirectory() as tmp, contextlib.ExitStack() as stack:
        job = os.path.join(tmp, "job.bin")
        with open(job, "wb") as f:
            f.write(os.urandom(size))
        policy = os.path.join(tmp, "policy.txt")
        with open(policy, "w") as f:
            f.write(full_policy())
        net = stack.enter_context(netns.Pair("fwb", card_address=False))
        card = stack.enter_context(Card(prefix=net.prefix()))
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        wait_listening(net, 9100)
        slots = 0
        for _ in range(args.runs):
            rates["firewall off"].append(card_round(card, net, job, size))
            apply(card, net, "pm load " + policy)
            slots = len(re.findall(r"^slot ", card.debug("pm list"), re.M))
            rates["full policy"].append(card_round(card, net, job, size))
            apply(card, net, "pm clear")
    base = statistics.median(rates["firewall off"])
    print("job %d MB, %d alternating rounds, every job byte-identical, %d slots in force"
          % (args.mb, args.runs, slots))
    for name, r in rates.items():
        m = statistics.median(r)
        print("  %-14s %s MB/s (median %.1f, ratio %.3f)"
              % (name + ":", " ".join("%.1f" % x for x in r), m, m / base))


if __name__ == "__main__":
    main()
