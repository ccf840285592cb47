#!/usr/bin/env python3
"""A walk of the Printer MIB through the card's PML proxy beside net-snmp's snmpd walking the
same number of objects of its own tables, in objects per second. Both walks are one GETNEXT
per object from one manager, each answer checked (request id, no error, a name after the last);
the rounds alternate card and snmpd and the figures are medians. Each object the card answers
is one PML exchange with the simulated printer, whose request count is reported beside it; a
walk of the card's own MIB-II objects (no PML) shows what the agent costs without the printer.

Run as root from the build tree: bench/snmp/pml_walk.py [--rounds 5]
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from table import row  # noqa: E402

PRINTER_MIB = "1.3.6.1.2.1.43"
# GETNEXT from start, count times (or until the subtree within ends): elapsed seconds, objects.
WALKER = r"""
import socket, sys, time
def enc_len(n):
    if n < 128: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b
def tlv(tag, body): return bytes([tag]) + enc_len(len(body)) + body
def parse(buf, pos):
    tag = buf[pos]; n = buf[pos + 1]; pos += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(buf[pos:pos + k], "big"); pos += k
    return tag, pos, pos + n
def arcs_of(raw):
    arcs = [raw[0] // 40, raw[0] % 40]; v = 0
    for b in raw[1:]:
        v = (v << 7) | (b & 0x7f)
        if not b & 0x80: arcs.append(v); v = 0
    return arcs
def enc_oid(arcs):
    out = bytes([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7f]; a >>= 7
        while a: chunk.insert(0, 0x80 | (a & 0x7f)); a >>= 7
        out += bytes(chunk)
    return out
host, start, count, within = sys.argv[1], [int(a) for a in sys.argv[2].split(".")], int(sys.argv[3]), [int(a) for a in sys.argv[4].split(".")]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(5)
name, seen, rid = start, 0, 1
t0 = time.perf_counter()
while seen < count:
    rid += 1
    vbl = tlv(0x30, tlv(0x30, tlv(0x06, enc_oid(name)) + b"\x05\x00"))
    pdu = tlv(0xa1, tlv(0x02, rid.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" + vbl)
    s.sendto(tlv(0x30, b"\x02\x01\x01" + tlv(0x04, b"mordex") + pdu), (host, 161))
    msg = s.recv(65535)
    _, pos, _ = parse(msg, 0)
    for _ in range(2): pos = parse(msg, pos)[2]
    tag, pos, _ = parse(msg, pos)
    _, a, b = parse(msg, pos); got = int.from_bytes(msg[a:b], "big"); pos = b
    _, a, b = parse(msg, pos); status = int.from_bytes(msg[a:b], "big"); pos = parse(msg, b)[2]
    _, pos, _ = parse(msg, pos); _, pos, _ = parse(msg, pos)
    _, a, b = parse(msg, pos); nxt = arcs_of(msg[a:b]); vtag = msg[b]
    if tag != 0xa2 or got != rid or status != 0: raise SystemExit("bad answer at %s" % name)
    if vtag >= 0x80 or nxt[:len(within)] != within: break
    if nxt <= name: raise SystemExit("walk went backwards at %s" % name)
    name, seen = nxt, seen + 1
print(time.perf_counter() - t0, seen)
"""


def walk(net, start, count, within):
    r = net.in_lan(sys.executable, "-c", WALKER, net.CARD4, start, str(count), within, timeout=300)
    if r.returncode:
        raise SystemExit("walk failed: " + r.stderr + r.stdout)
    seconds, objects = r.stdout.split()
    return float(seconds), int(objects)


def wait_answer(net):
    deadline = time.monotonic() + 60
    while net.in_lan("snmpget", "-v2c", "-cmordex", "-t1", "-r0", net.CARD4, "1.3.6.1.2.1.1.3.0").returncode:
        if time.monotonic() > deadline:
            raise SystemExit("no answer from " + net.CARD4)
        time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("snmpd"):
        raise SystemExit("needs root and snmpd (Debian package snmpd)")
    work = tempfile.mkdtemp(prefix="pml-walk-bench-")
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("rocommunity mordex\n")
    card_rounds, ref_rounds, own_rounds = [], [], []
    try:
        with netns.Pair("pwc") as card_net, netns.Pair("pwr", card_address=False) as ref_net, \
                Card(prefix=card_net.prefix()) as card:
            # snmpd has no card to take the card's address: the wire's own end in the card's
            # namespace carries it, so that both managers reach their agent over the same hops
            # but the card's TAP.
            ref_net.address_wire()
            ref = subprocess.Popen(ref_net.prefix() + [
                "snmpd", "-f", "-C", "-c", conf, "-Lf", os.path.join(work, "snmpd.log"),
                "-p", os.path.join(work, "snmpd.pid"), "udp:%s:161" % ref_net.CARD4],
                env=dict(os.environ, SNMP_PERSISTENT_DIR=work),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_answer(card_net)
                wait_answer(ref_net)
                requests = lambda: int(re.search(r"requests (\d+)", card.ctl("printer", "pml", "info")).group(1))
                _, objects = walk(card_net, PRINTER_MIB, 100000, PRINTER_MIB)
                for _ in range(args.rounds):
                    before = requests()
                    t, n = walk(card_net, PRINTER_MIB, objects, PRINTER_MIB)
                    card_rounds.append((t, n, requests() - before))
                    # The card's own objects (MIB-II, no PML): what the agent costs without the printer.
                    t, n = walk(card_net, "1.3.6.1.2.1", objects, "1.3.6.1")
                    own_rounds.append(t)
                    t, n = walk(ref_net, "1.3.6.1.2.1", objects, "1.3.6.1")
                    if n != objects:
                        raise SystemExit("snmpd has only %d objects to walk" % n)
                    ref_rounds.append((t, n, 0))
            finally:
                ref.send_signal(signal.SIGTERM)
                ref.wait(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ct = statistics.median(r[0] for r in card_rounds)
    st = statistics.median(r[0] for r in ref_rounds)
    pml = statistics.median(r[2] for r in card_rounds)
    print("walk of %d objects, medians of %d rounds, card and snmpd alternating" % (objects, args.rounds))
    print("  card  (Printer MIB over PML) %8.4f s %9.0f objects/s, %d PML requests (%.2f per object)"
          % (ct, objects / ct, pml, pml / objects))
    ot = statistics.median(own_rounds)
    print("  card  (its own MIB-II)       %8.4f s %9.0f objects/s" % (ot, objects / ot))
    print("  snmpd (own tables)           %8.4f s %9.0f objects/s" % (st, objects / st))
    print("  per object: card over PML %.0f us, card alone %.0f us (the PML exchange %.0f us), snmpd %.0f us"
          % (1e6 * ct / objects, 1e6 * ot / objects, 1e6 * (ct - ot) / objects, 1e6 * st / objects))
    print("  ratio card / snmpd (objects/s) %.2f" % ((objects / ct) / (objects / st)))
    row("SNMP walk of the printer MIB over PML, card / snmpd", objects / ct, objects / st, "objects/s", "higher",
        args.rounds)


if __name__ == "__main__":
    main()
