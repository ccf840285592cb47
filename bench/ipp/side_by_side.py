#!/usr/bin/env python3
"""IPP side by side with a reference server: ipptool in the client namespace sends Print-Job
of a 10 MB document and repeated Get-Printer-Attributes to the card (port 631) and to the
reference in the card's namespace on port 8631. The reference is ippeveprinter when it can
start (it needs a DNS-SD daemon), else cupsd with a raw queue printing to /dev/null. Rounds
alternate card and reference, so both meet the same machine load; every request must
succeed. Prints the times of every round, the medians and the ratios card / reference (above
1: the card is faster).

Run as root from the build tree:
  bench/ipp/side_by_side.py [--runs 3] [--requests 300] [--megabytes 10]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from harness.card import Card  # noqa: E402
from harness import cups, netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REF_PORT = 8631


def timed(net, *cmd):
    start = time.monotonic()
    r = net.in_lan(*cmd, timeout=600)
    took = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit("%s failed:\n%s%s" % (" ".join(cmd), r.stdout[-3000:], r.stderr[-2000:]))
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--requests", type=int, default=300)
    ap.add_argument("--megabytes", type=int, default=10)
    args = ap.parse_args()
    tmp = tempfile.TemporaryDirectory()
    doc = os.path.join(tmp.name, "doc.bin")
    with open(doc, "wb") as f:
        f.write(os.urandom(args.megabytes * 1024 * 1024))
    spool = os.path.join(tmp.name, "spool")
    os.mkdir(spool)
    with netns.Pair("ippb") as net, Card(prefix=net.prefix()) as card:
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        ref = subprocess.Popen(["ip", "netns", "exec", net.card, "/usr/sbin/ippeveprinter", "-r", "off",
                                "-p", str(REF_PORT), "-d", spool, "-f", "application/octet-stream,text/plain",
                                "-n", net.CARD4, "bench"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ref_uri = "ipp://%s:%d/ipp/print" % (net.CARD4, REF_PORT)
        name = "ippeveprinter"
        try:
            ref.wait(timeout=3)
            # It ended: no DNS-SD daemon to register with.
            ref = cups.start(net.card, os.path.join(tmp.name, "cups"), REF_PORT, address=net.CARD4)
            ref_uri = "ipp://%s:%d/printers/bench" % (net.CARD4, REF_PORT)
            name = "cupsd"
        except subprocess.TimeoutExpired:
            pass
        try:
            for port in (631, REF_PORT):
                if not eventually(lambda: ":%d " % port in net.in_card("ss", "-ltnH").stdout, 30, 0.1):
                    raise SystemExit("nothing listens on %d" % port)
            if name == "cupsd":
                add = cups.add_queue_test(os.path.join(tmp.name, "add.test"), "bench", "file:///dev/null")
                timed(net, "ipptool", "-q", ref_uri, add)
            print("reference: " + name, flush=True)
            uris = {"card": "ipp://%s/ipp/port1" % net.CARD4, "ref": ref_uri}
            # One file of as many Get-Printer-Attributes requests, sent on one connection.
            gpa = os.path.join(tmp.name, "gpa.test")
            with open(os.path.join(HERE, "gpa.test")) as f:
                one = f.read()
            with open(gpa, "w") as f:
                f.write(one * args.requests)
            prn = os.path.join(HERE, "print.test")
            results = {(k, w): [] for k in uris for w in ("print", "gpa")}
            for run in range(args.runs + 1):   # the first round warms up
                for k, uri in uris.items():
                    p = timed(net, "ipptool", "-T", "120", "-q", "-f", doc, uri, prn)
                    g = timed(net, "ipptool", "-T", "30", "-q", uri, gpa)
                    if run:
                        results[(k, "print")].append(p)
                        results[(k, "gpa")].append(args.requests / g)
                    print("round %d %-4s print-job %.2f s, get-printer-attributes %.0f/s"
                          % (run, k, p, args.requests / g), flush=True)
            med = {key: statistics.median(v) for key, v in results.items()}
            print("median print-job of %d MB: card %.2f s, %s %.2f s, ratio %.2f"
                  % (args.megabytes, med[("card", "print")], name, med[("ref", "print")],
                     med[("ref", "print")] / med[("card", "print")]))
            print("median get-printer-attributes: card %.0f/s, %s %.0f/s, ratio %.2f"
                  % (med[("card", "gpa")], name, med[("ref", "gpa")], med[("card", "gpa")] / med[("ref", "gpa")]))
        finally:
            ref.terminate()
            ref.wait(timeout=10)


if __name__ == "__main__":
    main()
