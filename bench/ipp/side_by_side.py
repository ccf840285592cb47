#!/usr/bin/env python3
"""IPP side by side with ippeveprinter: ipptool in the client namespace sends Print-Job of a
10 MB document and repeated Get-Printer-Attributes to the card (port 631) and to ippeveprinter
in the card's namespace on the card's own interface (port 8631), so both answer over the same
path through the modelled Ethernet controller. ippeveprinter spools each document to a folder
and runs /bin/true as its print command once it answered;
the card's job reaches the simulated printer's job file, is checked to hold the document, and
Print-Job is answered once the printer ended the job. ippeveprinter needs a DNS-SD daemon: a
private dbus-daemon and avahi-daemon (tests/harness/avahi.py) in a namespace of their own,
whose mount namespace ippeveprinter joins for the bus socket and for a hosts file that names
the card's two addresses (it listens on the addresses of the name it is given).

Rounds alternate card and ippeveprinter, so both meet the same machine load; every request
must succeed. Prints the times of every round, the medians and the ratios card / reference
(above 1: the card is faster). --split adds, for the card, the parts of a Print-Job's time
(when the printer's job file first and last grew, and the answer), the CPU time of the card's
threads meanwhile, and the time of the same document printed raw on port 9100 (the printer
link without the relay).

Run as root from the build tree:
  bench/ipp/side_by_side.py [--runs 5] [--requests 300] [--megabytes 10]
"""
import argparse
import importlib.util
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
from harness.printer import jobs, wait_jobs  # noqa: E402
from harness.wait import eventually  # noqa: E402
from table import row  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The per-thread CPU times of the raw-printing benchmark.
_raw = importlib.util.spec_from_file_location("raw_side_by_side", os.path.join(HERE, "..", "print9100", "side_by_side.py"))
raw = importlib.util.module_from_spec(_raw)
_raw.loader.exec_module(raw)
REF_PORT = 8631
REF_NAME = "benchcard"
IPP_CHANNEL = "8"   # "/dev/hlio/ipp.0"


def timed(net, *cmd):
    start = time.monotonic()
    r = net.in_lan(*cmd, timeout=600)
    took = time.monotonic() - start
    if r.returncode != 0:
        r = net.in_lan(*[c if c != "-q" else "-tv" for c in cmd], timeout=600)
        raise SystemExit("%s failed:\n%s%s" % (" ".join(cmd), r.stdout[-3000:], r.stderr[-2000:]))
    return took


def start_reference(net, av, spool, hosts):
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n%s %s\n%s %s\n" % (net.CARD4, REF_NAME, net.CARD6, REF_NAME))
    r = av.run("mount", "--bind", hosts, "/etc/hosts")
    if r.returncode != 0:
        raise SystemExit("hosts file: " + r.stderr)
    ref = subprocess.Popen(net.prefix() + ["nsenter", "-t", str(av.anchor.pid), "-m",
                                           "/usr/sbin/ippeveprinter", "-r", "off", "-p", str(REF_PORT),
                                           "-d", spool, "-c", "/bin/true", "-f", "application/octet-stream,text/plain",
                                           "-n", REF_NAME, "bench"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not eventually(lambda: ref.poll() is not None or
                      ":%d " % REF_PORT in net.in_card("ss", "-ltnH").stdout, 30, 0.1) or ref.poll() is not None:
        raise SystemExit("ippeveprinter did not start")
    return ref


def card_print(net, card, doc, size, prn, uri):
    before = len(jobs(card, IPP_CHANNEL))
    took = timed(net, "ipptool", "-T", "120", "-q", "-f", doc, uri, prn)
    if not wait_jobs(card, before + 1, 60, IPP_CHANNEL):
        raise SystemExit("the printer never ended the card's job")
    job = jobs(card, IPP_CHANNEL)[before]
    with open(job["path"], "rb") as f:
        data = f.read()
    with open(doc, "rb") as f:
        if job["end"] != "normal" or f.read() not in data or len(data) > size + 512:
            raise SystemExit("the card's job does not hold the document")
    os.unlink(job["path"])
    return took


def split_round(net, card, doc, prn, uri):
    """One Print-Job of the card with the times at which its job file grew first and last,
    from the client's start."""
    before = len(jobs(card, IPP_CHANNEL))
    jobs_dir = os.path.join(card.state, "printer", "jobs")
    known = set(os.listdir(jobs_dir))
    client = net.lan_popen("ipptool", "-T", "120", "-q", "-f", doc, uri, prn)
    start = time.monotonic()
    first = last = None
    size = -1
    while client.poll() is None and time.monotonic() - start < 600:
        new = [n for n in os.listdir(jobs_dir) if n not in known]
        if new:
            now = os.path.getsize(os.path.join(jobs_dir, new[0]))
            if now > 0 and first is None:
                first = time.monotonic() - start
            if now != size:
                size, last = now, time.monotonic() - start
        time.sleep(0.002)
    answered = time.monotonic() - start
    if client.wait(timeout=600) != 0 or not wait_jobs(card, before + 1, 60, IPP_CHANNEL):
        raise SystemExit("the card's split round failed")
    os.unlink(jobs(card, IPP_CHANNEL)[before]["path"])
    return first, last, answered


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--requests", type=int, default=300)
    ap.add_argument("--megabytes", type=int, default=10)
    ap.add_argument("--split", action="store_true")
    args = ap.parse_args()
    if not avahi.available():
        raise SystemExit("ippeveprinter needs dbus-daemon and avahi-daemon")
    tmp = tempfile.TemporaryDirectory()
    doc = os.path.join(tmp.name, "doc.bin")
    size = args.megabytes * 1024 * 1024
    with open(doc, "wb") as f:
        f.write(os.urandom(size))
    spool = os.path.join(tmp.name, "spool")
    os.mkdir(spool)
    with netns.Pair("ippb") as net, Card(prefix=net.prefix()) as card, netns.Solo("ippbav") as solo, \
            avahi.Client(solo.name, "wire0", host="benchref") as av:   # publishes nowhere
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        if not eventually(lambda: ":631 " in net.in_card("ss", "-ltnH").stdout, 30, 0.1):
            raise SystemExit("nothing listens on 631")
        # Print-Job is answered once the printer ended the job: the card must know whether
        # the printer confirms a job's end.
        if not eventually(lambda: "= 1" in card.debug("dm get 0x08350001"), 60, 0.5):
            raise SystemExit("the printer's end-of-job support stays unknown")
        ref = start_reference(net, av, spool, os.path.join(tmp.name, "hosts"))
        try:
            uris = {"card": "ipp://%s/ipp/port1" % net.CARD4,
                    "ref": "ipp://%s:%d/ipp/print" % (net.CARD4, REF_PORT)}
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
                    if k == "card":
                        p = card_print(net, card, doc, size, prn, uri)
                    else:
                        # It takes one job at a time, and its print command runs after the answer.
                        if not eventually(lambda: "printer-state (enum) = idle" in net.in_lan(
                                "ipptool", "-T", "10", "-tv", uri, os.path.join(HERE, "gpa.test")).stdout, 60, 0.05):
                            raise SystemExit("ippeveprinter stays busy")
                        p = timed(net, "ipptool", "-T", "120", "-q", "-f", doc, uri, prn)
                        for name in os.listdir(spool):
                            os.unlink(os.path.join(spool, name))
                    g = timed(net, "ipptool", "-T", "30", "-q", uri, gpa)
                    if run:
                        results[(k, "print")].append(p)
                        results[(k, "gpa")].append(args.requests / g)
                    print("round %d %-4s print-job %.2f s, get-printer-attributes %.0f/s"
                          % (run, k, p, args.requests / g), flush=True)
            med = {key: statistics.median(v) for key, v in results.items()}
            print("median print-job of %d MB: card %.2f s, ippeveprinter %.2f s, ratio %.2f"
                  % (args.megabytes, med[("card", "print")], med[("ref", "print")],
                     med[("ref", "print")] / med[("card", "print")]))
            print("median get-printer-attributes: card %.0f/s, ippeveprinter %.0f/s, ratio %.2f"
                  % (med[("card", "gpa")], med[("ref", "gpa")], med[("card", "gpa")] / med[("ref", "gpa")]))
            row("IPP Print-Job of %d MB, card / ippeveprinter" % args.megabytes, med[("card", "print")],
                med[("ref", "print")], "s", "lower", args.runs)
            row("IPP Get-Printer-Attributes, card / ippeveprinter", med[("card", "gpa")], med[("ref", "gpa")],
                "1/s", "higher", args.runs)
            if args.split:
                before = raw.thread_times(card.proc.pid)
                for n in range(args.runs):
                    first, last, answered = split_round(net, card, doc, prn, uris["card"])
                    print("card split %d: job file first grew at %.3f s, last at %.3f s, answer at %.3f s"
                          % (n, first, last, answered), flush=True)
                after = raw.thread_times(card.proc.pid)
                # The same document over the printer link without the relay: raw printing.
                rates = [raw.card_round(card, net, doc, size) for _ in range(args.runs)]
                print("card raw printing (port 9100) of the same document: median %.3f s"
                      % (size / 1e6 / statistics.median(rates)))
                used = raw.thread_spent(before, after)
                total = sum(used.values()) or 1
                print("card CPU during the split rounds: %.2f s; by thread:" % total)
                for name, t in sorted(used.items(), key=lambda kv: -kv[1])[:10]:
                    print("  %-18s %.2f s (%4.1f%%)" % (name, t, 100 * t / total))
        finally:
            ref.terminate()
            ref.wait(timeout=10)


if __name__ == "__main__":
    main()
