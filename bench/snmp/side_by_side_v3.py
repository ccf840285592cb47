#!/usr/bin/env python3
"""SNMPv3 authPriv GETs per second, the card beside net-snmp's snmpd with the same user
(HMAC-SHA-96 and CFB128-AES-128). Each agent runs in a namespace pair of its own; the rounds
alternate card and snmpd and the figure printed is the median. The clients discover the
agent's engine, then keep a window of GETs of sysUpTime.0 outstanding; every answer is
authenticated, decrypted and checked (message id, request id, no error, one TimeTicks). The
ratio is card / snmpd: above 1 is better.

Run as root from the build tree: bench/snmp/side_by_side_v3.py [--rounds 5] [--seconds 2]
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
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from table import row  # noqa: E402

USER, AUTH_PASS, PRIV_PASS = "benchuser", "bench-auth-pass", "bench-priv-pass"

CLIENT = r"""
import hashlib, hmac, os, socket, sys, time
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
host, seconds, window, context = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode()
user, authp, privp = sys.argv[5].encode(), sys.argv[6].encode(), sys.argv[7].encode()
def enc_len(n):
    if n < 128: return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b
def tlv(tag, body): return bytes([tag]) + enc_len(len(body)) + body
def integer(v): return tlv(2, v.to_bytes(4, "big", signed=True))
def parse(buf, pos):
    tag = buf[pos]; n = buf[pos + 1]; pos += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(buf[pos:pos + k], "big"); pos += k
    return tag, pos, pos + n
def num(buf, pos):
    _, s, e = parse(buf, pos)
    return int.from_bytes(buf[s:e], "big", signed=True), e
def octets(buf, pos):
    _, s, e = parse(buf, pos)
    return buf[s:e], e
def key(password, engine):
    stretched = (password * (1048576 // len(password) + 1))[:1048576]
    ku = hashlib.sha1(stretched).digest()
    return hashlib.sha1(ku + engine + ku).digest()
UPTIME = bytes.fromhex("2b06010201010300")
def pdu(rid):
    return tlv(0xa0, integer(rid) + integer(0) + integer(0) + tlv(0x30, tlv(0x30, tlv(6, UPTIME) + b"\x05\x00")))
def message(mid, flags, engine, boots, etime, name, auth, priv, data):
    glob = tlv(0x30, integer(mid) + integer(65000) + tlv(4, bytes([flags])) + integer(3))
    sec = tlv(0x30, tlv(4, engine) + integer(boots) + integer(etime) + tlv(4, name) + tlv(4, auth) + tlv(4, priv))
    return tlv(0x30, integer(3) + glob + tlv(4, sec) + data)
def split(msg):
    # (message id, flags, engine, boots, time, auth params offset, priv params, data offset)
    _, pos, _ = parse(msg, 0)
    pos = parse(msg, pos)[2]
    _, g, gend = parse(msg, pos)
    mid, g = num(msg, g); _, g = num(msg, g); flags, g = octets(msg, g)
    _, s, send = parse(msg, gend)
    _, p, _ = parse(msg, s)
    engine, p = octets(msg, p); boots, p = num(msg, p); etime, p = num(msg, p); _, p = octets(msg, p)
    _, a, aend = parse(msg, p); privp_, p = octets(msg, aend)
    return mid, flags[0], engine, boots, etime, a, privp_, send
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, 161))
s.settimeout(1.0)
# Discovery: the report of an empty engine carries the engine, its boots and time.
s.send(message(1, 4, b"", 0, 0, b"", b"", b"", tlv(0x30, tlv(4, b"") + tlv(4, b"") + pdu(1))))
_, _, engine, boots, etime, _, _, _ = split(s.recv(4096))
t0 = time.monotonic()
ak, pk = key(authp, engine), key(privp, engine)[:16]
salt = int.from_bytes(os.urandom(4), "big") << 32
def build(mid):
    global salt
    salt += 1
    params = salt.to_bytes(8, "big")
    now = etime + int(time.monotonic() - t0)
    iv = boots.to_bytes(4, "big") + now.to_bytes(4, "big") + params
    scoped = tlv(0x30, tlv(4, engine) + tlv(4, context) + pdu(mid))
    c = Cipher(algorithms.AES(pk), modes.CFB(iv)).encryptor()
    data = tlv(4, c.update(scoped) + c.finalize())
    msg = bytearray(message(mid, 7, engine, boots, now, user, bytes(12), params, data))
    a = split(bytes(msg))[5]
    msg[a:a + 12] = hmac.new(ak, bytes(msg), "sha1").digest()[:12]
    return bytes(msg)
def check(msg):
    mid, flags, eng, b, t, a, params, d = split(msg)
    if flags & 3 != 3: return None, "flags %d (a report)" % flags
    plain = bytearray(msg); plain[a:a + 12] = bytes(12)
    if not hmac.compare_digest(hmac.new(ak, bytes(plain), "sha1").digest()[:12], msg[a:a + 12]): return mid, "digest"
    cipher, _ = octets(msg, d)
    iv = b.to_bytes(4, "big") + t.to_bytes(4, "big") + params
    dec = Cipher(algorithms.AES(pk), modes.CFB(iv)).decryptor()
    sp = dec.update(cipher) + dec.finalize()
    _, p, _ = parse(sp, 0); p = parse(sp, p)[2]; p = parse(sp, p)[2]
    tag, p, _ = parse(sp, p)
    rid, p = num(sp, p); status, p = num(sp, p); _, p = num(sp, p)
    _, p, _ = parse(sp, p); _, p, _ = parse(sp, p); p = parse(sp, p)[2]
    if tag != 0xa2 or rid != mid or status or sp[p] != 0x43: return mid, "bad response"
    return mid, None
mid, done, lost, bad, outstanding = 100, 0, 0, [], set()
def send():
    global mid
    mid += 1
    outstanding.add(mid)
    s.send(build(mid))
for _ in range(window): send()
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        got, err = check(s.recv(4096))
    except socket.timeout:
        lost += 1; send(); continue
    if err or got not in outstanding: bad.append(err or "not outstanding")
    outstanding.discard(got)
    done += 1
    send()
print(done / seconds, lost, len(bad), bad[:3])
"""


def run_clients(net, context, seconds, window, managers):
    procs = [net.lan_popen(sys.executable, "-c", CLIENT, net.CARD4, str(seconds), str(window), context,
                           USER, AUTH_PASS, PRIV_PASS, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _ in range(managers)]
    total, lost = 0.0, 0
    for p in procs:
        out, err = p.communicate(timeout=seconds + 60)
        if p.returncode != 0:
            raise SystemExit("client (%s): %s" % (net.card, err))
        rate, lo, wrong, first = out.split(None, 3)
        if int(wrong):
            raise SystemExit("%s: %s wrong answers: %s" % (net.card, wrong, first))
        total += float(rate)
        lost += int(lo)
    return total, lost


def wait_v3(net, context, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        cmd = ["snmpget", "-v3", "-l", "authPriv", "-u", USER, "-a", "SHA", "-A", AUTH_PASS, "-x", "AES",
               "-X", PRIV_PASS, "-t1", "-r0"] + (["-n", context] if context else []) + [net.CARD4, "1.3.6.1.2.1.1.3.0"]
        if net.in_lan(*cmd).returncode == 0:
            return
        time.sleep(0.2)
    raise SystemExit("no SNMPv3 answer from " + net.card)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--window", type=int, default=8)
    ap.add_argument("--managers", type=int, default=4)
    args = ap.parse_args()
    if os.geteuid() != 0 or not shutil.which("snmpd"):
        raise SystemExit("needs root and snmpd (Debian package snmpd)")
    work = tempfile.mkdtemp(prefix="snmpv3-bench-")
    # Beside, not in, snmpd's persistent directory, which has a file of that name of its own.
    os.makedirs(os.path.join(work, "conf"))
    conf = os.path.join(work, "conf", "snmpd.conf")
    with open(conf, "w") as f:
        f.write('createUser %s SHA "%s" AES "%s"\nrouser %s priv\n' % (USER, AUTH_PASS, PRIV_PASS, USER))
    account = ["--set", "snmp.v3_user=" + USER, "--set", "snmp.v3_auth_parameter=" + AUTH_PASS,
               "--set", "snmp.v3_priv_parameter=" + PRIV_PASS, "--set", "snmp.v3_pass_phrase=1",
               "--set", "snmp.v3_auth_algorithm=3", "--set", "snmp.v3_priv_algorithm=3"]
    card_rounds, ref_rounds = [], []
    try:
        with netns.Pair("sv3c") as card_net, netns.Pair("sv3r", card_address=False) as ref_net, \
                Card(prefix=card_net.prefix(), args=account):
            # No card behind the reference's wire: snmpd answers on the wire itself, with the
            # card's address.
            ref_net.address_wire()
            ref = subprocess.Popen(ref_net.prefix() + [
                "snmpd", "-f", "-C", "-c", conf, "-Lf", os.path.join(work, "snmpd.log"),
                "-p", os.path.join(work, "snmpd.pid"), "udp:%s:161" % ref_net.CARD4],
                env=dict(os.environ, SNMP_PERSISTENT_DIR=work),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_v3(card_net, "Tessalink")
                wait_v3(ref_net, "")
                for _ in range(args.rounds):
                    card_rounds.append(run_clients(card_net, "Tessalink", args.seconds, args.window, args.managers))
                    ref_rounds.append(run_clients(ref_net, "", args.seconds, args.window, args.managers))
            finally:
                ref.send_signal(signal.SIGTERM)
                ref.wait(10)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    c = statistics.median(r[0] for r in card_rounds)
    s = statistics.median(r[0] for r in ref_rounds)
    print("medians of %d rounds, card and snmpd alternating" % args.rounds)
    print("SNMPv3 authPriv (SHA, AES) GET sysUpTime.0, %d managers of %d outstanding each "
          "(time-outs: card %d, snmpd %d):" % (args.managers, args.window, sum(r[1] for r in card_rounds),
                                               sum(r[1] for r in ref_rounds)))
    print("  card %10.0f req/s   snmpd %10.0f req/s   ratio %.2f" % (c, s, c / s if s else float("nan")))
    row("SNMPv3 authPriv GET, card / snmpd", c, s, "req/s", "higher", args.rounds)


if __name__ == "__main__":
    main()
