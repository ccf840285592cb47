"""The console's setIPAddress: a manual address and mask in one session, the card reachable
there; a type it does not know gets its usage; type 1 returns the card to automatic
configuration."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

NEW = "10.77.0.99"


def method_and_address(card):
    m = re.search(r"ipv4: method (0x[0-9a-f]+) state \d+ address (\S+)", card.debug("ipv4"))
    return (m.group(1), m.group(2)) if m else (None, None)


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class SetIPAddress(unittest.TestCase):
    def test_manual_address_then_back_to_automatic(self):
        with netns.Pair("setip", card_address=False) as net, Card(prefix=net.prefix()) as card:
            net.configure_card(card)
            out = card.debug("setIPAddress 2, 0x0a4d0063, 0xffffff00")
            for line in ("setIPAddress ip=0x0a4d0063  sm=0xffffff00",
                         "The IP address and subnet mask have been set",
                         "setIPAddress: IP reconfig initiated...please wait"):
                self.assertIn(line, out)
            self.assertTrue(eventually(lambda: method_and_address(card) == ("0x8000", NEW), 20),
                            card.debug("ipv4"))
            reach = lambda: net.in_lan("ping", "-c", "1", "-W", "1", NEW).returncode == 0
            self.assertTrue(eventually(reach, 20, 0.5))

            out = card.debug("setIPAddress 7")
            self.assertIn("Invalid ConfigType=7. Choose 1-Auto, 2-Manual", out)
            self.assertEqual(method_and_address(card), ("0x8000", NEW))

            # A refused address changes nothing.
            out = card.debug("setIPAddress 2, 0x0a4d00ff, 0xffffff00")
            self.assertEqual(method_and_address(card), ("0x8000", NEW), out)

            # The system manager may still be applying the last change: the session is its.
            started = lambda: "IP reconfig initiated" in card.debug("setIPAddress 1")
            self.assertTrue(eventually(started, 20, 0.5))
            self.assertTrue(eventually(lambda: method_and_address(card)[0] not in (None, "0x8000"), 20),
                            card.debug("ipv4"))


if __name__ == "__main__":
    unittest.main()
