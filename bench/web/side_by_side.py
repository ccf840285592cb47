#!/usr/bin/env python3
"""The web server side by side with lighttpd: ab (8 concurrent clients, keep-alive) from the
client namespace fetches two documents of the card from port 80, the home page (built from
live values on every request) and a style sheet of the archive (static bytes), and, from
lighttpd in the card's namespace on port 8080, static files with the same bytes. Rounds
alternate card and lighttpd, so both meet the same machine load; every round must end without
a failed or non-2xx request. Prints per document the requests per second of every round, the
medians and the ratio of the medians card / lighttpd (above 1: the card is faster; the goals
are 1.0 for the asset and 0.5 for the page), the CPU seconds each spent per thousand requests,
then the compiled archives' size and the card's resident memory before and after the load.

Run as root from the build tree:
  bench/web/side_by_side.py [--requests 5000] [--runs 3] [--concurrency 8]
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
mimetype.assign = (".html" => "text/html;charset=utf-8", ".css" => "text/css")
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


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def archive_bytes():
    """The bytes of the compiled archives' object (documents, node programs and catalogues)."""
    build = os.path.join(os.path.dirname(__file__), "..", "..", "build")
    for root, _, files in os.walk(os.path.join(build, "web", "pages")):
        for name in files:
            if name.startswith("page_archives") and name.endswith(".o"):
                r = subprocess.run(["size", "-A", os.path.join(root, name)], capture_output=True, text=True)
                sizes = re.findall(r"^\.(?:rodata|data)\S*\s+(\d+)", r.stdout, re.M)
                return sum(int(x) for x in sizes)
    return None


def compare(net, card, peer, url, peer_url, a):
    cards, peers, cpu, peer_cpu = [], [], [], []
    for run in range(a.runs):
        before = cpu_seconds(card.proc.pid)
        cards.append(ab(net, url, a.requests, a.concurrency))
        cpu.append((cpu_seconds(card.proc.pid) - before) * 1000 / a.requests)
        before = cpu_seconds(peer.pid)
        peers.append(ab(net, peer_url, a.requests, a.concurrency))
        peer_cpu.append((cpu_seconds(peer.pid) - before) * 1000 / a.requests)
        print("  round %d: card %.0f req/s, lighttpd %.0f req/s" % (run + 1, cards[-1], peers[-1]))
    mc, mp = statistics.median(cards), statistics.median(peers)
    print("  median: card %.0f req/s, lighttpd %.0f req/s, ratio card/lighttpd %.2f" % (mc, mp, mc / mp))
    row("HTTP keep-alive %s, ab -c %d -k, card / lighttpd" % (url.split("/", 3)[-1], a.concurrency), mc, mp,
        "req/s", "higher", a.runs)
    print("  CPU per 1000 requests (median): card %.3f s, lighttpd %.3f s" %
          (statistics.median(cpu), statistics.median(peer_cpu)))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--requests", type=int, default=5000)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--concurrency", type=int, default=8)
    a = p.parse_args()
    documents = ("/index.html", "/defaultnew.css")
    with tempfile.TemporaryDirectory() as tmp, netns.Pair("webbench", card_address=False) as net:
        with Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            net.configure_card(card)
            wait_listening(net, 80)
            root = os.path.join(tmp, "www")
            os.makedirs(root)
            sizes = {}
            for doc in documents:
                body = net.in_lan("curl", "-sS", "http://%s%s" % (net.CARD4, doc)).stdout
                sizes[doc] = len(body.encode())
                with open(os.path.join(root, doc.lstrip("/")), "w") as f:
                    f.write(body)
            conf = os.path.join(tmp, "lighttpd.conf")
            with open(conf, "w") as f:
                f.write(LIGHTTPD_CONF.format(root=root, port=LIGHTTPD_PORT, address=net.CARD4))
            peer = subprocess.Popen(net.prefix() + ["lighttpd", "-D", "-f", conf],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_listening(net, LIGHTTPD_PORT)
                rss_before = rss_kib(card.proc.pid)
                for doc in documents:
                    print("%s: %d bytes; %d requests, %d concurrent, keep-alive" %
                          (doc, sizes[doc], a.requests, a.concurrency))
                    compare(net, card, peer, "http://%s%s" % (net.CARD4, doc),
                            "http://%s:%d%s" % (net.CARD4, LIGHTTPD_PORT, doc), a)
                print("compiled archives: %s bytes of data" % archive_bytes())
                print("card RSS: %d KiB before, %d KiB after" % (rss_before, rss_kib(card.proc.pid)))
            finally:
                peer.terminate()
                peer.wait()


if __name__ == "__main__":
    main()
