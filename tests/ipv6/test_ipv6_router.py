"""Router solicitation and stateless addresses on a running card: against radvd with an
autonomous prefix the card forms its stateless address, its address table holds it and tshark
on the client side saw the card's router solicitations; with no router the card sends three
solicitations about 4 s apart and then, as its DHCPv6 policy says, asks for DHCPv6."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipv6_peers import Capture, Radvd, address_table, card_ipv6  # noqa: E402

PREFIX = "fd00:78::/64"
RS = "icmpv6.type == 133"


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class RouterSolicitation(unittest.TestCase):
    def start(self, tag):
        net = netns.Pair(tag, card_address=False).__enter__()
        self.addCleanup(net.__exit__, None, None, None)
        return net

    def card(self, net):
        card = Card(prefix=net.prefix()).__enter__()
        self.addCleanup(card.__exit__, None, None, None)
        return card

    def test_stateless_address_from_radvd(self):
        net = self.start("ip6ra")
        capture = Capture(net, RS, ("frame.time_epoch", "ipv6.src"))
        self.addCleanup(capture.close)
        radvd = Radvd(net, PREFIX)
        self.addCleanup(radvd.close)
        card = self.card(net)
        self.assertTrue(eventually(lambda: card_ipv6(net, "fd00:78:"), 40),
                        card.log()[-3000:])
        address = card_ipv6(net, "fd00:78:")[0][0]
        self.assertTrue(eventually(lambda: (address, 64, 1, "stateless") in address_table(card), 20),
                        "%s\n%s" % (address_table(card), card.log()[-3000:]))
        self.assertTrue(any(r[3] == "link-local" and r[2] == 1 for r in address_table(card)))
        # The card solicited from its link-local address.
        own = [r[0] for r in address_table(card) if r[3] == "link-local"]
        self.assertTrue(any(line[1] in own for line in capture.lines()), capture.lines())
        self.assertIn("ipv6: state 1 ", card.debug("ipv6"))

    def test_ipv6_switched_off_and_on(self):
        net = self.start("ip6of")
        radvd = Radvd(net, PREFIX)
        self.addCleanup(radvd.close)
        card = self.card(net)
        self.assertTrue(eventually(lambda: card_ipv6(net, "fd00:78:"), 40), card.log()[-3000:])
        # The system manager's stop, apply and restart reach the IPv6 manager.
        self.assertIn("ok", card.debug("dm set 0x08090035 0"))
        self.assertTrue(eventually(lambda: "ipv6: state 0 " in card.debug("ipv6"), 20))
        self.assertTrue(eventually(lambda: "inet6" not in net.in_card(
            "ip", "-6", "addr", "show", "dev", net.CARD_IF).stdout, 20))
        self.assertIn("ok", card.debug("dm set 0x08090035 1"))
        self.assertTrue(eventually(lambda: "ipv6: state 1 " in card.debug("ipv6"), 20))
        self.assertTrue(eventually(lambda: any(r[3] == "stateless" and r[2] == 1
                                               for r in address_table(card)), 40),
                        address_table(card))
        self.assertIn("SYSMGR_STATE_IDLE", card.debug("sysmgr"))

    def test_no_router_three_solicitations_then_dhcpv6(self):
        net = self.start("ip6rs")
        capture = Capture(net, RS + " || udp.dstport == 547",
                          ("frame.time_epoch", "icmpv6.type", "ipv6.src"))
        self.addCleanup(capture.close)
        card = self.card(net)
        self.assertTrue(eventually(lambda: any(l[1] == "" for l in capture.lines()), 40),
                        "%s\n%s" % (capture.lines(), card.log()[-3000:]))
        own = [r[0] for r in address_table(card) if r[3] == "link-local"]
        # The client side's own kernel solicits too: only the card's packets count.
        lines = [l for l in capture.lines() if l[2] in own]
        first_dhcp = next(i for i, l in enumerate(lines) if l[1] == "")
        times = [float(l[0]) for l in lines[:first_dhcp]]
        self.assertEqual(len(times), 3, lines)
        for gap in [b - a for a, b in zip(times, times[1:])]:
            self.assertAlmostEqual(gap, 4.0, delta=0.6)
        # DHCPv6 follows the report of the third one's silence, 4 s later.
        self.assertAlmostEqual(float(lines[first_dhcp][0]) - times[-1], 4.0, delta=1.6)
        self.assertIn("dhcpv6 1", card.debug("ipv6"))

    def test_solicitation_options(self):
        """The router solicitation's options on a running card: -D logs notices and debugging
        (the advertisement that answered), -d notices only, -m a mobile node's delay, which
        probes the default router with a neighbour solicitation when the link comes back."""
        net = self.start("ip6mo")
        radvd = Radvd(net, PREFIX)
        self.addCleanup(radvd.close)
        card = self.card(net)
        self.assertTrue(eventually(lambda: card_ipv6(net, "fd00:78:"), 40), card.log()[-3000:])
        router = net.in_lan("ip", "-6", "addr", "show", "dev", net.BRIDGE, "scope", "link").stdout
        router = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", router).group(1)
        iface = net.CARD_IF

        card.debug("ipv6 rtsol -m x " + iface)
        card.wait_for("illegal mobile node delay -- x")

        self.assertIn("started", card.debug("ipv6 rtsol -D -m 2 " + iface))
        card.wait_for("rtsol: send RS on %s, probe 1" % iface)
        card.wait_for("rtsol: received RA from %s on %s" % (router, iface))
        card.wait_for("rtsol: %s is a mobile node, idle checks every 2 s" % iface)
        capture = Capture(net, "icmpv6.type == 135 && icmpv6.nd.ns.target_address == %s" % router,
                          ("frame.time_epoch", "ipv6.src", "ipv6.dst"))
        self.addCleanup(capture.close)
        net.set_link(False)
        card.wait_for("rtsol: probe router %s on %s" % (router, iface), timeout=15)
        net.set_link(True)
        card.wait_for("rtsol: probe router %s on %s" % (router, iface), count=2, timeout=15)
        own = [r[0] for r in address_table(card) if r[3] == "link-local"]
        self.assertTrue(eventually(lambda: any(l[1] in own and l[2] == router for l in capture.lines()), 15),
                        capture.lines())
        # The link's return also starts a new round of solicitations.
        card.wait_for("rtsol: send RS on %s, probe 1" % iface, count=2, timeout=15)

        # -d: notices, no debugging: the periodic advertisements it gets are not logged.
        adverts = Capture(net, "icmpv6.type == 134", ("frame.time_epoch",))
        self.addCleanup(adverts.close)
        self.assertIn("started", card.debug("ipv6 rtsol -d " + iface))
        card.wait_for("rtsol: send RS on %s, probe 1" % iface, count=3)
        started = time.time()
        self.assertTrue(eventually(lambda: sum(float(l[0]) > started for l in adverts.lines()) >= 2, 20),
                        adverts.lines())
        seen = card.log().count("rtsol: received RA from")
        self.assertIn("started", card.debug("ipv6 rtsol -D " + iface))
        log = card.wait_for("rtsol: received RA from", count=seen + 1)
        quiet = log.split("ipv6: rtsol -d %s started" % iface)[1].split("ipv6: rtsol -D %s started" % iface)[0]
        self.assertIn("rtsol: send RS on %s, probe 1" % iface, quiet)
        self.assertNotIn("received RA", quiet)

if __name__ == "__main__":
    unittest.main()
