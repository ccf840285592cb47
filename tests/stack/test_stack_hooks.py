"""The card's hooks in its network stack on a running card: the family switches set by the
private socket ioctls (a client's ping goes unanswered and the card's own sockets to the LAN
are refused while loopback works, until the family is switched on again), the single print
connection on port 9100, and the report of another station using the card's address."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

MULT_TCP_CONN = "0x88011036"
P9100_PRINTING = "0x8801200c"
WARNINGS_IPV4 = "0x104d0022"
EAFNOSUPPORT = "errno 47"


def pings(net, address, *args):
    return net.in_lan("ping", "-c1", "-W1", *args, address).returncode == 0


def never(condition, tries=3):
    return not any(condition() for _ in range(tries))


def print_listener(net):
    """The backlog of the card's 9100 listener as ss shows it (None when it does not listen)."""
    m = re.search(r"LISTEN\s+\d+\s+(\d+)\s+\S+:9100\b", net.in_card("ss", "-ltnH").stdout)
    return int(m.group(1)) if m else None


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class StackHooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The card configures its address itself, so that its services run as they do
        # for a user (9100 waits for the TCP/IP configuration to be done).
        cls.net = netns.Pair("hooks", card_address=False).__enter__()
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.card.wait_for("Attached IPv6 interface")
        cls.net.configure_card(cls.card)
        cls.net.in_card("ip", "addr", "add", cls.net.CARD6 + "/64", "dev", cls.net.CARD_IF, "nodad")
        assert eventually(lambda: pings(cls.net, cls.net.CARD4), 30), cls.card.log()[-3000:]

    @classmethod
    def tearDownClass(cls):
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)

    def stack(self, *words):
        return self.card.debug("ipstack " + " ".join(words))

    def test_family_switches(self):
        net = self.net
        for family, card, lan, ping_args in (("ipv4", net.CARD4, net.LAN4, ()),
                                             ("ipv6", net.CARD6, net.LAN6, ("-6",))):
            with self.subTest(family=family):
                self.assertTrue(eventually(lambda: pings(net, card, *ping_args), 15))
                self.assertIn("ipstack: %s 0" % family, self.stack(family, "0"))
                try:
                    self.assertTrue(never(lambda: pings(net, card, *ping_args)))
                    self.assertIn(EAFNOSUPPORT, self.stack("udp", lan, "9"))
                    self.assertIn(EAFNOSUPPORT, self.stack("tcp", lan, "9"))
                    # IPv4 loopback stays, whichever family is off.
                    self.assertIn("udp 127.0.0.1: ok", self.stack("udp", "127.0.0.1", "9"))
                    self.assertIn("tcp 127.0.0.1: ok", self.stack("tcp", "127.0.0.1", "9100"))
                finally:
                    self.stack(family, "1")
                self.assertTrue(eventually(lambda: pings(net, card, *ping_args), 15))
                self.assertIn("udp %s: ok" % lan, self.stack("udp", lan, "9"))
        # A value other than 0 or 1 is refused and changes nothing.
        self.assertIn("refused", self.stack("ipv4", "2"))
        self.assertIn("ipstack: ipv4 1 ipv6 1", self.stack())

    def test_single_print_connection(self):
        net, card = self.net, self.card
        # The 9100 listener is made again with the rule on: a print socket (the system's backlog).
        card.debug("dm set %s 1" % MULT_TCP_CONN, "dm set %s 0" % P9100_PRINTING)
        card.debug("dm set %s 1" % P9100_PRINTING)
        self.assertTrue(eventually(lambda: (print_listener(net) or 0) > 100, 30),
                        net.in_card("ss", "-ltnH").stdout)

        def second_connects():
            return net.in_lan("nc", "-z", "-w3", net.CARD4, "9100").returncode == 0

        first = net.lan_popen("nc", net.CARD4, "9100", stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(eventually(lambda: "print-connections 1" in self.stack(), 15))
            r = net.in_lan("nc", "-vz", "-w3", net.CARD4, "9100")
            self.assertNotEqual(r.returncode, 0, "a second print connection was accepted")
            self.assertIn("refused", r.stderr)
            # The rule off: a second client is accepted (it waits for the first job), and the
            # print listener lets at most seven connections wait.
            card.debug("dm set %s 0" % MULT_TCP_CONN)
            self.assertTrue(eventually(second_connects, 15))
            self.assertTrue(eventually(lambda: print_listener(net) == 6, 15),
                            net.in_card("ss", "-ltnH").stdout)
        finally:
            first.kill()
            first.wait(10)
            first.stdin.close()
        card.debug("dm set %s 1" % MULT_TCP_CONN)
        self.assertTrue(eventually(lambda: (print_listener(net) or 0) > 100, 15),
                        net.in_card("ss", "-ltnH").stdout)
        # The first connection gone, a new one is accepted again.
        self.assertTrue(eventually(second_connects, 15))
        card.debug("dm set %s 0" % MULT_TCP_CONN)

    def test_arp_conflict(self):
        net = self.net
        # arping sends from an address of its own namespace: the client claims the card's.
        net.in_lan("ip", "addr", "add", net.CARD4 + "/32", "dev", "lo")
        try:
            r = net.in_lan("arping", "-U", "-c", "2", "-I", net.BRIDGE, net.CARD4)
        finally:
            net.in_lan("ip", "addr", "del", net.CARD4 + "/32", "dev", "lo")
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        mac = net.in_lan("cat", "/sys/class/net/%s/address" % net.BRIDGE).stdout.strip()
        self.card.wait_for("duplicate IP address %s sent from ethernet address %s" % (net.CARD4, mac))
        # The first warning: code 64 (a 32-bit word), then the sender's address as text.
        out = self.card.debug("dm get %s" % WARNINGS_IPV4)
        self.assertIn("= 40000000" + mac.encode().hex(), out)


if __name__ == "__main__":
    unittest.main()
