"""The gateway a card shows (console `ipv4`, the configuration page) after each new address:
a lease without a router option, and changes of method (DHCP to AutoIP, AutoIP to RARP). A
gateway that was the card's old address, or none, becomes the new address: never a host that
is gone."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from ipconfig.test_address_methods import METHOD, started_with, station  # noqa: E402


def shown(card):
    """(address, gateway) of the console's `ipv4` and the configuration page's IPv4 block."""
    m = re.search(r"address (\S+) mask \S+ gateway (\S+)", card.debug("ipv4"))
    page = card.ctl("printer", "config-page", "1")
    p = (re.search(r"IP Address:\s+(\S+)", page), re.search(r"Default Gateway:\s+(\S+ ?\S*)", page))
    return (m.groups() if m else None), tuple(x.group(1).strip() if x else None for x in p)


def method_change(card, method):
    """A method set on the console takes effect at the next start (the reset keeps it)."""
    assert "ok" in card.debug("dm set %s %d" % (METHOD, method))
    assert "resetting" in card.ctl("reset")


class Servers:
    """dnsmasq (DHCP without a router option) and rarpd on the client side, one at a time."""

    def __init__(self, net):
        self.net, self.proc = net, None
        self.dir = tempfile.mkdtemp(prefix="h4-gw-")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc = None

    def dhcp(self, mac, address):
        self.stop()
        self.proc = self.net.lan_popen(
            "dnsmasq", "-d", "--conf-file=/dev/null", "--port=0", "--interface=" + self.net.BRIDGE,
            "--bind-interfaces", "--dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,2m",
            "--dhcp-option=3", "--dhcp-host=%s,%s" % (mac, address),
            "--dhcp-leasefile=%s/leases" % self.dir, "--pid-file=%s/pid" % self.dir,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def rarp(self, mac, address):
        # rarpd reads its own ethers and hosts, over the machine's /etc in a mount namespace.
        self.stop()
        for d in ("upper", "work"):
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        with open(os.path.join(self.dir, "upper", "ethers"), "w") as f:
            f.write("%s card-gw\n" % mac)
        with open(os.path.join(self.dir, "upper", "hosts"), "w") as f:
            f.write("%s card-gw\n" % address)
        script = ("mount -t overlay overlay -o lowerdir=/etc,upperdir={0}/upper,workdir={0}/work /etc"
                  " && exec rarpd -e -d {1}".format(self.dir, self.net.BRIDGE))
        self.proc = self.net.lan_popen("unshare", "-m", "sh", "-c", script,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(netns.available() and shutil.which("dnsmasq") and shutil.which("rarpd"),
                     "needs root, dnsmasq and rarpd")
class GatewayRules(unittest.TestCase):
    def test_each_new_address_shows_itself_as_gateway_when_no_router_is_given(self):
        with netns.Pair("gwrule", card_address=False) as net:
            card = started_with(net, [(METHOD, 16)])
            servers = Servers(net)
            try:
                mac = station(card)

                def takes(prefix, why):
                    got = []
                    self.assertTrue(eventually(lambda: got.append([a for a in net.card_ipv4() if a.startswith(prefix)])
                                               or got[-1], 90), why + card.debug("ipv4") + card.log()[-2000:])
                    address = got[-1][0]
                    # The page and the console agree once the configuration is done.
                    seen = []
                    ok = eventually(lambda: seen.append(shown(card)) or seen[-1] == ((address, address),
                                                                                     (address, address)), 30)
                    self.assertTrue(ok, "%s: %s, wanted %s everywhere" % (why, seen[-1:], address))

                # Leases of two addresses in turn, each without a router: the second must not
                # keep the first as its gateway.
                for address in ("10.77.0.61", "10.77.0.62"):
                    servers.dhcp(mac, address)
                    if address != "10.77.0.61":
                        self.assertIn("resetting", card.ctl("reset"))
                    takes(address, "lease of %s: " % address)
                servers.stop()
                method_change(card, 128)
                takes("169.254.", "DHCP to AutoIP: ")
                servers.rarp(mac, "10.77.0.66")
                method_change(card, 64)
                takes("10.77.0.66", "AutoIP to RARP: ")
            finally:
                servers.close()
                card.close()


if __name__ == "__main__":
    unittest.main()
