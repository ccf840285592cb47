"""The LAN port of a running card, with each board: the console's `lan` shows the loaded driver
and its counters, pulling the cable moves the MAC-state key to 8 with warning 14 and back, a
locally administered address set through the data manager restarts the driver after the delay
(counted twice) and the client then reaches the card's link-local address at the new station
address, and a group or universal address is refused as one."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

# The delayed restart's thirty seconds pass in a moment.
FAST = ["--time-scale", "100"]
LAA = "02:00:5e:aa:bb:cc"
# Board, the driver's device and unit.
BOARDS = [("rtl8139cp", "rtlcp", 0), ("zkmac", "zkmac", 1)]


def neighbour(net, address):
    """The link-level address the client's neighbour table holds for the card."""
    out = net.in_lan("ip", "neigh", "show", address).stdout
    m = re.search(r"lladdr ([0-9a-f:]{17})", out)
    return m.group(1) if m else None


def laa_interface_id(mac):
    """The EUI-64 interface identifier the kernel makes from a station address."""
    b = [int(x, 16) for x in mac.split(":")]
    b[0] ^= 0x02
    words = [b[0] << 8 | b[1], b[2] << 8 | 0xFF, 0xFE << 8 | b[3], b[4] << 8 | b[5]]
    return ":".join("%x" % w for w in words)


def pings(net, address):
    return net.in_lan("ping", "-c1", "-W1", address).returncode == 0


def lan_value(card, name):
    m = re.search(name + r" (\d+)", card.debug("lan"))
    return int(m.group(1)) if m else None


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class LanPort(unittest.TestCase):
    def check_board(self, board, device, unit):
        with netns.Pair("lan" + device, card_address=False, board=board) as net, \
                Card(prefix=net.prefix(), args=FAST, board=board) as card:
            card.wait_for("Attached IPv4 interface to %s unit %d" % (device, unit))
            net.configure_card(card)
            self.assertTrue(eventually(lambda: pings(net, net.CARD4)), card.log()[-3000:])
            shown = card.debug("lan stats")
            self.assertIn("lan: device %s unit %d" % (device, unit), shown)
            self.assertIn("mac state 6 (online)", shown)
            self.assertRegex(shown, r"lan: stat  2 tx frames +[1-9]")
            # Every state in words beside its code.
            for words in (r"mau (16|30) \((100BASE-TX|1000BASE-T) full duplex\) port config 13 "
                          r"\(100 Mb/s full duplex\) jack 2 \(RJ-45\)", r"autoneg status 1 \(enabled\)",
                          r"link setting 1 \(automatic; autoneg on, speed 100 Mb/s, duplex half\)"):
                self.assertRegex(shown, words)

            # The cable pulled: link down, warning 14; back: online, and traffic flows again.
            net.set_link(False)
            self.assertTrue(eventually(lambda: "mac state 8 (link down), warning 14 (LAN ERROR - "
                                       "LOSS OF CARRIER)" in card.debug("lan"), 15), card.debug("lan"))
            self.assertIn("mau 0 (no link) port config 1 (no link)", card.debug("lan"))
            net.set_link(True)
            self.assertTrue(eventually(lambda: "mac state 6 (online)" in card.debug("lan"), 15),
                            card.debug("lan"))
            self.assertTrue(eventually(lambda: pings(net, net.CARD4)), card.log()[-3000:])

            factory = neighbour(net, net.CARD4)
            self.assertIsNotNone(factory)
            self.assertNotEqual(factory, LAA)
            # A group address and a universal one are no LAA: nothing changes.
            for refused in ("03:00:5e:aa:bb:cc", "01:00:5e:00:00:01", "00:11:22:33:44:55"):
                self.assertIn("lan: laa refused", card.debug("lan laa " + refused))
            restarts = lan_value(card, "restarts")

            self.assertIn("lan: laa set", card.debug("lan laa " + LAA))
            self.assertTrue(eventually(lambda: "fpLAARestart: scount(29)" in card.log(), 30),
                            card.log()[-3000:])
            # The delayed restart counts twice: the driver's restart and the task's own.
            self.assertTrue(eventually(lambda: lan_value(card, "restarts") == restarts + 2))
            self.assertIn("station " + LAA, card.debug("lan"))
            # The chip took it: the client reaches the link-local address the stack made from
            # the new station, and its neighbour table holds the LAA.
            ll = "fe80::" + laa_interface_id(LAA)
            reached = eventually(lambda: net.in_lan("ping", "-6", "-c1", "-W1", "-I",
                                                    net.BRIDGE, ll).returncode == 0, 30)
            if not reached:
                # What the card's side shows once the wait is over, not before it began.
                self.fail("no answer from %s: %s%s" % (ll, net.in_card("ip", "-6", "addr").stdout,
                                                       card.debug("lan")))
            self.assertEqual(neighbour(net, ll), LAA)
            # The IPv4 address comes back with the start-up of the configuration method, which
            # the system manager's LAA shutdown and follow-up run again.
            self.assertTrue(eventually(lambda: net.CARD4 in net.card_ipv4() and pings(net, net.CARD4), 60),
                            card.debug("ipv4") + net.in_card("ip", "-4", "addr").stdout)
            self.assertEqual(neighbour(net, net.CARD4), LAA)

    def test_each_board(self):
        for board, device, unit in BOARDS:
            with self.subTest(board=board):
                self.check_board(board, device, unit)


if __name__ == "__main__":
    unittest.main()
