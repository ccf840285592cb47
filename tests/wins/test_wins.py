"""The WINS client of a running card against nmbd (samba) as the WINS server in the client
namespace: the card's host name is registered and `nmblookup -U SERVER -R NAME` finds its
address; a silent primary server gets three requests half a second apart, then the secondary
registers the card; without a server the card answers broadcast queries and node-status
requests from its own subnet (a B-node)."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from harness.childlog import ChildLog  # noqa: E402
from harness.rsyslog import Rsyslog, rsyslogd  # noqa: E402

KEYS = {"syslog": "0xa0011005", "primary": "0xa0011016", "secondary": "0xa0011017", "host": "0x98011007",
        "enable": "0x885e0000", "register": "0x885e0001"}
SILENT = "10.77.0.3"   # a primary that takes the requests and never answers

SMB_CONF = """[global]
  workgroup = ZJTEST
  netbios name = ZJWINS
  wins support = yes
  interfaces = {address}/24
  bind interfaces only = yes
  lock directory = {dir}
  state directory = {dir}
  cache directory = {dir}
  private dir = {dir}
  pid directory = {dir}
  ncalrpc dir = {dir}/ncalrpc
  log file = {dir}/log.%m
  dns proxy = no
"""

SILENT_PEER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 137))
print("ready", flush=True)
while True:
    data, source = s.recvfrom(2048)
    print("%.3f %s %04x" % (time.monotonic(), source[0], data[2] << 8 | data[3]), flush=True)
"""

# A server of its own for what nmbd does not do on demand: it grants the TTL it is given (or
# refuses with the rcode), and prints each request it gets: time, source, flags.
LEASE_SERVER = r"""
import socket, struct, sys, time
address, ttl, rcode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
wacks = int(sys.argv[4]) if len(sys.argv) > 4 else 0   # the first request gets a WACK of this TTL
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((address, 137))
print("ready", flush=True)
while True:
    data, source = s.recvfrom(2048)
    flags = data[2] << 8 | data[3]
    print("%.3f %s %04x" % (time.monotonic(), source[0], flags), flush=True)
    if len(data) != 68:
        continue
    if wacks:
        record = data[12:46] + struct.pack(">HHIHH", 0x20, 1, wacks, 2, 0x2900)
        s.sendto(data[0:2] + struct.pack(">HHHHH", 0xBC00, 0, 1, 0, 0) + record, source)
        wacks = 0
        continue
    answer = data[12:46] + struct.pack(">HHIH", 0x20, 1, ttl, 6) + data[62:68]
    s.sendto(data[0:2] + struct.pack(">HHHHH", 0xAD80 | rcode, 0, 1, 0, 0) + answer, source)
"""


def nmbd():
    return shutil.which("nmbd") or (os.path.exists("/usr/sbin/nmbd") and "/usr/sbin/nmbd")


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(nmbd() and shutil.which("nmblookup"), "samba's nmbd and nmblookup are not installed")
class WinsClient(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zj-wins-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.net = netns.Pair("wins", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        self.net.configure_card(self.card)

    def start_nmbd(self):
        conf = os.path.join(self.dir, "smb.conf")
        with open(conf, "w") as f:
            f.write(SMB_CONF.format(address=self.net.LAN4, dir=self.dir))
        # In the foreground nmbd ends at the end of its standard input: it gets a pipe kept open.
        proc = self.net.lan_popen(nmbd(), "-F", "--no-process-group", "-s", conf, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, proc)
        # Up once it answers for its own name.
        self.assertTrue(eventually(lambda: "ZJWINS<00>" in self.lookup("ZJWINS"), 30), "nmbd did not start")

    def stop(self, proc):
        proc.terminate()
        if proc.stdin:
            proc.stdin.close()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def lookup(self, name, *args):
        # A query to the server with recursion desired ("-R" in older releases).
        args = args or ("-U", self.net.LAN4, "--recursion")
        r = self.net.in_lan("nmblookup", "-s", "/dev/null", *args, name, timeout=20)
        return r.stdout

    def set(self, what, value):
        out = self.card.debug("dm set %s %s" % (KEYS[what], value))
        self.assertIn("ok", out, out)

    def registered(self, name):
        return "%s %s<00>" % (self.net.CARD4, name.lower()) in self.lookup(name).lower()

    def test_registration_with_nmbd(self):
        self.start_nmbd()
        self.set("host", "zjwinscard")
        self.set("primary", self.net.LAN4)
        self.assertTrue(eventually(lambda: self.registered("zjwinscard"), 20), self.lookup("zjwinscard"))
        # A new host name is registered as well; longer names go with their first 15 characters.
        self.set("host", "zjwins-long-host-name")
        self.assertTrue(eventually(lambda: self.registered("ZJWINS-LONG-HOS"), 20),
                        self.lookup("ZJWINS-LONG-HOS"))
        # The card itself answers node-status requests while registered, as a P-node.
        status = self.lookup(self.net.CARD4, "-A")
        self.assertIn("ZJWINS-LONG-HOS <00> -", status)
        self.assertIn("<ACTIVE>", status)

        # A new address is registered once IPv4 is up again (the reconfiguration completes).
        self.net.configure_card(self.card, "10.77.0.6")
        self.assertTrue(eventually(lambda: "10.77.0.6 zjwins-long-hos<00>" in
                                   self.lookup("ZJWINS-LONG-HOS").lower(), 40), self.lookup("ZJWINS-LONG-HOS"))

    def test_silent_primary_gives_way_to_the_secondary(self):
        self.start_nmbd()
        self.net.in_lan("ip", "addr", "add", SILENT + "/24", "dev", self.net.BRIDGE)
        log = ChildLog()
        self.addCleanup(log.close)
        peer = self.net.lan_popen(sys.executable, "-c", SILENT_PEER, SILENT, stdout=log.writer, text=True)
        self.addCleanup(self.stop, peer)

        def silent_lines():
            return log.read().splitlines()
        self.assertTrue(eventually(lambda: silent_lines()[:1] == ["ready"], 10))
        self.set("host", "zjsecondary")
        self.set("secondary", self.net.LAN4)
        self.set("primary", SILENT)
        self.assertTrue(eventually(lambda: self.registered("zjsecondary"), 20), self.lookup("zjsecondary"))
        tries = [line.split() for line in silent_lines()[1:]]
        # Three registrations (opcode 5) at the primary, half a second apart, before the secondary.
        self.assertEqual(len(tries), 3, tries)
        self.assertTrue(all(t[1] == self.net.CARD4 and t[2] == "2900" for t in tries), tries)
        times = [float(t[0]) for t in tries]
        for gap in (times[1] - times[0], times[2] - times[1]):
            self.assertAlmostEqual(gap, 0.5, delta=0.25)

    def test_a_wack_holds_the_request_for_its_ttl(self):
        # In real time: the server asks for 2 s; no retransmissions meanwhile, then the request again.
        requests = WinsLeases.server(self, 3600, 0, wack=2)
        self.set("host", "zjwack")
        self.set("primary", self.net.LAN4)
        self.assertTrue(eventually(lambda: len(requests()) >= 2, 10), requests())
        time.sleep(1)
        r = requests()
        self.assertEqual(len(r), 2, r)
        self.assertAlmostEqual(float(r[1][0]) - float(r[0][0]), 2.0, delta=0.4)
        # Answered: a name query to the card is answered positively.
        out = self.net.in_lan("nmblookup", "-s", "/dev/null", "-U", self.net.CARD4, "zjwack").stdout
        self.assertIn("%s zjwack<00>" % self.net.CARD4, out)

    def test_b_node_without_a_server(self):
        self.set("host", "zjbnode")
        # A broadcast name query for the card's name (nmblookup's default) is answered.
        self.assertTrue(eventually(lambda: "%s zjbnode<00>" % self.net.CARD4 in
                                   self.lookup("zjbnode", "-B", "10.77.0.255"), 20))
        # Node status from the card's own subnet is answered, as a B-node (no P flag).
        status = self.lookup(self.net.CARD4, "-A")
        self.assertIn("ZJBNODE         <00> -         B <ACTIVE>", status)
        # Another name gets no answer at all.
        self.assertNotIn("zjother<00>", self.lookup("zjother", "-B", "10.77.0.255"))

        # Switched off, the client answers nothing; switched on again, it answers as before.
        self.set("enable", 0)
        self.assertTrue(eventually(lambda: "zjbnode<00>" not in self.lookup("zjbnode", "-B", "10.77.0.255"), 10))
        self.set("enable", 1)
        self.assertTrue(eventually(lambda: "zjbnode<00>" in self.lookup("zjbnode", "-B", "10.77.0.255"), 10))

        # With a server configured (here one that is not there) broadcast queries are ignored.
        self.set("primary", SILENT)
        self.assertTrue(eventually(lambda: "zjbnode<00>" not in self.lookup("zjbnode", "-B", "10.77.0.255"), 10))


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class WinsLeases(unittest.TestCase):
    """Leases and refusals from a server of the test's own; the card runs 100 times faster."""
    SCALE = 100

    def setUp(self):
        self.net = netns.Pair("winsls", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)
        self.dir = tempfile.mkdtemp(prefix="zj-winsls-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.syslog = Rsyslog(self.net, self.dir) if rsyslogd() else None
        if self.syslog:
            self.addCleanup(self.syslog.stop)
        self.card = Card(prefix=self.net.prefix(), args=["--time-scale", str(self.SCALE)]).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        self.set("syslog", self.net.LAN4)
        self.net.configure_card(self.card)

    def logged(self, text):
        """The card's syslog line came (taken as seen where rsyslog is not installed)."""
        return self.syslog is None or eventually(lambda: text in self.syslog.text(), 10)

    def server(self, ttl, rcode, wack=0):
        log = ChildLog()
        self.addCleanup(log.close)
        proc = self.net.lan_popen(sys.executable, "-c", LEASE_SERVER, self.net.LAN4, str(ttl), str(rcode),
                                  str(wack), stdout=log.writer, text=True)
        self.addCleanup(WinsClient.stop, self, proc)

        def requests():
            return [line.split() for line in log.read().splitlines()[1:]]
        self.assertTrue(eventually(lambda: log.read().startswith("ready"), 10))
        return requests

    def set(self, what, value):
        WinsClient.set(self, what, value)

    def test_a_short_lease_is_refreshed_at_half_its_ttl(self):
        requests = self.server(600, 0)
        self.set("host", "zjlease")
        self.set("primary", self.net.LAN4)
        # 600 s: refreshes (opcode 8) 300 s apart, 3 s at this scale.
        refreshes = lambda: [float(r[0]) for r in requests() if r[2] == "4000"]  # noqa: E731
        self.assertTrue(eventually(lambda: len(refreshes()) >= 2, 20), requests())
        self.assertEqual(requests()[0][2], "2900")
        t = refreshes()
        self.assertAlmostEqual(t[1] - t[0], 300 / self.SCALE, delta=1.0)
        self.assertTrue(self.logged("registered system name ZJLEASE with WINS server " + self.net.LAN4),
                        self.syslog and self.syslog.text())

    def test_a_refused_registration_raises_the_warning(self):
        self.server(3600, 6)
        self.set("host", "zjrefused")
        self.set("primary", self.net.LAN4)
        # The first IPv4 warning: code 0x61, then its text, the name that was refused.
        warned = lambda: ("= 61000000" + b"ZJREFUSED".hex()) in self.card.debug("dm get 0x104d0022")  # noqa: E731
        self.assertTrue(eventually(warned, 10), self.card.debug("dm get 0x104d0022"))
        self.assertTrue(self.logged("failed to register system name ZJREFUSED with primary WINS server "
                                    + self.net.LAN4), self.syslog and self.syslog.text())
        # A name query for the refused name gets a negative answer now.
        out = self.net.in_lan("nmblookup", "-s", "/dev/null", "-U", self.net.CARD4, "zjrefused").stdout
        self.assertNotIn("%s zjrefused<00>" % self.net.CARD4, out)


if __name__ == "__main__":
    unittest.main()
