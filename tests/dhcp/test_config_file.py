"""The configuration file a BOOTP reply or a DHCP lease names: dnsmasq names in.tftpd's file in
the client namespace, the card fetches it after it stored the reply and applies it in one
commit; the settings read back over SNMP (with the file's community) and the console."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "ipconfig"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tftp"))
from harness import netns  # noqa: E402
from harness.wait import eventually  # noqa: E402
from test_address_methods import METHOD, started_with, station  # noqa: E402
from test_tftp_client import start_tftpd, stop, tftpd  # noqa: E402

HOST_NAME, LOCATION, IN_PROGRESS = "0x98011007", "0x980a0003", "0x08012013"
SERVER_KEY, FILE_KEY = "0xa0011010", "0x9801100f"
SYS_NAME_OID = "1.3.6.1.2.1.1.5.0"
BOOTP, DHCP = 0x8, 0x10


def dm(card, key):
    m = re.search(r"dm: %s\[0\] = (.*)" % key, card.debug("dm get " + key))
    return m.group(1).strip() if m else None


@unittest.skipUnless(netns.available(), "needs root for network namespaces")
@unittest.skipUnless(tftpd() and shutil.which("dnsmasq", path="/usr/sbin:/usr/bin:/sbin"),
                     "tftpd-hpa and dnsmasq are needed")
class ConfigFileFromServer(unittest.TestCase):
    def test_the_named_file_is_run_after_the_reply(self):
        for name, method, extra in (("bootp", BOOTP, ["--bootp-dynamic"]), ("dhcp", DHCP, [])):
            with self.subTest(method=name):
                self.run_row(name, method, extra)

    def run_row(self, name, method, extra):
        tmp = tempfile.mkdtemp(prefix="zj-cfgfile-")
        self.addCleanup(shutil.rmtree, tmp, True)
        root = os.path.join(tmp, "srv")
        os.makedirs(root)
        for d in (tmp, root):
            os.chmod(d, 0o755)
        host, community = "prn-%s" % name, "cfg-%s" % name
        with open(os.path.join(root, "card.cfg"), "w", newline="") as f:
            f.write("# from the %s server\r\nhost-name: %s\r\nlocation:  Hall 2, desk %s  \r\n"
                    "get-cmnty-name %s\r\n" % (name, host, name, community))
        os.chmod(os.path.join(root, "card.cfg"), 0o644)
        with netns.Pair("cfg" + name, card_address=False) as net:
            tftp = dhcp = None
            card = started_with(net, [(METHOD, method)])
            try:
                tftp = start_tftpd(net, root)
                dhcp = net.lan_popen(
                    "dnsmasq", "-d", "--port=0", "--conf-file=/dev/null", "--interface=" + net.BRIDGE,
                    "--bind-interfaces", "--dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,2m",
                    "--dhcp-host=%s,10.77.0.70" % station(card),
                    "--dhcp-boot=card.cfg,,%s" % net.LAN4,
                    "--dhcp-leasefile=%s/leases" % tmp, "--pid-file=%s/pid" % tmp, *extra,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertTrue(eventually(lambda: "10.77.0.70" in net.card_ipv4(), 60),
                                card.debug("ipv4") + card.log()[-2000:])
                self.assertTrue(eventually(lambda: dm(card, HOST_NAME) == host, 40),
                                card.debug("dm get %s" % HOST_NAME, "dm get %s" % FILE_KEY,
                                           "dm get %s" % SERVER_KEY) + card.log()[-3000:])
                self.assertEqual(dm(card, FILE_KEY), "card.cfg")
                self.assertEqual(dm(card, SERVER_KEY), net.LAN4)
                self.assertEqual(dm(card, LOCATION), "Hall 2, desk %s" % name)
                self.assertTrue(eventually(lambda: dm(card, IN_PROGRESS) == "0", 20))
                # The file's community opens the agent, which tells the file's host name.
                got = net.in_lan("snmpget", "-v2c", "-c", community, "-Ovq", "-t", "2", "-r", "2",
                                 "10.77.0.70", SYS_NAME_OID)
                self.assertEqual(got.stdout.strip().strip('"'), host, got.stderr)
            finally:
                if dhcp:
                    dhcp.terminate()
                    dhcp.wait(10)
                stop(tftp)
                card.close()


if __name__ == "__main__":
    unittest.main()
