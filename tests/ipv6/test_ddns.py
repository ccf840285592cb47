"""Dynamic DNS updates against named (bind9) allowing updates of a test zone and its reverse
zone: the card's A and PTR records appear (dig) and follow a host-name change; the secondary
server takes the round when the primary does not answer; with an empty domain nothing is
sent."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipv6_peers import Capture  # noqa: E402

ZONE = "test.zj"
REVERSE = "0.77.10.in-addr.arpa"
NAMED = "10.77.0.3"   # the DNS server; 10.77.0.1 (the client side) has none
KEYS = {"host": "0x98011007", "domain": "0x98011008", "primary": "0xa0011018",
        "secondary": "0xa0011039", "ddns": "0x88012040"}

CONF = """options {{ directory "{dir}"; listen-on {{ {address}; }}; listen-on-v6 {{ none; }};
  pid-file "{dir}/named.pid"; session-keyfile "{dir}/session.key"; recursion no;
  dnssec-validation no; managed-keys-directory "{dir}"; }};
controls {{ }};
zone "{zone}" {{ type master; file "{dir}/forward.db"; allow-update {{ any; }}; }};
zone "{reverse}" {{ type master; file "{dir}/reverse.db"; allow-update {{ any; }}; }};
"""
DB = """$TTL 60
@ IN SOA ns.{zone}. admin.{zone}. 1 60 60 600 60
@ IN NS ns.{zone}.
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class DynamicDns(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        d = self.tmp.name
        self.net = netns.Pair("ddns", card_address=False).__enter__()
        self.addCleanup(self.net.__exit__, None, None, None)
        self.net.in_lan("ip", "addr", "add", NAMED + "/24", "dev", self.net.BRIDGE)
        with open(os.path.join(d, "named.conf"), "w") as f:
            f.write(CONF.format(dir=d, address=NAMED, zone=ZONE, reverse=REVERSE))
        with open(os.path.join(d, "forward.db"), "w") as f:
            f.write(DB.format(zone=ZONE) + "ns IN A %s\n" % NAMED)
        with open(os.path.join(d, "reverse.db"), "w") as f:
            f.write(DB.format(zone=ZONE))
        os.chmod(d, 0o777)
        self.named = self.net.lan_popen("named", "-g", "-u", "root", "-c", os.path.join(d, "named.conf"),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_named)
        self.assertTrue(eventually(lambda: self.dig(ZONE, "SOA") != "", 20), "named did not start")
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)
        self.net.configure_card(self.card)

    def stop_named(self):
        self.named.terminate()
        self.named.wait(10)

    def dig(self, name, rtype="A"):
        args = ["dig", "+short", "+time=1", "+tries=1", "@" + NAMED]
        args += ["-x", name] if rtype == "PTR" else [name, rtype]
        return self.net.in_lan(*args).stdout.strip()

    def set(self, what, value):
        out = self.card.debug("dm set %s %s" % (KEYS[what], value))
        self.assertIn("ok", out, out)

    def test_records_follow_the_card(self):
        card4 = self.net.CARD4
        for what, value in (("domain", ZONE), ("host", "zjcard"), ("primary", NAMED), ("ddns", 1)):
            self.set(what, value)
        self.assertTrue(eventually(lambda: self.dig("zjcard." + ZONE) == card4, 20))
        self.assertTrue(eventually(lambda: "zjcard.%s." % ZONE in self.dig(card4, "PTR"), 20),
                        self.dig(card4, "PTR"))
        self.set("host", "zjcard2")
        self.assertTrue(eventually(lambda: self.dig("zjcard2." + ZONE) == card4, 20))
        self.assertTrue(eventually(lambda: "zjcard2.%s." % ZONE in self.dig(card4, "PTR"), 20))

        # The primary does not answer: three tries 10 s apart, then the secondary.
        self.set("secondary", NAMED)
        self.set("primary", self.net.LAN4)
        start = time.monotonic()
        self.set("host", "zjcard3")
        self.assertTrue(eventually(lambda: self.dig("zjcard3." + ZONE) == card4, 50))
        self.assertGreater(time.monotonic() - start, 19)

    def test_empty_domain_sends_nothing(self):
        capture = Capture(self.net, "udp.dstport == 53 && ip.src == %s" % self.net.CARD4)
        self.addCleanup(capture.close)
        for what, value in (("primary", NAMED), ("host", "zjcard"), ("ddns", 1)):
            self.set(what, value)
        self.set("host", "zjcard9")
        self.assertFalse(eventually(lambda: capture.lines(), 4))
        # The same card with a domain registers at once: the capture would have seen it.
        self.set("domain", ZONE)
        self.assertTrue(eventually(lambda: capture.lines(), 10))
        self.assertTrue(eventually(lambda: self.dig("zjcard9." + ZONE) == self.net.CARD4, 20))


if __name__ == "__main__":
    unittest.main()
