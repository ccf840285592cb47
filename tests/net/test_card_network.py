"""The card on its network: its LAN port (the TAP of its driver) comes up with the card's
factory address, a manual IPv4 address set at the card reaches the interface and survives a
restart, a client in the lan namespace reaches it, and the test namespaces never outlive their
test."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card, tool  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

SYS_UPTIME = "1.3.6.1.2.1.1.3.0"
# The persistence task's start delay passes in a moment.
FAST = ["--time-scale", "100"]


def reachable(net, address=None):
    """The card's SNMP agent answers a client of the lan namespace."""
    r = net.in_lan("snmpget", "-v2c", "-c", "mordex", "-t1", "-r0", address or net.CARD4,
                   SYS_UPTIME)
    return r.returncode == 0


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class CardNetwork(unittest.TestCase):
    def test_manual_address_reaches_the_interface_and_survives_a_restart(self):
        state = tempfile.mkdtemp(prefix="card-net-")
        with netns.Pair("manual", card_address=False) as net:
            with Card(state=state, prefix=net.prefix(), args=FAST) as card:
                card.wait_for("Attached IPv4 interface to %s unit %d" % (net.DEVICE, net.UNIT))
                self.assertEqual(net.card_ipv4(), [])
                net.configure_card(card)
                self.assertTrue(eventually(lambda: reachable(net)), card.log()[-2000:])
                # The station address is the manufacturing record's.
                mac = re.search(r"MAC Address:\s+((?:[0-9a-f]{2} ){6})", card.debug("nvram"))
                self.assertIsNotNone(mac)
                link = net.in_card("ip", "-o", "link", "show", net.CARD_IF).stdout
                self.assertIn("link/ether " + ":".join(mac.group(1).split()), link)
                self.assertIn("dm: synced", card.debug("dm sync"))
            # The address is applied at start from the stored configuration, with nothing
            # but the stack's own state removed in between.
            net.in_card("ip", "addr", "flush", "dev", net.CARD_IF)
            with Card(state=state, prefix=net.prefix(), args=FAST) as card:
                self.assertTrue(eventually(lambda: net.CARD4 in net.card_ipv4(), 30),
                                card.log()[-2000:])
                self.assertTrue(eventually(lambda: " state 1 " in card.debug("ipv4")))
                self.assertTrue(eventually(lambda: reachable(net)))
                # Every stored value, the empty DNS suffix list among them, is taken back.
                self.assertNotIn("stored value", card.log())
        subprocess.run(["rm", "-rf", state])

    def test_a_changed_address_moves_the_card(self):
        with netns.Pair("move", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            net.configure_card(card, address="10.77.0.7")
            self.assertEqual(net.card_ipv4(), ["10.77.0.7"])
            self.assertTrue(eventually(lambda: reachable(net, "10.77.0.7")))
            self.assertFalse(reachable(net))

    def test_bad_manual_addresses_are_refused(self):
        with netns.Pair("bad", card_address=False) as net, \
                Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            for text in ("10.77.0.300/24", "10.77.0.5/33", "10.77.0.5", "0.0.0.0/8", "x/24",
                         "10.77.0.5/24 gateway"):
                with self.subTest(text=text):
                    out = card.debug("ipv4 " + text)
                    self.assertIn("ipv4: bad", out)
            self.assertEqual(net.card_ipv4(), [net.CARD4])

    def test_namespaces_are_removed_even_when_left_behind(self):
        with netns.Pair("gone") as net:
            names = (net.card, net.lan)
            sleeper = net.lan_popen("sleep", "300")
        self.assertIsNotNone(sleeper.wait(10))   # killed with its namespace
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        for name in names:
            self.assertNotIn(name, listed)
        # A namespace of a test process that has ended is removed by the next test.
        dead = subprocess.Popen(["true"])
        dead.wait()
        stale = "%sc-old-%d-0" % (netns.PREFIX, dead.pid)
        subprocess.run(["ip", "netns", "add", stale], check=True)
        with netns.Pair("next"):
            pass
        listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
        self.assertNotIn(stale, listed)


if __name__ == "__main__":
    unittest.main()
