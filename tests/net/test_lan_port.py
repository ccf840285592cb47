"""The LAN port of a running card: the console's `lan` shows the loaded driver and its counters,
a locally administered address set through the data manager reaches the wire after the
delayed driver restart (the client's neighbour table shows it), and a group address is refused
as one."""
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


def neighbour(net, address):
    """The link-level address the client's neighbour table holds for the card."""
    out = net.in_lan("ip", "neigh", "show", address).stdout
    m = re.search(r"lladdr ([0-9a-f:]{17})", out)
    return m.group(1) if m else None


def pings(net, address):
    return net.in_lan("ping", "-c1", "-W1", address).returncode == 0


def lan_value(card, name):
    m = re.search(name + r" (\d+)", card.debug("lan"))
    return int(m.group(1)) if m else None


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class LanPort(unittest.TestCase):
    def test_the_laa_takes_effect_after_the_delayed_restart(self):
        with netns.Pair("laa", card_address=False) as net, \
                Card(prefix=net.prefix(), args=FAST) as card:
            card.wait_for("Attached IPv4 interface to")
            net.configure_card(card)
            self.assertTrue(eventually(lambda: pings(net, net.CARD4)), card.log()[-3000:])
            shown = card.debug("lan stats")
            self.assertRegex(shown, r"lan: device rtlcp unit 0")
            self.assertRegex(shown, r"lan: stat  3 rx frames +[1-9]")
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
            self.assertTrue(eventually(
                lambda: pings(net, net.CARD4) and neighbour(net, net.CARD4) == LAA, 30),
                "neighbour %s; log:\n%s" % (neighbour(net, net.CARD4), card.log()[-3000:]))
            self.assertIn("station " + LAA, card.debug("lan"))


if __name__ == "__main__":
    unittest.main()
