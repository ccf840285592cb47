"""The TCP MSS policy ("tcp-mss") on a running card: the segment size the card advertises to a
peer is the interface's for local peers and the stack's default (512) for the others; local is
every peer (0), the classful network of the card's address (1) or its subnet (2). The peers
are client addresses on the link, in the subnet, in the classful network beyond the subnet
(through the gateway) and outside both."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

TCP_MSS = "0x8801100d"
CLASSFUL = "10.78.0.9"   # 10/8 as the card's 10.77.0.2/24, outside its subnet
FOREIGN = "192.0.2.9"

# The MSS the client's connected socket settled on (the card's advertised MSS, less the
# client's own TCP options).
CONNECT = """
import socket, sys
s = socket.socket()
s.settimeout(5)
s.bind((sys.argv[1], 0))
s.connect((sys.argv[2], 9100))
print(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG))
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class TcpMss(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("mss", card_address=False).__enter__()
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.net.configure_card(cls.card)
        out = cls.card.debug("ipv4 %s/24 %s" % (cls.net.CARD4, cls.net.LAN4))
        assert "ipv4: committed" in out, out
        for a in (CLASSFUL, FOREIGN):
            cls.net.in_lan("ip", "addr", "add", a + "/32", "dev", cls.net.BRIDGE)

    @classmethod
    def tearDownClass(cls):
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)

    def mss(self, source):
        """A connection from source (retried: one print connection at a time)."""
        seen = []

        def once():
            r = self.net.in_lan("python3", "-c", CONNECT, source, self.net.CARD4)
            if r.returncode == 0 and r.stdout.strip():
                seen.append(int(r.stdout))
            return seen
        eventually(once, 15)
        return seen[0] if seen else None

    def test_policies(self):
        net = self.net
        self.assertTrue(eventually(lambda: self.mss(net.LAN4), 30), self.card.log()[-3000:])
        # local: the interface's MSS (1460 less options); not local: 512 less options.
        rows = {0: {net.LAN4: True, CLASSFUL: True, FOREIGN: True},
                1: {net.LAN4: True, CLASSFUL: True, FOREIGN: False},
                2: {net.LAN4: True, CLASSFUL: False, FOREIGN: False}}
        for policy in (2, 1, 0, 2):
            self.assertIn("ok", self.card.debug("dm set %s %d" % (TCP_MSS, policy)))
            self.assertTrue(eventually(lambda: "tcp-mss %d " % policy in self.card.debug("ipv4"), 10))
            for source, local in rows[policy].items():
                with self.subTest(policy=policy, peer=source):
                    mss = self.mss(source)
                    self.assertIsNotNone(mss, self.net.in_card("ip", "route").stdout)
                    if local:
                        self.assertGreater(mss, 1400, self.net.in_card("ip", "route").stdout)
                    else:
                        self.assertTrue(480 <= mss <= 512, "%s\n%s" % (mss, self.net.in_card("ip", "route").stdout))
        # A new gateway keeps the policy: the default route is made again with it.
        out = self.card.debug("ipv4 %s/24 %s" % (net.CARD4, "10.77.0.254"))
        self.assertIn("ipv4: committed", out)
        self.assertTrue(eventually(lambda: "10.77.0.254" in net.in_card("ip", "route").stdout, 20))
        self.assertIn("advmss 512", [l for l in net.in_card("ip", "route").stdout.splitlines()
                                     if l.startswith("default")][0])


if __name__ == "__main__":
    unittest.main()
