#!/usr/bin/env python3
"""Raw printing side by side with p910nd: the same job (100 MB by default) sent with nc from
the client namespace to the card's port 9100 (through the printer link into the simulated
printer's job file) and to p910nd writing to a file, both in the card's namespace. Prints the
throughput of each, the ratio card / p910nd (above 1: the card is faster), the card's resident
size with the service running and its CPU time while idle.

Run as root from the build tree:
  bench/print9100/side_by_side.py [--mb 100] [--runs 3] [--window BYTES]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

P910ND_PORT = 9101   # p910nd's printer 1, beside the card's 9100


def wait_listening(net, port, timeout=20):
    if not eventually(lambda: ":%d " % port in net.in_card("ss", "-ltnH").stdout + " ", timeout, 0.1):
        raise SystemExit("nothing listens on %d" % port)


def send(net, port, path):
    start = time.monotonic()
    r = net.in_lan("sh", "-c", "nc -N %s %d < %s" % (net.CARD4, port, path), timeout=600)
    if r.returncode != 0:
        raise SystemExit("nc failed: " + r.stderr)
    return start


def card_runs(card, net, path, size, runs):
    rates = []
    for i in range(runs):
        done = sum(1 for l in card.ctl("printer", "jobs").splitlines() if l.startswith("job "))
        start = send(net, 9100, path)
        if not card.ctl("printer", "wait-jobs", str(done + 1), "120", timeout=130).startswith("ok"):
            raise SystemExit("the printer never ended the job")
        rates.append(size / (time.monotonic() - start) / 1e6)
    return rates


def p910nd_runs(net, path, size, runs, out):
    open(out, "wb").close()
    # Its lock directory lives on a tmpfs of the namespace's own mounts: the machine's
    # /run/lock stays as it is.
    script = "mount -t tmpfs tmpfs /run/lock && mkdir -p /var/lock/p910nd && exec p910nd -d -f %s %d" % (
        out, P910ND_PORT - 9100)
    daemon = subprocess.Popen(net.prefix() + ["sh", "-c", script],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(net, P910ND_PORT)
        rates = []
        for i in range(runs):
            os.truncate(out, 0)
            start = send(net, P910ND_PORT, path)
            eventually(lambda: os.path.getsize(out) >= size, 30, 0.005)
            rates.append(size / (time.monotonic() - start) / 1e6)
        return rates
    finally:
        daemon.terminate()
        daemon.wait(10)


def proc_figures(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--idle-seconds", type=float, default=5)
    ap.add_argument("--window", type=int, help="the card's receive window (key 0x0801201c)")
    args = ap.parse_args()
    size = args.mb * 1024 * 1024
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("b9100", card_address=False) as net:
        path = os.path.join(tmp, "job.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        with Card(prefix=net.prefix()) as card:
            card.ctl("printer", "wait", "registered", "20")
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            wait_listening(net, 9100)
            if args.window is not None:
                card.debug("dm set 0x0801201c %d" % args.window)
            ours = card_runs(card, net, path, size, args.runs)
            # Finished jobs are not what the card holds: the files go.
            for name in os.listdir(os.path.join(card.state, "printer", "jobs")):
                os.unlink(os.path.join(card.state, "printer", "jobs", name))
            time.sleep(1)
            rss, cpu0 = proc_figures(card.proc.pid)
            time.sleep(args.idle_seconds)
            _, cpu1 = proc_figures(card.proc.pid)
        theirs = p910nd_runs(net, path, size, args.runs, os.path.join(tmp, "p910nd.out"))
    best_ours, best_theirs = max(ours), max(theirs)
    print("job %d MB, %d runs%s" % (args.mb, args.runs,
                                   ", window %d" % args.window if args.window is not None else ""))
    print("card 9100: %s MB/s (best %.1f)" % (" ".join("%.1f" % r for r in ours), best_ours))
    print("p910nd:    %s MB/s (best %.1f)" % (" ".join("%.1f" % r for r in theirs), best_theirs))
    print("ratio card / p910nd: %.2f" % (best_ours / best_theirs))
    print("card resident size: %.1f MB; CPU while idle: %.2f s in %.0f s"
          % (rss / 1024, cpu1 - cpu0, args.idle_seconds))


if __name__ == "__main__":
    main()
