#!/usr/bin/env python3
"""SNMP agent side by side with net-snmp's snmpd: GET and GETBULK requests per second and the
time of a MIB-II walk, each agent in turn in the card's namespace, the client in the other.
Prints both figures and the ratios (card / snmpd; above 1 is better for rates, below 1 for
times; the agents do not serve the same objects, so objects per second compares walk speed).

Run as root from the build tree: bench/snmp/side_by_side.py [--seconds 3] [--window 16]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402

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

# Walks the subtree again and again for the given time (at most `limit` walks), in one process,
# so that the figure is the agent's and not the start-up of a client: GETNEXT one object at a
# time, or GETBULK with 30 repetitions. With a pause before each walk, every walk finds the
# agent idle and its figures as old as a manager's first walk would. Prints walks done,
# objects of one walk and seconds per walk.
CLIENT_WALK = r"""
import socket, sys, time
host, seconds, subtree, bulk = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
pause, limit = float(sys.argv[5]), int(sys.argv[6])
def enc_len(n):
    if n < 128: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b
def tlv(tag, body): return bytes([tag]) + enc_len(len(body)) + body
def enc_oid(text):
    arcs = [int(a) for a in text.strip(".").split(".")]
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7f]
        a >>= 7
        while a: chunk.insert(0, 0x80 | (a & 0x7f)); a >>= 7
        out += bytes(chunk)
    return out
def parse(buf, pos):
    tag = buf[pos]; n = buf[pos + 1]; pos += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(buf[pos:pos + k], "big"); pos += k
    return tag, pos, pos + n
def request(rid, oid):
    vbl = tlv(0x30, tlv(0x30, tlv(0x06, oid) + b"\x05\x00"))
    reps = b"\x02\x01\x00\x02\x01\x1e" if bulk else b"\x02\x01\x00\x02\x01\x00"
    pdu = tlv(0xa5 if bulk else 0xa1, tlv(0x02, rid.to_bytes(4, "big")) + reps + vbl)
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, b"mordex") + pdu)
def bindings(msg):
    _, pos, end = parse(msg, 0)
    for _ in range(2): pos = parse(msg, pos)[2]
    _, pos, end = parse(msg, pos)           # the PDU
    for _ in range(3): pos = parse(msg, pos)[2]
    _, pos, end = parse(msg, pos)           # the var-bind list
    while pos < end:
        _, p, vend = parse(msg, pos)
        _, os_, oe = parse(msg, p)
        vtag = msg[oe]
        yield msg[os_:oe], vtag
        pos = vend
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, 161))
s.settimeout(1.0)
root = enc_oid(subtree)
rid, walks, objects, spent = 1, 0, 0, 0.0
end = time.monotonic() + seconds
while time.monotonic() < end and walks < limit:
    time.sleep(pause)
    t0 = time.monotonic()
    oid, count, done = root, 0, False
    while not done:
        rid = (rid + 1) & 0x7fffffff
        s.send(request(rid, oid))
        for name, vtag in bindings(s.recv(65535)):
            if vtag == 0x82 or not name.startswith(root) or name == root:
                done = True
                break
            count += 1
            oid = name
    spent += time.monotonic() - t0
    walks += 1
    objects = count
print(walks, objects, spent / walks)
"""


def wait_answer(net, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if net.in_lan("snmpget", "-v2c", "-c", "mordex", "-t1", "-r0", net.CARD4,
                      "1.3.6.1.2.1.1.3.0").returncode == 0:
            return
        time.sleep(0.2)
    raise SystemExit("no answer from " + net.CARD4)


def client(net, script, *args, timeout):
    r = net.in_lan(sys.executable, "-c", script, net.CARD4, *[str(a) for a in args], timeout=timeout)
    if r.returncode != 0:
        raise SystemExit(r.stderr)
    return r.stdout.split()


# Back to back, and one at a time after a pause longer than the card keeps its figures of the
# stack (half a second).
WALKS = (("GETNEXT", 0, 0.0, 10000), ("GETBULK", 1, 0.0, 10000),
         ("GETNEXT after a pause", 0, 0.7, 5), ("GETBULK after a pause", 1, 0.7, 5))


def measure(net, seconds, window, subtree):
    out = client(net, CLIENT_LOAD, seconds, window, 0, timeout=seconds + 30)
    rate, lost = float(out[0]), int(out[1])
    bulkRate = float(client(net, CLIENT_LOAD, seconds, window, 1, timeout=seconds + 30)[0])
    walks = {}
    for name, bulk, pause, limit in WALKS:
        out = client(net, CLIENT_WALK, seconds, subtree, bulk, pause, limit,
                     timeout=seconds + limit * pause + 60)
        walks[name] = (float(out[2]), int(out[1]), int(out[0]))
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
        f.write("rocommunity mordex\n")
    try:
        # One pair of namespaces for both agents, one after the other: the same topology, the
        # same client, the same addresses.
        with netns.Pair("sb") as net:
            with Card(prefix=net.prefix()):
                wait_answer(net)
                card = measure(net, args.seconds, args.window, args.subtree)
            ref = subprocess.Popen(net.prefix() + [
                "snmpd", "-f", "-C", "-c", conf, "-Lf", os.path.join(work, "snmpd.log"),
                "-p", os.path.join(work, "snmpd.pid"), "udp:%s:161" % net.CARD4],
                env=dict(os.environ, SNMP_PERSISTENT_DIR=work),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_answer(net)
                snmpd = measure(net, args.seconds, args.window, args.subtree)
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
    for name, _, _, _ in WALKS:
        (tc, nc, wc), (ts, ns, ws) = card[2][name], snmpd[2][name]
        print("walk of %s by %s (mean of %d and %d walks):" % (args.subtree, name, wc, ws))
        print("  card  %8.4f s, %5d objects, %8.0f objects/s" % (tc, nc, nc / tc))
        print("  snmpd %8.4f s, %5d objects, %8.0f objects/s" % (ts, ns, ns / ts))
        print("  ratio time %.3f, objects/s %.2f" % (tc / ts, (nc / tc) / (ns / ts)))


if __name__ == "__main__":
    main()
