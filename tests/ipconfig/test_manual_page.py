"""The configuration page's IPv4 block of a card on a manual address: ready, the address, mask
and gateway, "User Specified" and the host name; also when the link drops just after a new
manual address and comes back (the restart of the configuration meets no link)."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

HOST_NAME = "0x98011007"


def block(card):
    """The page's values by label: the TCP/IP and IPv4 blocks of the right-hand column."""
    page = card.ctl("printer", "config-page", "1").splitlines()
    values = {}
    for line in page:
        m = re.match(r"(Host Name|IP Address|Subnet Mask|Default Gateway|Config By):\s+(.*\S)", line[50:])
        if m:
            values.setdefault(m.group(1), []).append(m.group(2))
    return {k: v[-1] for k, v in values.items()}


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class ManualAddressPage(unittest.TestCase):
    def test_the_ipv4_block_shows_a_manual_address_also_after_a_link_drop(self):
        with netns.Pair("cfgman", card_address=False) as net:
            with Card(prefix=net.prefix()) as card:
                net.configure_card(card)
                name = re.search(r"= (\S+)", card.debug("dm get " + HOST_NAME)).group(1)
                for address, drop in (("10.77.0.2", False), ("10.77.0.9", True)):
                    with self.subTest(address=address, link_drop=drop):
                        if drop:
                            self.assertIn("ipv4: committed", card.debug("ipv4 %s/24" % address))
                            net.set_link(False)
                            self.assertTrue(eventually(lambda: "= 3" not in card.debug("dm get 0x084b0006"), 20))
                            # The card applies the address without a link; the link stays out
                            # a while longer, past the restart of the configuration.
                            self.assertTrue(eventually(lambda: address in net.card_ipv4() and
                                                       "address %s " % address in card.debug("ipv4"), 30))
                            time.sleep(3)
                            net.set_link(True)
                        want = {"Host Name": name, "IP Address": address, "Subnet Mask": "255.255.255.0",
                                "Default Gateway": address, "Config By": "User Specified"}
                        seen = []
                        ok = eventually(lambda: seen.append(block(card)) or
                                        all(seen[-1].get(k) == v for k, v in want.items()), 40)
                        self.assertTrue(ok, (seen[-1:], want, card.debug("ipv4")))
                        # The IPv4 block's status line is among the page's "Status:" lines.
                        page = card.ctl("printer", "config-page", "1")
                        self.assertNotRegex(page, r"Status:\s+Initializing")


if __name__ == "__main__":
    unittest.main()
