#!/usr/bin/env python3
"""FTP printing side by side with vsftpd: curl in the client namespace stores the same file
(--mb, 100 MB by default) with STOR over EPSV to the card's port 21 (through the printer link
into the simulated printer's job file) and to vsftpd on port 2121 of the card's namespace,
which writes it to a file. Rounds alternate card and vsftpd so both meet the same load; each
card job is compared byte for byte with what was sent. Prints every round, the medians and
the ratio card / vsftpd (above 1: the card is faster).

Run as root from the build tree:
  bench/ftp/side_by_side.py [--mb 100] [--runs 3]
"""
import argparse
import filecmp
import os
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

REF_PORT = 2121


def store(net, url, path):
    start = time.monotonic()
    r = net.in_lan("curl", "-sS", "-T", path, url, "-u", "anonymous:x", timeout=600)
    if r.returncode:
        raise SystemExit("curl %s failed: %s" % (url, r.stderr))
    return time.monotonic() - start


def card_round(card, net, path, mb):
    before = len([j for j in jobs(card, None) if j["end"] != "running"])
    seconds = store(net, "ftp://%s/PORT1/" % net.CARD4, path)
    if not card.ctl("printer", "wait-jobs", str(before + 1), "120", timeout=130).startswith("ok"):
        raise SystemExit("the printer never ended the job")
    job = [j for j in jobs(card) if j["end"] != "running"][-1]
    if not filecmp.cmp(job["path"], path, shallow=False):
        raise SystemExit("the card's job differs from what was sent")
    os.unlink(job["path"])
    return mb / seconds


def ref_round(net, root, path, mb):
    seconds = store(net, "ftp://%s:%d/up/job.bin" % (net.CARD4, REF_PORT), path)
    os.unlink(os.path.join(root, "up", "job.bin"))
    return mb / seconds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("ftpbench", card_address=False) as net, \
            Card(prefix=net.prefix()) as card:
        card.ctl("printer", "wait", "registered", "20")
        card.wait_for("placeholders in use", timeout=60)
        net.configure_card(card)
        eventually(lambda: ":21 " in net.in_card("ss", "-ltnH").stdout + " ", 20, 0.1)
        os.chmod(tmp, 0o755)
        root = os.path.join(tmp, "root")
        empty = os.path.join(tmp, "empty")
        os.mkdir(root, 0o755)
        os.mkdir(empty, 0o755)
        os.mkdir(os.path.join(root, "up"), 0o777)
        os.chmod(os.path.join(root, "up"), 0o777)
        conf = os.path.join(tmp, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("listen=YES\nlisten_ipv6=NO\nlisten_port=%d\nbackground=NO\nanonymous_enable=YES\n"
                    "no_anon_password=YES\nanon_upload_enable=YES\nwrite_enable=YES\nanon_umask=022\n"
                    "anon_root=%s\nsecure_chroot_dir=%s\nlocal_enable=NO\nseccomp_sandbox=NO\n"
                    "pasv_min_port=30000\npasv_max_port=30010\nxferlog_enable=NO\n" % (REF_PORT, root, empty))
        ref = subprocess.Popen(["ip", "netns", "exec", net.card, "vsftpd", conf],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            if not eventually(lambda: ":%d " % REF_PORT in net.in_card("ss", "-ltnH").stdout + " ", 20, 0.1):
                ref.terminate()
                raise SystemExit("vsftpd does not listen: " + ref.communicate()[1])
            path = os.path.join(tmp, "job.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(args.mb * 1024 * 1024))
            card_rates, ref_rates = [], []
            for r in range(args.runs):
                card_rates.append(card_round(card, net, path, args.mb))
                ref_rates.append(ref_round(net, root, path, args.mb))
                print("round %d: card %.1f MB/s, vsftpd %.1f MB/s" % (r + 1, card_rates[-1], ref_rates[-1]),
                      flush=True)
            c, v = statistics.median(card_rates), statistics.median(ref_rates)
            print("median MB/s: card %.1f, vsftpd %.1f, ratio %.2f" % (c, v, c / v))
            row("FTP STOR of %d MB, card / vsftpd" % args.mb, c, v, "MB/s", "higher", args.runs)
        finally:
            ref.terminate()
            ref.wait(timeout=10)


if __name__ == "__main__":
    main()
