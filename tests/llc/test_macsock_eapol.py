"""Raw MAC sockets on a running card against hostapd (driver=wired, its own EAP server) on the
client side of the card's wire: an EAPOL-Start sent on a socket bound to EAPOL's type, to the
PAE group the socket joined, is answered by hostapd with EAP-Request/Identity, which the card
reads back on that socket; sockets bound to no type and no SAP are given free SAPs in order."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import shutil

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from harness.card import Card  # noqa: E402
from harness import netns  # noqa: E402
from harness.wait import wait_for  # noqa: E402

HOSTAPD_CONF = """interface={iface}
driver=wired
ieee8021x=1
eap_server=1
eapol_version=2
eap_user_file={users}
logger_stdout=-1
logger_stdout_level=0
"""


@unittest.skipUnless(netns.available() and shutil.which("hostapd"), "needs root and hostapd")
class MacSocketEapol(unittest.TestCase):
    def test_eapol_start_answered_by_hostapd(self):
        with tempfile.TemporaryDirectory() as tmp, netns.Pair("eapol") as net, \
                Card(prefix=net.prefix()) as card:
            users = os.path.join(tmp, "eap_users")
            with open(users, "w") as f:
                f.write('"card" MD5 "secret"\n')
            conf = os.path.join(tmp, "hostapd.conf")
            with open(conf, "w") as f:
                f.write(HOSTAPD_CONF.format(iface=net.PORT, users=users))
            log = open(os.path.join(tmp, "hostapd.log"), "w+")
            hostapd = net.lan_popen("hostapd", "-d", conf, stdout=log, stderr=subprocess.STDOUT)
            try:
                def hostapd_says(text):
                    log.flush()
                    with open(log.name) as f:
                        return text in f.read()
                wait_for(lambda: hostapd_says("ENABLED"), "hostapd did not start", 30)
                card.wait_for("placeholders in use", timeout=60)
                port_mac = net.in_lan("cat", "/sys/class/net/%s/address" % net.PORT).stdout.strip()
                out = card.debug("macsock eapol 5000")
                self.assertIn("type 888e", out)
                m = re.search(r"macsock: from ([0-9a-f:]+) type 888e eapol (\d+) eap code (\d+) type (\d+)", out)
                self.assertTrue(m, out)
                # hostapd heard the start and asked for the identity (code 1 Request, type 1).
                self.assertEqual((m.group(1), m.group(3), m.group(4)), (port_mac, "1", "1"))
                self.assertTrue(hostapd_says("EAPOL-Start"))
            finally:
                hostapd.terminate()
                hostapd.wait(10)
                log.close()
            self.assertIn("macsock: saps 2 4", card.debug("macsock saps"))


if __name__ == "__main__":
    unittest.main()
