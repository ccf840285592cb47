#!/usr/bin/env python3
"""LPD printing side by side with LPRng's lpd: LPRng's lpr in the client namespace sends the
same jobs to the card's port 515 (through the printer link into the simulated printer's job
file) and to LPRng's lpd on port 1515 of the card's namespace, which receives them into its
spool (printing to /dev/null). Rounds alternate card and lpd so both meet the same load.
Two measures: the throughput of one large job (--mb, 100 MB by default) and jobs per second
of --small small jobs (10 KB) sent one after the other. Each card job is compared byte for
byte with what was sent. Prints every round, the medians and the ratios card / lpd (above 1:
the card is faster).

Run as root from the build tree:
  bench/lpd/side_by_side.py [--mb 100] [--small 100] [--runs 3]
"""
import argparse
import filecmp
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.printer import jobs  # noqa: E402
from harness.wait import eventually  # noqa: E402
from table import row  # noqa: E402

REF_PORT = 1515


def lprng(net, conf, *cmd, timeout=600):
    return net.in_lan("unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/lprng && exec "$@"', conf, *cmd,
                      timeout=timeout)


def ended(card):
    return len([j for j in jobs(card, None) if j["end"] != "running"])


def card_round(card, net, conf, paths):
    before = ended(card)
    start = time.monotonic()
    for p in paths:
        r = lprng(net, conf, "lpr", "-h", "-P", "RAW@" + net.CARD4, p)
        if r.returncode:
            raise SystemExit("lpr to the card failed: " + r.stderr)
    if not card.ctl("printer", "wait-jobs", str(before + len(paths)), "300", timeout=310).startswith("ok"):
        raise SystemExit("the printer never ended the jobs")
    seconds = time.monotonic() - start
    done = [j for j in jobs(card) if j["end"] != "running"][-len(paths):]
    for j, p in zip(done, paths):
        if not filecmp.cmp(j["path"], p, shallow=False):
            raise SystemExit("the card's job differs from what was sent")
    for j in done:
        os.unlink(j["path"])
    return seconds


def ref_round(net, conf, spool, paths):
    start = time.monotonic()
    for p in paths:
        r = lprng(net, conf, "lpr", "-h", "-P", "lp@%s%%%d" % (net.CARD4, REF_PORT), p)
        if r.returncode or r.stderr.strip():
            raise SystemExit("lpr to lpd failed: " + r.stdout + r.stderr)
    # lpd acknowledges a data file once it is in its spool: lpr returns after that.
    seconds = time.monotonic() - start
    for n in os.listdir(spool):
        if n.startswith(("df", "cf", "hf")):
            try:
                os.unlink(os.path.join(spool, n))
            except FileNotFoundError:
                pass
    return seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--small", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("lpdbench", card_address=False) as net, \
            Card(prefix=net.prefix()) as card:
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        eventually(lambda: ":515 " in net.in_card("ss", "-ltnH").stdout + " ", 20, 0.1)
        client = os.path.join(tmp, "client")
        server = os.path.join(tmp, "server")
        spool = os.path.join(tmp, "spool")
        # lpd reads its files as its own user.
        os.chmod(tmp, 0o755)
        for d in (client, server, spool):
            os.mkdir(d, 0o777)
            os.chmod(d, 0o777)
        open(os.path.join(client, "printcap"), "w").close()
        with open(os.path.join(client, "lpd.conf"), "w") as f:
            # Any source port: the reserved range of 11 ports runs out at once in TIME-WAIT.
            f.write("printcap_path=%s/printcap\noriginate_port=\n" % client)
        with open(os.path.join(server, "printcap"), "w") as f:
            # The spool keeps what arrives: the queue holds its jobs (no printing).
            f.write("lp:sd=%s:lp=/dev/null:sh:mx=0\n" % spool)
        with open(os.path.join(server, "lpd.perms"), "w") as f:
            f.write("ACCEPT SERVICE=X,R,Q,M,C,S\nREJECT SERVICE=P\nDEFAULT ACCEPT\n")
        with open(os.path.join(server, "lpd.conf"), "w") as f:
            f.write("lpd_listen_port=%d\nlpd_port=%d\nunix_socket_path=%s/socket\nprintcap_path=%s/printcap\nlpd_printcap_path=%s/printcap\n"
                    "perms_path=%s/lpd.perms\nlockfile=%s/lpd.lock\nserver_user=root\ngroup=root\n"
                    % (REF_PORT, REF_PORT, server, server, server, server, server))
        # Name look-ups of the client must not wait for a name server the namespace cannot reach.
        with open(os.path.join(server, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost %s\n%s lan\n%s card\n" % (socket.gethostname(), net.LAN4, net.CARD4))
        open(os.path.join(server, "resolv.conf"), "w").close()
        ref = subprocess.Popen(["ip", "netns", "exec", net.card, "unshare", "-m", "sh", "-c",
                                'mount --bind "$0" /etc/lprng && mount --bind "$0/hosts" /etc/hosts && '
                                'mount --bind "$0/resolv.conf" /etc/resolv.conf && exec lpd -F', server],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            if not eventually(lambda: ":%d " % REF_PORT in net.in_card("ss", "-ltnH").stdout + " ", 20, 0.1):
                ref.terminate()
                raise SystemExit("lpd does not listen on %d: %s" % (REF_PORT, ref.communicate()[1]))
            big = os.path.join(tmp, "big.bin")
            with open(big, "wb") as f:
                f.write(os.urandom(args.mb * 1024 * 1024))
            small = []
            for i in range(args.small):
                small.append(os.path.join(tmp, "s%03d.bin" % i))
                with open(small[-1], "wb") as f:
                    f.write(os.urandom(10 * 1024))
            results = {"card big": [], "lpd big": [], "card small": [], "lpd small": []}
            for r in range(args.runs):
                results["card big"].append(args.mb / card_round(card, net, client, [big]))
                results["lpd big"].append(args.mb / ref_round(net, client, spool, [big]))
                results["card small"].append(args.small / card_round(card, net, client, small))
                results["lpd small"].append(args.small / ref_round(net, client, spool, small))
                print("round %d: " % (r + 1) + ", ".join("%s %.1f" % (k, v[-1]) for k, v in results.items()),
                      flush=True)
            med = {k: statistics.median(v) for k, v in results.items()}
            print("median MB/s: card %.1f, lpd %.1f, ratio %.2f" % (med["card big"], med["lpd big"],
                                                                     med["card big"] / med["lpd big"]))
            print("median jobs/s: card %.1f, lpd %.1f, ratio %.2f" % (med["card small"], med["lpd small"],
                                                                       med["card small"] / med["lpd small"]))
            row("LPD job of %d MB, card / LPRng lpd" % args.mb, med["card big"], med["lpd big"], "MB/s",
                "higher", args.runs)
            row("LPD jobs of 10 KB, card / LPRng lpd", med["card small"], med["lpd small"], "jobs/s",
                "higher", args.runs)
        finally:
            ref.terminate()
            ref.wait(timeout=10)


if __name__ == "__main__":
    main()
