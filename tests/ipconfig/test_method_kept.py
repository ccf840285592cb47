"""The configuration method a user sets on the console survives every way a card ends: a
stop and a start, SIGINT (Ctrl-C) and a reset; and a card on AutoIP with "default-ip-dhcp"
off stays on AutoIP beside a DHCP server."""
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipconfig.test_address_methods import METHOD, station  # noqa: E402
from ipconfig.test_gateway_rules import Servers  # noqa: E402

DEFAULT_IP_DHCP = "0x88012019"


def method(card):
    m = re.search(r"0x88011026\[0\] = (\d+)", card.debug("dm get " + METHOD))
    return int(m.group(1)) if m else None


def stop_and_start(card):
    assert "stopping" in card.ctl("stop")
    card.proc.wait(60)
    card.start()


def sigint(card):
    card.stop(signal.SIGINT, 60)
    card.start()


def reset(card):
    assert "resetting" in card.ctl("reset")


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class MethodKept(unittest.TestCase):
    def test_each_method_survives_stop_sigint_and_reset(self):
        with netns.Pair("mkept", card_address=False) as net:
            with Card(prefix=net.prefix()) as card:
                self.assertTrue(eventually(lambda: method(card) is not None, 60))
                for text, value in (("0x80", 128), ("8", 8), ("0x40", 64), ("0x10", 16)):
                    self.assertIn("ok", card.debug("dm set %s %s" % (METHOD, text)))
                    for end in (stop_and_start, sigint, reset):
                        with self.subTest(method=text, end=end.__name__):
                            end(card)
                            seen = []
                            self.assertTrue(eventually(lambda: seen.append(method(card)) or seen[-1] is not None, 60))
                            self.assertEqual(seen[-1], value)

    @unittest.skipUnless(__import__("shutil").which("dnsmasq"), "needs dnsmasq")
    def test_autoip_with_default_ip_dhcp_off_stays_beside_a_dhcp_server(self):
        with netns.Pair("mkeptd", card_address=False) as net:
            card = Card(prefix=net.prefix()).__enter__()
            servers = Servers(net)
            try:
                self.assertTrue(eventually(lambda: method(card) is not None, 60))
                self.assertIn("ok", card.debug("dm set %s 0x80" % METHOD))
                self.assertIn("ok", card.debug("dm set %s 0" % DEFAULT_IP_DHCP))
                servers.dhcp(station(card), "10.77.0.64")
                reset(card)
                self.assertTrue(eventually(lambda: any(a.startswith("169.254.") for a in net.card_ipv4()), 90),
                                card.debug("ipv4") + card.log()[-2000:])
                # A minute beside the server, past the lease's offer and the DHCP retry timer.
                self.assertFalse(eventually(lambda: "10.77.0.64" in net.card_ipv4(), 60))
                self.assertEqual(method(card), 128)
                self.assertIn("method 0x80", card.debug("ipv4"))
            finally:
                servers.close()
                card.close()


if __name__ == "__main__":
    unittest.main()
