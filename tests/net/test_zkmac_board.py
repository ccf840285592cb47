"""A card on the integrated-MAC board ("zkmac"): with each PHY the board can carry, the driver's
PHY self-test passes, the link comes up at the MAU type the PHY resolved and the card answers
on zkmac1; a PHY the driver does not know stops the load, so the card has no LAN port; errors
injected into the controller are counted by the driver and traffic goes on; a pulled cable
takes the port down and back."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

BOARD = "zkmac"
# (--phy, console banner of the self-test, PHY-part code of key 0x080C0008, MAU type): the
# partner offers everything, so the gigabit-capable part links at 1000 Mb/s full duplex.
PHYS = [
    ("0x50EF/0x0A@1", "Broadcom 5081 PHY", 0, 30),
    ("0x50EF/0x03@0", "Broadcom 5241 PHY", 0, 16),
    ("0x1018/0x1E@5", "Broadcom 5220 PHY", 2, 16),
    ("0x1018/0x21@31", "Broadcom 5220 PHY", 1, 16),
]


def pings(net, address):
    return net.in_lan("ping", "-c1", "-W1", address).returncode == 0


def lan_value(card, name):
    m = re.search(name + r" +(\d+)", card.debug("lan stats"))
    return int(m.group(1)) if m else None


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class ZkmacBoard(unittest.TestCase):
    def test_every_phy_passes_the_self_test_and_links(self):
        for phy, banner, part, mau in PHYS:
            with self.subTest(phy=phy), netns.Pair("zkphy", board=BOARD) as net, \
                    Card(prefix=net.prefix(), board=BOARD, args=["--phy", phy]) as card:
                card.wait_for("Attached IPv4 interface to zkmac unit 1")
                log = card.wait_for("umacLinkDetect: Link is up")
                self.assertIn("umacSelftest: " + banner, log)
                self.assertTrue(eventually(lambda: pings(net, net.CARD4)), card.log()[-3000:])
                shown = card.debug("lan")
                self.assertRegex(shown, r"lan: device zkmac unit 1")
                self.assertRegex(shown, r"mac state 6 ")
                self.assertRegex(shown, r"mau %d \([^)]+full duplex\) port config 13 \(100 Mb/s full "
                                        r"duplex\) jack 2 \(RJ-45\) phy part %d " % (mau, part))

    def test_an_unknown_phy_stops_the_load(self):
        with netns.Pair("zkbad", board=BOARD, card_address=False) as net, \
                Card(prefix=net.prefix(), board=BOARD, args=["--phy", "0x1234/0x05@2"]) as card:
            log = card.wait_for("UmacEndLoad: Failed to load driver")
            self.assertIn("umacSelftest: ERROR - no phy matches, phyId(0x1234)", log)
            self.assertNotIn("Attached IPv4 interface to zkmac", card.log())
            links = net.in_card("ip", "-br", "link").stdout
            self.assertNotIn("zkmac1", links)

    def test_injected_errors_are_counted_and_a_pulled_cable_comes_back(self):
        with netns.Pair("zkerr", board=BOARD) as net, \
                Card(prefix=net.prefix(), board=BOARD) as card:
            card.wait_for("Attached IPv4 interface to zkmac unit 1")
            self.assertTrue(eventually(lambda: pings(net, net.CARD4)), card.log()[-3000:])
            for fault, counter in (("crc", "rx crc errors"), ("align", "rx alignment errors"),
                                   ("oversize", "rx length errors")):
                before = lan_value(card, counter)
                self.assertTrue(card.ctl("nic", "fault", fault).startswith("ok"))
                # The next frame for the card takes the fault and is dropped; later ones pass.
                pings(net, net.CARD4)
                self.assertTrue(eventually(lambda: lan_value(card, counter) == before + 1),
                                "%s not counted:\n%s" % (fault, card.debug("lan stats")))
                self.assertTrue(eventually(lambda: pings(net, net.CARD4)))

            net.set_link(False)
            self.assertTrue(eventually(lambda: "mac state 8 " in card.debug("lan")),
                            card.debug("lan"))
            self.assertRegex(card.debug("lan"), r"warning 14")
            net.set_link(True)
            self.assertTrue(eventually(lambda: "mac state 6 " in card.debug("lan")),
                            card.debug("lan"))
            self.assertTrue(eventually(lambda: pings(net, net.CARD4)))
            self.assertIn("!!!!! umacLinkDetect: Link is down", card.log())


if __name__ == "__main__":
    unittest.main()
