#!/usr/bin/env python3
"""The web server side by side with lighttpd: ab (8 concurrent clients, keep-alive) from the
client namespace fetches the card's status document from port 80 and, from lighttpd in the
card's namespace on port 8080, a static file with the same bytes. Rounds alternate card and
lighttpd, so both meet the same machine load; every round must end without a failed or
non-2xx request. Prints the requests per second of every round, the medians and the ratio of
the medians card / lighttpd (above 1: the card is faster), and the CPU seconds each spent per
thousand requests.

Run as root from the build tree:
  bench/web/side_by_side.py [--requests 20000] [--runs 5] [--concurrency 8]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from table import row  # noqa: E402

LIGHTTPD_PORT = 8080

LIGHTTPD_CONF = """server.document-root = "{root}"
server.port = {port}
server.bind = "{address}"
server.errorlog = "{root}/../lighttpd.err"
server.max-keep-alive-requests = 1000000
server.max-keep-alive-idle = 30
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html;charset=utf-8")
"""


def wait_listening(net, port, timeout=20):
    if not eventually(lambda: ":%d " % port in net.in_card("ss", "-ltnH").stdout, timeout, 0.1):
        raise SystemExit("nothing listens on %d" % port)


def ab(net, url, requests, concurrency):
    r = net.in_lan("ab", "-q", "-k", "-c", str(concurrency), "-n", str(requests), url, timeout=600)
    if r.returncode != 0:
        raise SystemExit("ab failed on %s:\n%s%s" % (url, r.stdout, r.stderr))
    rate = float(re.search(r"Requests per second:\s+([\d.]+)", r.stdout).group(1))
    failed = int(re.search(r"Failed requests:\s+(\d+)", r.stdout).group(1))
    non2xx = re.search(r"Non-2xx responses:\s+(\d+)", r.stdout)
    if failed or non2xx:
        raise SystemExit("errors under load on %s:\n%s" % (url, r.stdout))
    return rate


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--requests", type=int, default=20000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--concurrency", type=int, default=8)
    a = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("webbench", card_address=False) as net:
        with Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            wait_listening(net, 80)
            url = "http://%s/index.html" % net.CARD4
            body = net.in_lan("curl", "-sS", url).stdout
            root = os.path.join(tmp, "www")
            os.makedirs(root)
            with open(os.path.join(root, "index.html"), "w") as f:
                f.write(body)
            conf = os.path.join(tmp, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(LIGHTTPD_CONF.format(root=root, port=LIGHTTPD_PORT, address=net.CARD4))
            peer = subprocess.Popen(net.prefix() + ["lighttpd", "-D", "-f", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_listening(net, LIGHTTPD_PORT)
                peer_url = "http://%s:%d/index.html" % (net.CARD4, LIGHTTPD_PORT)
                print("document: %d bytes; %d requests, %d concurrent, keep-alive" %
                      (len(body.encode()), a.requests, a.concurrency))
                cards, peers, cpu, peer_cpu = [], [], [], []
                for run in range(a.runs):
                    before = cpu_seconds(card.proc.pid)
                    cards.append(ab(net, url, a.requests, a.concurrency))
                    cpu.append((cpu_seconds(card.proc.pid) - before) * 1000 / a.requests)
                    before = cpu_seconds(peer.pid)
                    peers.append(ab(net, peer_url, a.requests, a.concurrency))
                    peer_cpu.append((cpu_seconds(peer.pid) - before) * 1000 / a.requests)
                    print("round %d: card %.0f req/s, lighttpd %.0f req/s" % (run + 1, cards[-1], peers[-1]))
                mc, mp = statistics.median(cards), statistics.median(peers)
                print("median: card %.0f req/s, lighttpd %.0f req/s, ratio card/lighttpd %.2f" % (mc, mp, mc / mp))
                row("HTTP keep-alive, ab -c %d -k, card / lighttpd" % a.concurrency, mc, mp, "req/s", "higher",
                    a.runs)
                print("CPU per 1000 requests (median): card %.3f s, lighttpd %.3f s" %
                      (statistics.median(cpu), statistics.median(peer_cpu)))
            finally:
                peer.terminate()
                peer.wait()


if __name__ == "__main__":
    main()
