#!/usr/bin/env python3
"""SNMP agent side by side with net-snmp's snmpd: GET requests per second and the time of a
MIB-II walk, each agent in a namespace of its own, the client in a third. Prints both figures
and the ratios (card / snmpd; above 1 is better for rates, below 1 for times).

Run as root from the build tree: bench/snmp/side_by_side.py [--seconds 3] [--window 16]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from harness.card import Card  # noqa: E402

CLIENT_LOAD = r"""
import os, socket, sys, time
host, seconds, window, bulk = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def req(rid):
    # GET of sysUpTime.0, or GETBULK of 30 repetitions from the interfaces group
    oid = bytes.fromhex("2b06010201020200" if bulk else "2b06010201010300")
    vb = b"\x30" + bytes([len(oid) + 4]) + b"\x06" + bytes([len(oid)]) + oid + b"\x05\x00"
    vbl = b"\x30" + bytes([len(vb)]) + vb
    reps = b"\x02\x01\x00\x02\x01\x1e" if bulk else b"\x02\x01\x00\x02\x01\x00"
    body = b"\x02\x04" + rid.to_bytes(4, "big") + reps + vbl
    inner = b"\x02\x01\x01\x04\x06mordex" + (b"\xa5" if bulk else b"\xa0") + bytes([len(body)]) + body
    return b"\x30" + bytes([len(inner)]) + inner
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, 161))
s.settimeout(0.2)
rid, done, lost = 1, 0, 0
end = time.monotonic() + seconds
for _ in range(window):
    s.send(req(rid)); rid += 1
while time.monotonic() < end:
    try:
        s.recv(2048)
        done += 1
    except socket.timeout:
        lost += 1
    s.send(req(rid)); rid = (rid + 1) & 0x7fffffff
print(done / seconds, lost)
"""


def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


class Topology:
    """lan joined to card and to ref by one veth pair each."""

    def __init__(self):
        tag = str(os.getpid())
        self.ns = {"lan": "zbl" + tag, "card": "zbc" + tag, "ref": "zbr" + tag}

    def __enter__(self):
        for ns in self.ns.values():
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        for i, (peer, net) in enumerate((("card", "10.78.1"), ("ref", "10.78.2"))):
            a, b = "zb%d%sa" % (os.getpid() % 100000, peer[0]), "zb%d%sb" % (os.getpid() % 100000, peer[0])
            sh("ip", "link", "add", a, "netns", self.ns["lan"], "type", "veth", "peer", "name", b,
               "netns", self.ns[peer])
            sh("ip", "-n", self.ns["lan"], "addr", "add", net + ".1/24", "dev", a)
            sh("ip", "-n", self.ns[peer], "addr", "add", net + ".2/24", "dev", b)
            sh("ip", "-n", self.ns["lan"], "link", "set", a, "up")
            sh("ip", "-n", self.ns[peer], "link", "set", b, "up")
        return self

    def __exit__(self, *exc):
        for ns in self.ns.values():
            sh("ip", "netns", "del", ns, check=False)

    def run(self, where, *cmd, **kw):
        return sh("ip", "netns", "exec", self.ns[where], *cmd, **kw)


def wait_answer(topo, host, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if topo.run("lan", "snmpget", "-v2c", "-c", "mordex", "-t1", "-r0", host,
                    "1.3.6.1.2.1.1.3.0", check=False).returncode == 0:
            return
        time.sleep(0.2)
    raise SystemExit("no answer from " + host)


def timed(topo, tool, extra, host, oid):
    t0 = time.monotonic()
    r = topo.run("lan", tool, "-v2c", "-c", "mordex", "-On", "-t2", "-r1", *extra, host, oid, timeout=120)
    return time.monotonic() - t0, r.stdout.count("\n")


def measure(topo, host, seconds, window, subtree):
    out = topo.run("lan", sys.executable, "-c", CLIENT_LOAD, host, str(seconds), str(window), "0",
                   timeout=seconds + 30).stdout.split()
    rate, lost = float(out[0]), int(out[1])
    out = topo.run("lan", sys.executable, "-c", CLIENT_LOAD, host, str(seconds), str(window), "1",
                   timeout=seconds + 30).stdout.split()
    bulkRate = float(out[0])
    # The client's own start-up is measured once and taken off every walk.
    start = min(timed(topo, "snmpget", [], host, "1.3.6.1.2.1.1.3.0")[0] for _ in range(3))
    walks = {}
    for tool, extra in (("snmpwalk", []), ("snmpbulkwalk", ["-Cr30"])):
        best, count = None, 0
        for _ in range(3):
            dt, count = timed(topo, tool, extra, host, subtree)
            best = dt if best is None else min(best, dt)
        walks[tool] = (max(best - start, 1e-6), count)
    return rate, lost, walks, bulkRate


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--window", type=int, default=16)
    ap.add_argument("--subtree", default="1.3.6.1.2.1")
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("snmpd"):
        raise SystemExit("needs root and snmpd (Debian package snmpd)")
    work = tempfile.mkdtemp(prefix="snmp-bench-")
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("agentAddress udp:10.78.2.2:161\nrocommunity mordex\n")
    try:
        with Topology() as topo:
            with Card(prefix=["ip", "netns", "exec", topo.ns["card"]]):
                ref = subprocess.Popen(["ip", "netns", "exec", topo.ns["ref"], "snmpd", "-f", "-Lf",
                                        os.path.join(work, "snmpd.log"), "-C", "-c", conf,
                                        "-p", os.path.join(work, "snmpd.pid")],
                                       env=dict(os.environ, SNMP_PERSISTENT_DIR=work),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    wait_answer(topo, "10.78.1.2")
                    wait_answer(topo, "10.78.2.2")
                    card = measure(topo, "10.78.1.2", args.seconds, args.window, args.subtree)
                    snmpd = measure(topo, "10.78.2.2", args.seconds, args.window, args.subtree)
                finally:
                    ref.send_signal(signal.SIGTERM)
                    ref.wait(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("GET sysUpTime.0, %d outstanding, %.0f s:" % (args.window, args.seconds))
    print("  card  %10.0f req/s (%d time-outs)" % (card[0], card[1]))
    print("  snmpd %10.0f req/s (%d time-outs)" % (snmpd[0], snmpd[1]))
    print("  ratio %10.2f" % (card[0] / snmpd[0] if snmpd[0] else float("nan")))
    print("GETBULK of 30 from the interfaces table, %d outstanding:" % args.window)
    print("  card  %10.0f req/s" % card[3])
    print("  snmpd %10.0f req/s" % snmpd[3])
    print("  ratio %10.2f" % (card[3] / snmpd[3] if snmpd[3] else float("nan")))
    for tool in ("snmpwalk", "snmpbulkwalk"):
        (tc, nc), (ts, ns) = card[2][tool], snmpd[2][tool]
        print("%s %s (best of 3, client start-up taken off):" % (tool, args.subtree))
        print("  card  %8.3f s, %5d objects, %8.0f objects/s" % (tc, nc, nc / tc))
        print("  snmpd %8.3f s, %5d objects, %8.0f objects/s" % (ts, ns, ns / ts))
        print("  ratio time %.2f, objects/s %.2f" % (tc / ts, (nc / tc) / (ns / ts)))


if __name__ == "__main__":
    main()
