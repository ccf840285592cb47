"""Dynamic DNS updates against named (bind9) allowing updates of a test zone and its reverse
zone: the card's A and PTR records appear (dig) and follow a host-name change; the secondary
server takes the round when the primary does not answer; with an AutoIP address or an
empty domain nothing is sent, while the same card with a manual address and a domain
registers at once (so the capture and named would have seen an update)."""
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
NAMED_LL = "169.254.77.3"   # named's address on the link-local net an AutoIP card is on
KEYS = {"host": "0x98011007", "domain": "0x98011008", "primary": "0xa0011018",
        "secondary": "0xa0011039", "ddns": "0x88012040", "method": "0x88011026"}
AUTOIP = 0x80

CONF = """options {{ directory "{dir}"; listen-on {{ {address}; {link_local}; }}; listen-on-v6 {{ none; }};
  pid-file "{dir}/named.pid"; session-keyfile "{dir}/session.key"; recursion no;
  dnssec-validation no; managed-keys-directory "{dir}"; }};
controls {{ }};
logging {{ channel log {{ file "{dir}/named.log"; severity info; }};
  category default {{ log; }}; category update {{ log; }}; category update-security {{ log; }}; }};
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
        self.net.in_lan("ip", "addr", "add", NAMED_LL + "/16", "dev", self.net.BRIDGE)
        with open(os.path.join(d, "named.conf"), "w") as f:
            f.write(CONF.format(dir=d, address=NAMED, link_local=NAMED_LL, zone=ZONE, reverse=REVERSE))
        with open(os.path.join(d, "forward.db"), "w") as f:
            f.write(DB.format(zone=ZONE) + "ns IN A %s\n" % NAMED)
        with open(os.path.join(d, "reverse.db"), "w") as f:
            f.write(DB.format(zone=ZONE))
        os.chmod(d, 0o777)
        # named's own log (the file of its logging statement): every UPDATE it is sent shows
        # there, refused or not.
        self.named_log = os.path.join(d, "named.log")
        self.named = self.net.lan_popen("named", "-f", "-u", "root", "-c", os.path.join(d, "named.conf"),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_named)
        self.assertTrue(eventually(lambda: self.dig(ZONE, "SOA") != "", 20), "named did not start")
        self.card = Card(prefix=self.net.prefix()).__enter__()
        self.addCleanup(self.card.__exit__, None, None, None)
        self.card.wait_for("placeholders in use", timeout=60)

    def updates_seen(self):
        """The lines of named's log about update requests it was sent."""
        if not os.path.exists(self.named_log):
            return []
        with open(self.named_log) as f:
            return [line for line in f if line.startswith("client ") and "updat" in line]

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
        self.net.configure_card(self.card)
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
        self.net.configure_card(self.card)
        capture = Capture(self.net, "udp.dstport == 53 && ip.src == %s" % self.net.CARD4)
        self.addCleanup(capture.close)
        for what, value in (("primary", NAMED), ("host", "zjcard"), ("ddns", 1)):
            self.set(what, value)
        self.set("host", "zjcard9")
        self.assertFalse(eventually(lambda: capture.lines() or self.updates_seen(), 4))
        # The same card with a domain registers at once: the capture would have seen it.
        self.set("domain", ZONE)
        self.assertTrue(eventually(lambda: capture.lines(), 10))
        self.assertTrue(eventually(lambda: self.dig("zjcard9." + ZONE) == self.net.CARD4, 20))

    def test_autoip_address_sends_nothing(self):
        # Everything a round needs is stored while the card has no address; started again on
        # it, the card takes a link-local address by AutoIP on the net where named also listens.
        for what, value in (("domain", ZONE), ("host", "zjauto"), ("primary", NAMED_LL), ("ddns", 1),
                            ("method", AUTOIP)):
            self.set(what, value)
        self.assertTrue(eventually(lambda: "dm: synced" in self.card.debug("dm sync", timeout=60), 120))
        self.assertIn("resetting", self.card.ctl("reset"))
        autoip = []
        self.assertTrue(eventually(lambda: autoip.extend(a for a in self.net.card_ipv4() if a.startswith("169.254."))
                                   or autoip, 40), self.card.log()[-2000:])
        self.assertTrue(eventually(lambda: " state 1 " in self.card.debug("ipv4"), 20), self.card.debug("ipv4"))
        # The card and named's address on that net reach each other.
        ping = self.net.in_lan("ping", "-c", "1", "-W", "2", "-I", NAMED_LL, autoip[0])
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
        # named saw nothing of the round at the start; a change that starts a round in any
        # other case sends nothing either.
        capture = Capture(self.net, "udp.dstport == 53 && dns.flags.opcode == 5")
        self.addCleanup(capture.close)
        self.set("host", "zjauto2")
        self.assertFalse(eventually(lambda: capture.lines() or self.updates_seen(), 6),
                         "%s\n%s" % (capture.lines(), self.updates_seen()))
        self.assertEqual(self.dig("zjauto2." + ZONE), "")
        # The same card with a manual address registers at once: named and the capture see it.
        self.net.configure_card(self.card)
        self.set("primary", NAMED)
        self.assertTrue(eventually(lambda: self.dig("zjauto2." + ZONE) == self.net.CARD4, 20),
                        self.card.log()[-2000:])
        self.assertTrue(self.updates_seen())
        self.assertTrue(eventually(capture.lines, 5))


if __name__ == "__main__":
    unittest.main()
