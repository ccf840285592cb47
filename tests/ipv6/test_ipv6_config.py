"""The IPv6 manager's objects in configuration sessions on a running card: the IPv6 domain
set in a session is committed when it is a valid name that leaves host name and domain within
256 characters, and refused otherwise (0xa0000018 too long, 0x8000000b not a name) with the
key left as it was."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

HOST_NAME = "0x98011007"


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Ipv6Sessions(unittest.TestCase):
    def test_domain_name_rules(self):
        with netns.Pair("ip6tm", card_address=False) as net, Card(prefix=net.prefix()) as card:
            card.wait_for("placeholders in use", timeout=60)
            self.assertTrue(eventually(lambda: "committed" in card.debug("ipv6 domain example.test"), 20),
                            card.log()[-2000:])
            self.assertIn("ipv6: domain example.test\n", card.debug("ipv6"))
            # The longest host name, so that the domain stays within a console line.
            host = "h" * 32
            self.assertIn("ok", card.debug("dm set %s %s" % (HOST_NAME, host)))
            # Valid labels, but one character more than host name and domain may hold.
            length = 257 - len(host)
            labels = []
            while sum(len(l) + 1 for l in labels) < length + 1:
                labels.append("d" * min(60, length - sum(len(l) + 1 for l in labels)))
            long_domain = ".".join(l for l in labels if l)
            self.assertEqual(len(long_domain), length)
            for domain, code in ((long_domain, "0xa0000018"), ("bad..name", "0x8000000b")):
                with self.subTest(domain=domain[:20]):
                    self.assertIn("ipv6: domain refused (%s)" % code, card.debug("ipv6 domain " + domain))
                    self.assertIn("ipv6: domain example.test\n", card.debug("ipv6"))
            # One character less fits.
            self.assertIn("committed", card.debug("ipv6 domain " + long_domain[1:]))


if __name__ == "__main__":
    unittest.main()
