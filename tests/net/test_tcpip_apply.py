"""Changes of the TCP/IP configuration that keep the card's address reach the stack at commit:
a new gateway (from the console) becomes the default route of the card's namespace, a new host
name (sysName over SNMP) the name the card's host table gives its address, and "tcp-mss" and
"mult-tcp-conn" reach the stack's TCP settings."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402

SYS_NAME = "1.3.6.1.2.1.1.5.0"
SET_COMMUNITY = "office-writer"


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class TcpIpApply(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = netns.Pair("apply", card_address=False).__enter__()
        cls.card = Card(prefix=cls.net.prefix()).__enter__()
        cls.net.configure_card(cls.card)

    @classmethod
    def tearDownClass(cls):
        cls.card.__exit__(None, None, None)
        cls.net.__exit__(None, None, None)

    def default_route(self):
        return self.net.in_card("ip", "-4", "route", "show", "default").stdout.strip()

    def stack_view(self):
        m = re.search(r"ipv4: stack name (\S+) tcp-mss (\d+) mult-tcp-conn (\d+)",
                      self.card.debug("ipv4"))
        self.assertIsNotNone(m, self.card.log()[-2000:])
        return m.group(1), int(m.group(2)), int(m.group(3))

    def test_a_new_gateway_alone_becomes_the_default_route(self):
        for gateway in ("10.77.0.1", "10.77.0.254"):
            with self.subTest(gateway=gateway):
                out = self.card.debug("ipv4 %s/%d %s" % (self.net.CARD4, self.net.PREFIX4, gateway))
                self.assertIn("ipv4: committed", out)
                self.assertTrue(eventually(lambda: ("via %s " % gateway) in self.default_route(), 10),
                                self.default_route())
                self.assertEqual(self.net.card_ipv4(), [self.net.CARD4])

    def test_a_new_host_name_over_snmp_is_the_name_the_card_gives_its_address(self):
        self.assertIn("snmp: set community set",
                      self.card.debug("snmp set-community " + SET_COMMUNITY))
        for name in ("lobby-printer", "second-floor"):
            with self.subTest(name=name):
                r = self.net.in_lan("snmpset", "-v2c", "-c", SET_COMMUNITY, "-t2", "-r1",
                                    self.net.CARD4, SYS_NAME, "s", name)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertTrue(eventually(lambda: self.stack_view()[0] == name, 10),
                                self.stack_view())
                r = self.net.in_lan("snmpget", "-v2c", "-c", "mordex", "-Ovq", self.net.CARD4,
                                    SYS_NAME)
                self.assertEqual(r.stdout.strip().strip('"'), name)
        self.assertEqual(self.net.card_ipv4(), [self.net.CARD4])

    def test_tcp_settings_reach_the_stack(self):
        for key, value, field in (("0x88011036", 1, 2), ("0x8801100d", 2, 1),
                                  ("0x88011036", 0, 2), ("0x8801100d", 0, 1)):
            with self.subTest(key=key, value=value):
                self.assertIn("ok", self.card.debug("dm set %s %d" % (key, value)))
                self.assertTrue(eventually(lambda: self.stack_view()[field] == value, 10),
                                self.stack_view())


if __name__ == "__main__":
    unittest.main()
