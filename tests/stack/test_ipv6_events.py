"""The IPv6 events of the card's stack on a running card: a router advertisement from radvd
on the client side delivers its M and O flags to the listener the card installs, and an
address the client already uses, set on the card's interface, is reported as a failed
duplicate-address detection (start, then duplicate)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402

DUPLICATE = "fd00:77::9"
RADVD_CONF = """interface %s {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 4;
    AdvManagedFlag on;
    AdvOtherConfigFlag off;
    prefix fd00:77::/64 { };
};
"""


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
class Ipv6Events(unittest.TestCase):
    def test_router_advertisement_and_duplicate_address(self):
        with netns.Pair("ip6ev") as net, Card(prefix=net.prefix()) as card, \
                tempfile.TemporaryDirectory() as tmp:
            card.wait_for("Attached IPv6 interface")
            conf = os.path.join(tmp, "radvd.conf")
            with open(conf, "w") as f:
                f.write(RADVD_CONF % net.BRIDGE)
            net.in_lan("sysctl", "-qw", "net.ipv6.conf.all.forwarding=1")
            radvd = net.lan_popen("radvd", "-n", "-C", conf, "-p", os.path.join(tmp, "radvd.pid"),
                                  "-m", "stderr", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                card.wait_for("ipv6: %s router advertisement M 1 O 0" % net.CARD_IF, timeout=20)
            finally:
                radvd.terminate()
                radvd.wait(10)

            r = net.in_lan("ip", "addr", "add", DUPLICATE + "/64", "dev", net.BRIDGE, "nodad")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = net.in_card("ip", "addr", "add", DUPLICATE + "/64", "dev", net.CARD_IF)
            self.assertEqual(r.returncode, 0, r.stderr)
            # A configured address: states 10 (start) and 12 (duplicate), never 11 (passed).
            line = "ipv6: %s address %s/64 DAD state %%d" % (net.CARD_IF, DUPLICATE)
            card.wait_for(line % 10)
            log = card.wait_for(line % 12, timeout=15)
            self.assertNotIn(line % 11, log)


if __name__ == "__main__":
    unittest.main()
