"""A DHCPv4 lease over its life against dnsmasq: a card that restarts, or comes to DHCP from
BOOTP, while the server offers it the address it holds binds that address again; a bound card
renews at T1 period after period, rebinds by broadcast at T2 once the server is gone, gives the
address up when the lease ends and binds again when the server comes back."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_dhcp4 import Dhcp4Fixture, METHOD, DHCP  # noqa: E402
from harness.wait import eventually  # noqa: E402

BOOTP = 8
HELD = "10.77.0.123"
# dnsmasq's shortest lease (2 minutes: T1 at 60 s, T2 at 105 s); the card's clock runs this many
# times faster, so that its T1, T2 and lease end come at 15, 26 and 30 s.
SCALE = 4


class Dhcp4Lease(Dhcp4Fixture):
    def configured(self, card, address, method=DHCP):
        """The card's interface carries address and the manager says method configured it."""
        return (address in self.net.card_ipv4() and
                "method 0x%x state 1 address %s " % (method, address) in card.debug("ipv4"))

    def station(self):
        path = "/sys/class/net/%s/address" % self.net.CARD_IF
        self.assertTrue(eventually(lambda: self.net.in_card("cat", path).returncode == 0, 30))
        return self.net.in_card("cat", path).stdout.strip()

    def test_the_held_address_binds_again_after_a_restart_and_after_bootp(self):
        with self.card() as card:
            # One address for the card's station address, by DHCP and by BOOTP alike.
            self.start(self.servers.dnsmasq("--dhcp-host=%s,%s" % (self.station(), HELD), "--bootp-dynamic"))
            self.assertTrue(eventually(lambda: self.configured(card, HELD), 90),
                            "%s\n%s" % (card.debug("ipv4"), self.servers.text()[-2000:]))
            # A method takes effect at the next start: stored, then the module started again.
            for name, method in (("restart", DHCP), ("to BOOTP", BOOTP), ("back to DHCP", DHCP)):
                with self.subTest(step=name):
                    self.assertIn("ok", card.debug("dm set %s %d" % (METHOD, method)))
                    self.assertTrue(any("dm: synced" in card.debug("dm sync", timeout=90) for _ in range(6)))
                    starts = card.log().count("placeholders in use")
                    self.assertIn("ok resetting", card.ctl("reset"))
                    card.wait_for("placeholders in use", count=starts + 1, timeout=90)
                    self.assertTrue(eventually(lambda: self.configured(card, HELD, method), 120),
                                    "%s %s\n%s\n%s" % (card.debug("ipv4"), self.net.card_ipv4(),
                                                       self.servers.text()[-2000:], card.log()[-2000:]))

    def requests(self, pcap, display):
        """Frame times of the card's REQUESTs matching display."""
        rows = self.decoded(pcap, "dhcp.option.dhcp == 3 && " + display, ["frame.time_relative"])
        return [float(r) for r in rows if r]

    def test_renewal_rebinding_and_expiry_follow_the_lease_every_period(self):
        server = self.start(self.servers.dnsmasq())
        capture = self.capture()
        pcap = capture[1]
        with self.card("--time-scale", str(SCALE)) as card:
            address = self.bound(card)
            acks = lambda: self.servers.text().count("DHCPACK(br0) " + address)
            # Renewal by unicast to the server, answered, at every T1: three in a row.
            renewals = lambda: self.requests(pcap, "ip.src == %s && ip.dst == 10.77.0.1" % address)
            self.assertTrue(eventually(lambda: len(renewals()) >= 3 and acks() >= 4, 120),
                            "%s\n%s" % (renewals(), self.servers.text()[-2000:]))
            self.assertIn(address, self.net.card_ipv4())
            # The server goes away: renewals go unanswered, a broadcast REQUEST from the leased
            # address rebinds at T2, and the address leaves the interface when the lease ends.
            self.procs.remove(server)
            server.terminate()
            server.wait(10)
            gone = time.monotonic()
            rebinds = lambda: self.requests(pcap, "ip.src == %s && ip.dst == 255.255.255.255" % address)
            self.assertTrue(eventually(lambda: rebinds(), 60), renewals())
            self.assertTrue(eventually(lambda: address not in self.net.card_ipv4(), 60), card.debug("ipv4"))
            # Never longer than a lease (120 s of the card, and the time the test took to look).
            self.assertLess(time.monotonic() - gone, 120 / SCALE + 15)
            discovers = lambda: self.decoded(pcap, "dhcp.option.dhcp == 1", ["frame.number"])
            before = len(discovers())
            self.assertTrue(eventually(lambda: len(discovers()) > before, 60))
            # The server comes back and the card binds again.
            self.servers.log = os.path.join(self.dir, "back.log")
            self.start(self.servers.dnsmasq())
            self.assertTrue(eventually(lambda: "DHCPACK" in self.servers.text(), 90),
                            self.servers.text()[-2000:])
            self.bound(card, timeout=60)
            self.assertTrue(eventually(lambda: " state 1 " in card.debug("ipv4"), 30), card.debug("ipv4"))
        self.stop_capture(capture)


if __name__ == "__main__":
    unittest.main()
