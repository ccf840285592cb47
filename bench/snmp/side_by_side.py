#!/usr/bin/env python3
"""SNMP agent side by side with net-snmp's snmpd: GET and GETBULK requests per second (one
manager, and several at once), the CPU each spends per 1,000 GETs, and the time of walks of
the interfaces subtree, which both agents serve alike, and of the whole MIB-II. snmpd answers
on the card's address on a port of its own, so both take the same path; the rounds alternate card and snmpd, and every figure printed is the
median over the rounds. Every answer is checked (request id, error status, every binding
present); a wrong answer stops the run. Ratios are card / snmpd: above 1 is better for rates,
below 1 for times.

Run as root from the build tree: bench/snmp/side_by_side.py [--rounds 5] [--seconds 2]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from table import row  # noqa: E402

# Shared by the clients: BER of the requests, and the checks of every answer.
CODEC = r"""
import socket, sys, time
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
def request(rid, oid, bulk, reps=30):
    vbl = tlv(0x30, tlv(0x30, tlv(0x06, oid) + b"\x05\x00"))
    fields = b"\x02\x01\x00" + tlv(0x02, bytes([reps])) if bulk else b"\x02\x01\x00\x02\x01\x00"
    pdu = tlv(0xa5 if bulk else 0xa1 if bulk is None else 0xa0,
              tlv(0x02, rid.to_bytes(4, "big")) + fields + vbl)
    return tlv(0x30, b"\x02\x01\x01" + tlv(0x04, b"mordex") + pdu)
def answer(msg):
    # (request id, error status, [(name bytes, value tag)])
    _, pos, end = parse(msg, 0)
    for _ in range(2): pos = parse(msg, pos)[2]
    tag, pos, end = parse(msg, pos)
    if tag != 0xa2: raise ValueError("not a response: %x" % tag)
    _, s, e = parse(msg, pos); rid = int.from_bytes(msg[s:e], "big"); pos = e
    _, s, e = parse(msg, pos); status = int.from_bytes(msg[s:e], "big"); pos = e
    pos = parse(msg, pos)[2]
    _, pos, end = parse(msg, pos)
    out = []
    while pos < end:
        _, p, vend = parse(msg, pos)
        _, os_, oe = parse(msg, p)
        out.append((msg[os_:oe], msg[oe]))
        pos = vend
    return rid, status, out
"""

# Keeps `window` requests outstanding for the given time: GET of sysUpTime.0, or GETBULK of 30
# repetitions from the interfaces group. Every answer must answer an outstanding request,
# without error, with all its bindings (one TimeTicks, or 30 names). Prints requests answered
# per second, time-outs and wrong answers.
CLIENT_LOAD = CODEC + r"""
host, seconds, window, bulk = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
oid = enc_oid("1.3.6.1.2.1.2.2" if bulk else "1.3.6.1.2.1.1.3.0")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host.rsplit(":", 1)[0], int(host.rsplit(":", 1)[1])))
s.settimeout(0.2)
rid, done, lost, bad = 1, 0, 0, []
outstanding = set()
def send():
    global rid
    outstanding.add(rid)
    s.send(request(rid, oid, bool(bulk))); rid = (rid + 1) & 0x7fffffff
for _ in range(window): send()
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        got, status, vbs = answer(s.recv(4096))
    except socket.timeout:
        lost += 1
        send()
        continue
    if got not in outstanding: bad.append("request id %d not outstanding" % got)
    elif status: bad.append("error status %d" % status)
    elif bulk and len(vbs) != 30: bad.append("%d bindings of 30" % len(vbs))
    elif not bulk and (len(vbs) != 1 or vbs[0] != (oid, 0x43)): bad.append("not sysUpTime.0")
    outstanding.discard(got)
    done += 1
    send()
print(done / seconds, lost, len(bad), bad[:3])
"""

# Walks the subtree again and again for the given time (at most `limit` walks), in one process,
# so that the figure is the agent's and not the start-up of a client: GETNEXT one object at a
# time, or GETBULK with 30 repetitions. With a pause before each walk, every walk finds the
# agent idle and its figures as old as a manager's first walk would. Each answer must carry
# the request's id, no error and every binding asked for (one, or 30 unless the walk ended).
# Prints walks done, objects of one walk, seconds per walk and wrong answers.
CLIENT_WALK = CODEC + r"""
host, seconds, subtree, bulk = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4])
pause, limit = float(sys.argv[5]), int(sys.argv[6])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host.rsplit(":", 1)[0], int(host.rsplit(":", 1)[1])))
s.settimeout(1.0)
root = enc_oid(subtree)
rid, walks, objects, spent, bad, lost = 1, 0, 0, 0.0, [], 0
end = time.monotonic() + seconds
while time.monotonic() < end and walks < limit:
    time.sleep(pause)
    t0 = time.monotonic()
    oid, count, done = root, 0, False
    while not done:
        for attempt in range(5):  # a lost datagram is asked for again
            rid = (rid + 1) & 0x7fffffff
            s.send(request(rid, oid, True if bulk else None))
            try:
                reply = s.recv(65535)
                break
            except socket.timeout:
                lost += 1
        else:
            raise SystemExit("no answer after 5 tries")
        got, status, vbs = answer(reply)
        while got != rid and got < rid:  # a late answer to a request asked for again
            got, status, vbs = answer(s.recv(65535))
        if got != rid or status or not vbs or (not bulk and len(vbs) != 1):
            bad.append("id %d of %d, status %d, %d bindings" % (got, rid, status, len(vbs)))
            break
        for name, vtag in vbs:
            if vtag == 0x82 or not name.startswith(root) or name == root:
                done = True
                break
            count += 1
            oid = name
        if not done and bulk and len(vbs) != 30:
            bad.append("%d bindings of 30 inside the subtree" % len(vbs))
            break
    spent += time.monotonic() - t0
    walks += 1
    objects = count
print(walks, objects, spent / walks, lost, len(bad), bad[:3])
"""


def wait_answer(net, target, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if net.in_lan("snmpget", "-v2c", "-c", "mordex", "-t1", "-r0", "udp:" + target,
                      "1.3.6.1.2.1.1.3.0").returncode == 0:
            return
        time.sleep(0.2)
    raise SystemExit("no answer from %s in %s" % (target, net.card))


def checked(out, what):
    # The last two fields are the count of wrong answers and the first of them.
    fields = out.split(None, 3 if "LOAD" in what else 5)
    wrong = int(fields[-2])
    if wrong:
        raise SystemExit("%s: %d wrong answers: %s" % (what, wrong, fields[-1]))
    return [float(f) for f in fields[:-2]]


def clients(net, target, script, argsets, timeout, what):
    """Runs one client per argument set at once; their outputs once all are done."""
    what = "%s (%s)" % (what, target)
    procs = [net.lan_popen(sys.executable, "-c", script, target, *[str(a) for a in args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for args in argsets]
    outs = []
    for p in procs:
        out, err = p.communicate(timeout=timeout)
        if p.returncode != 0:
            raise SystemExit(what + ": " + err)
        outs.append(checked(out, what))
    return outs


WALKS = [("interfaces by GETNEXT", "1.3.6.1.2.1.2", 0, 0.0, 10000),
         ("interfaces by GETBULK", "1.3.6.1.2.1.2", 1, 0.0, 10000),
         ("MIB-II by GETNEXT", "1.3.6.1.2.1", 0, 0.0, 10000),
         ("MIB-II by GETBULK", "1.3.6.1.2.1", 1, 0.0, 10000),
         ("MIB-II by GETBULK after a pause", "1.3.6.1.2.1", 1, 0.7, 3),
         ("whole tree by GETNEXT", "1.3.6.1", 0, 0.0, 10000),
         ("whole tree by GETBULK", "1.3.6.1", 1, 0.0, 10000)]


TICK = os.sysconf("SC_CLK_TCK")
REF_PORT = 1161


def cpu_seconds(pid, threads=None):
    """CPU time (user + system) of a process, or of those of its threads whose names start
    with one of threads."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # a thread that ended meanwhile
        if threads is None or name.startswith(threads):
            total += int(fields[11]) + int(fields[12])
    return total / TICK


def measure(net, target, seconds, window, managers, managerWindow, pid, threads):
    """One round against the agent behind net: a dictionary of figures."""
    t = seconds + 30
    before = cpu_seconds(pid), cpu_seconds(pid, threads) if threads else None
    get = clients(net, target, CLIENT_LOAD, [(seconds, window, 0)], t, "LOAD get")[0]
    answered = max(get[0] * seconds, 1)
    cpu = cpu_seconds(pid) - before[0]
    agent = (cpu_seconds(pid, threads) - before[1]) if threads else cpu
    many = clients(net, target, CLIENT_LOAD, [(seconds, managerWindow, 0)] * managers, t,
                   "LOAD get x%d" % managers)
    bulk = clients(net, target, CLIENT_LOAD, [(seconds, window, 1)], t, "LOAD bulk")[0]
    figures = {"get": get[0], "get lost": get[1], "cpu": cpu * 1000 / answered,
               "agent cpu": agent * 1000 / answered, "many": sum(o[0] for o in many),
               "many lost": sum(o[1] for o in many), "bulk": bulk[0]}
    for name, subtree, isBulk, pause, limit in WALKS:
        walks, objects, secs, lost = clients(net, target, CLIENT_WALK, [(seconds, subtree, isBulk, pause, limit)],
                                             seconds + limit * pause + 60, "WALK " + name)[0]
        figures[name] = (secs, int(objects))
        figures[name + " lost"] = lost
    return figures


def median(rounds, key):
    values = [r[key] for r in rounds]
    if isinstance(values[0], tuple):
        return (statistics.median(v[0] for v in values), values[-1][1])
    return statistics.median(values)


def ratio(a, b):
    return a / b if b else float("nan")


def report(card, ref, args):
    m = lambda rounds, k: median(rounds, k)  # noqa: E731
    print("medians of %d rounds, card and snmpd alternating" % args.rounds)
    rows = [("GET sysUpTime.0, %d outstanding" % args.window, "get"),
            ("GET sysUpTime.0, %d managers of %d outstanding each" % (args.managers, args.manager_window),
             "many"),
            ("GETBULK of 30 from the interfaces table, %d outstanding" % args.window, "bulk")]
    for title, key in rows:
        c, s = m(card, key), m(ref, key)
        lost = key + " lost"
        extra = ""
        if lost in card[0]:
            extra = " (time-outs: card %d, snmpd %d)" % (sum(r[lost] for r in card), sum(r[lost] for r in ref))
        print("%s:%s" % (title, extra))
        print("  card %10.0f req/s   snmpd %10.0f req/s   ratio %.2f" % (c, s, ratio(c, s)))
        row("SNMP " + title + ", card / snmpd", c, s, "req/s", "higher", args.rounds)
    c, s = m(card, "cpu"), m(ref, "cpu")
    print("CPU per 1,000 GETs (of sysUpTime.0, %d outstanding; lower is better):" % args.window)
    print("  card %8.3f s (its agent's threads %.3f s)   snmpd %8.3f s   ratio %.2f (agent %.2f)"
          % (c, m(card, "agent cpu"), s, ratio(c, s), ratio(m(card, "agent cpu"), s)))
    row("SNMP CPU per 1,000 GETs, the card's process / snmpd", c, s, "s", "lower", args.rounds)
    row("SNMP CPU per 1,000 GETs, the card's agent threads / snmpd", m(card, "agent cpu"), s, "s", "lower",
        args.rounds)
    for name, *_ in WALKS:
        (tc, nc), (ts, ns) = m(card, name), m(ref, name)
        print("walk of %s:" % name)
        print("  card  %8.4f s, %5d objects, %8.0f objects/s" % (tc, nc, nc / tc))
        print("  snmpd %8.4f s, %5d objects, %8.0f objects/s" % (ts, ns, ns / ts))
        print("  ratio time %.3f, objects/s %.2f" % (ratio(tc, ts), ratio(nc / tc, ns / ts)))
        row("SNMP walk of %s, card / snmpd" % name, nc / tc, ns / ts, "objects/s", "higher", args.rounds)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--window", type=int, default=16)
    ap.add_argument("--managers", type=int, default=4)
    ap.add_argument("--manager-window", type=int, default=4)
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("snmpd"):
        raise SystemExit("needs root and snmpd (Debian package snmpd)")
    work = tempfile.mkdtemp(prefix="snmp-bench-")
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write("rocommunity mordex\n")
    card_rounds, ref_rounds = [], []
    try:
        # snmpd answers on the card's own address, in the card's namespace, on a port of its
        # own: both agents' datagrams take the same path through the controller model.
        with netns.Pair("sbc") as net, Card(prefix=net.prefix()) as card:
            ref_target = "%s:%d" % (net.CARD4, REF_PORT)
            ref = subprocess.Popen(net.prefix() + [
                "snmpd", "-f", "-C", "-c", conf, "-Lf", os.path.join(work, "snmpd.log"),
                "-p", os.path.join(work, "snmpd.pid"), "udp:" + ref_target],
                env=dict(os.environ, SNMP_PERSISTENT_DIR=work),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                card_target = "%s:161" % net.CARD4
                wait_answer(net, card_target)
                wait_answer(net, ref_target)
                agents = ((card_target, card_rounds, card.proc.pid, ("snmp", "tSnmpd")),
                          (ref_target, ref_rounds, ref.pid, None))
                for _ in range(args.rounds):
                    for target, rounds, pid, threads in agents:
                        rounds.append(measure(net, target, args.seconds, args.window, args.managers,
                                              args.manager_window, pid, threads))
            finally:
                ref.send_signal(signal.SIGTERM)
                ref.wait(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(card_rounds, ref_rounds, args)


if __name__ == "__main__":
    main()
